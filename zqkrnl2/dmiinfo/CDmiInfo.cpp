/*
 * Reads the SMBIOS tables of the machine through CKybData and keeps the BIOS, base board and
 * system strings as members. The getters all call GetData, which does the work once per object and
 * afterwards returns the stored result. It loads the data module, takes the strings from the
 * structures of type 0, 176, 2 and 1 in turn, and settles on the way whether ASCII hashes are
 * used. That choice comes from the board number if it is listed, otherwise from the type 177
 * structure. The order matters: type 2 is consulted only if type 176 gave no board name, and type
 * 177 only if the board left the choice open.
 */
#include "CDmiInfo.h"

#include <cstring>
#include <vector>

#include "CZoltTrace.h"

// Static, so it is shared by all objects of the class, whereas m_fPrepared belongs to a single
// object.
bool CDmiInfo::s_fResult = false;

namespace {

// Compared with the low 16 bits of the type 176 board id. A match sets m_nUseAsciiHash to 1 before
// the type 177 structure is looked at.
const uint16_t ASCII_HASH_BOARDS[] = {0x2537, 0x2440, 0x2931, 0x2932};
const uint8_t OMF_BOARD_ID_MIN_LENGTH = 16;  // a Length of 15 or less is no board id of ours

}  // namespace

// The base class constructor makes the first attempt. If it leaves m_p null, the number is set to
// 11 and LinkData is called. m_p may still be null afterwards, so users have to test it.
CSmBios001_V2::CSmBios001_V2(CKybData* pKybData) : CSmBiosView<DMI_SYSTEM_INFO, 12>(pKybData)
{
    if (m_p == nullptr) {
        m_nId = 11;
        CSmBiosDataHandle::LinkData();
    }
}

// -1 means undecided and is the condition for evaluating type 177 later. The null pointer lets
// ReleaseDATAModule be called before anything was loaded.
CDmiInfo::CDmiInfo() : m_fPrepared(false), m_nUseAsciiHash(-1), m_pKybData(nullptr) {}

CDmiInfo::~CDmiInfo() {}

// True means that GetData has run, not that it found anything: a failed load sets the flag too.
bool CDmiInfo::GetPrepared() const
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "bRet=%s", MscBoolStr(m_fPrepared));
    return m_fPrepared;
}

// Tries two paths for the data module with the same CKybData object. On success m_pKybData owns
// the object until ReleaseDATAModule deletes it. On failure the object is deleted here, so the
// pointer is either usable or null.
bool CDmiInfo::InitDATAModule()
{
    m_pKybData = new CKybData();
    m_pKybData->BinaryPathSet(DMI_KYBDATA_PATH1);
    bool fRet = m_pKybData->Prepare();
    if (!fRet) {
        // The second path is tried only when Prepare failed with the first.
        m_pKybData->BinaryPathSet(DMI_KYBDATA_PATH2);
        fRet = m_pKybData->Prepare();
    }
    if (!fRet) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Could not load kybdata",
                     "path1='%s', path2='%s'", DMI_KYBDATA_PATH1, DMI_KYBDATA_PATH2);
        delete m_pKybData;
        // Without this, the ReleaseDATAModule call in the failure branch of GetData would use the
        // deleted object.
        m_pKybData = nullptr;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(fRet));
    return fRet;
}

// Undoes InitDATAModule. A second call does nothing, because the pointer is null after the first.
void CDmiInfo::ReleaseDATAModule()
{
    if (m_pKybData == nullptr)
        return;
    // Release has to come before delete, as it is called on the object itself.
    m_pKybData->Release();
    delete m_pKybData;
    m_pKybData = nullptr;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Shared object kybdata released", " ");
}

// Fetches one string of the type 1 structure. The byte at nOffset is not text but the number of a
// string, counted from 1; 0 means that there is none. In that case the result is false and cs
// keeps its value. The number is read bytewise through m_p, so one routine serves all fields, and
// pszName is for the trace only.
bool CDmiInfo::SystemString(CSmBios001_V2& view, size_t nOffset, const char* pszName, CString& cs)
{
    // Older structures end before Family (byte 26): nothing is read past them.
    const uint8_t ucNumber = view.Covers(nOffset) ? view.m_p[nOffset] : 0;
    // Reached both for a field that holds 0 and for one that lies behind the end of the structure.
    if (ucNumber == 0) {
        CString csText;
        csText.Format("invalid index of %s string!", pszName);
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", csText, "system_information->%s=%d", pszName,
                     ucNumber);
        return false;
    }
    const char* psz = view.String(ucNumber);
    // A number without a matching string yields an empty text, and the result is still true.
    cs = psz != nullptr ? psz : "";
    return true;
}

// Fills the members on the first call and returns s_fResult. Later calls on the same object skip
// the reading. The strings found stay usable even if the result is false, since one missing string
// does not stop the others from being read.
bool CDmiInfo::GetData()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    if (GetPrepared()) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Already prepared", " ");
    } else if (!InitDATAModule() || m_pKybData == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", " Could not load shared object 'kybdata.so'",
                     " ");
        ReleaseDATAModule();
        // Set on failure too, so that the getters do not try to load the module again on each
        // call. They return their empty strings instead.
        m_fPrepared = true;
    } else {
        // The listing is for the trace only.
        CCSmBiosItem item;
        if (m_pKybData->FindTypeStart(0))
            while (m_pKybData->FindTypeNext(item))
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "Found ucType=%d ucLength=%d, usHandle=0x%4.4x", item.HeaderGet()->Type,
                             item.HeaderGet()->Length, item.HeaderGet()->Handle);
        m_pKybData->Prepare();
        std::vector<CCSmBiosItem> vItems;
        // Collects the structures only to trace which types are present. The views in the
        // following blocks look up their data themselves and do not use vItems.
        for (uint8_t ucType : {0, 176, 2, 1}) {
            const size_t nBefore = vItems.size();
            std::vector<CCSmBiosItem> v;
            m_pKybData->FindType(ucType, v);
            vItems.insert(vItems.end(), v.begin(), v.end());
            // Growth of the list shows that the type was found; v holds the items of the current
            // type only.
            if (vItems.size() > nBefore)
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Found block #%d", ucType);
        }

        {
            // The block ends the life of the view before the next structure is looked up.
            CSmBios000_V1 biosinfo(m_pKybData);
            if (biosinfo.m_p == nullptr) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                             "Could not get SMBIOS BIOS Information (Type 0)", " ");
                s_fResult = false;
            } else {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "OMF BIOS info #0 block found", " ");
                // Covers asks whether the structure is long enough to hold the field. If not, 0 is
                // taken, the number that stands for no string, so a short structure and an unset
                // field go the same way.
                const uint8_t ucVersion =
                    biosinfo.Covers(offsetof(DMI_BIOS_INFO, bBiosVersion)) ? biosinfo->bBiosVersion : 0;
                const char* pszVersion = biosinfo.String(ucVersion);
                if (ucVersion == 0) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                                 "invalid index of BIOS version string!", "biosinfo.m_p->bBiosVersion=%d", ucVersion);
                    s_fResult = false;
                } else {
                    // The pointer is tested because a number may be set without a string behind
                    // it; the version is then empty.
                    m_csBiosVersion = pszVersion != nullptr ? pszVersion : "";
                    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "Bios Version: \"%s\"",
                                 static_cast<const char*>(m_csBiosVersion));
                    s_fResult = true;
                }
                // Same rule as for the version: the length is checked before the field is read.
                const uint8_t ucDate =
                    biosinfo.Covers(offsetof(DMI_BIOS_INFO, bBiosReleaseDate)) ? biosinfo->bBiosReleaseDate : 0;
                const char* pszDate = biosinfo.String(ucDate);
                if (ucDate == 0) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                                 "invalid index of BiosReleaseDate string!", "biosinfo.m_p->bBiosReleaseDate=%d",
                                 ucDate);
                    s_fResult = false;
                } else {
                    m_csBiosReleaseDate = pszDate != nullptr ? pszDate : "";
                    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "BiosReleaseDate: \"%s\"",
                                 static_cast<const char*>(m_csBiosReleaseDate));
                    s_fResult = true;
                }
            }
        }
        {
            CSmBios176_V0 omfboardid(m_pKybData);
            // Having no type 176 structure is no error: the board name is then taken from type 2,
            // and s_fResult is left alone.
            if (omfboardid.m_p != nullptr) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Board ID #176 block found", " ");
                const uint8_t ucLength = omfboardid->DmiHeader.Length;
                // ulBoardId is read only from a structure of at least 16 bytes. A shorter one is
                // treated as belonging to another kind of board, and the name stays empty for the
                // type 2 lookup.
                if (ucLength < OMF_BOARD_ID_MIN_LENGTH) {
                    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                                 "Size of item does not match expected data size, assuming no QLT board!",
                                 "omfboardid.m_p->DmiHeader.Length=%d, expected size=%d", ucLength,
                                 OMF_BOARD_ID_MIN_LENGTH);
                } else {
                    // Layout as used here: bits 0 to 15 hold the board number, bits 24 to 26 a
                    // digit and bits 27 to 31 a letter. 0x0A002537 gives the number 0x2537, the
                    // digit 2 and the letter 1, and so the name "D2537-A2".
                    const uint32_t b = omfboardid->ulBoardId;
                    const uint16_t usBoard = static_cast<uint16_t>(b & 0xFFFF);
                    // The loop only ever sets 1. For a board that is not listed the value stays -1
                    // and type 177 decides.
                    for (uint16_t us : ASCII_HASH_BOARDS)
                        if (usBoard == us)
                            m_nUseAsciiHash = 1;
                    // The number is printed in hexadecimal, which matches the way the boards are
                    // listed above.
                    m_csBaseBoardProduct.Format("D%x", usBoard);
                    const uint32_t ulLetter = (b >> 27) & 0x1F;
                    // Letter 0 means that there is no suffix, and the digit is then dropped as
                    // well.
                    if (ulLetter != 0) {
                        CString csSuffix;
                        // 0x40 is the character before 'A', so 1 becomes 'A' and 26 becomes 'Z'.
                        // Three bits limit the digit to 0 to 7.
                        csSuffix.Format("-%c%c", static_cast<char>(0x40 + ulLetter),
                                        static_cast<char>('0' + ((b >> 24) & 7)));
                        m_csBaseBoardProduct += csSuffix;
                    }
                }
            }
        }
        // The name from the type 176 number takes precedence; the product string of type 2 is the
        // substitute.
        if (m_csBaseBoardProduct.IsEmpty()) {
            CSmBios002_V1 baseboardinfo(m_pKybData);
            if (baseboardinfo.m_p == nullptr) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                             "Could not get SMBIOS Base Board (or Module) Information (Type 2)", " ");
                s_fResult = false;
            } else {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "Base Board (or Module) Information (Type 2) block found", " ");
                // The field is read only if the structure reaches that far, otherwise it counts as
                // 0, no string.
                const uint8_t ucProduct =
                    baseboardinfo.Covers(offsetof(DMI_BASEBOARD_INFO, bProduct)) ? baseboardinfo->bProduct : 0;
                if (ucProduct == 0) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid index of Product string!",
                                 "baseboardinfo.m_p->bProduct=%d", ucProduct);
                    s_fResult = false;
                } else {
                    const char* psz = baseboardinfo.String(ucProduct);
                    m_csBaseBoardProduct = psz != nullptr ? psz : "";
                    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "Product: \"%s\"",
                                 static_cast<const char*>(m_csBaseBoardProduct));
                    s_fResult = true;
                }
            }
        }
        {
            CSmBios177_V0 omfbiosid(m_pKybData);
            if (omfbiosid.m_p == nullptr) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                             "Could not connect to OMF Bios Identification (type 177) data.", " ");
                s_fResult = false;
            } else if (omfbiosid->DmiHeader.Length > 5 && m_nUseAsciiHash == -1) {
                // Byte 5 exists because the length was tested to be above 5. Only its three low
                // bits count: 0x0D & 7 is 5 and so belongs to the first group.
                const int nKind = (omfbiosid.m_p[5]) & 7;
                // 4 to 7 choose ASCII hashes, 1 to 3 the other kind, and 0 leaves the choice open
                // at -1.
                if (nKind >= 4) {
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Trusted-Core system", " ");
                    m_nUseAsciiHash = 1;
                } else if (nKind >= 1) {
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Conventional Phoenix BIOS", " ");
                    m_nUseAsciiHash = 0;
                } else {
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                                 "Award or Unknown BIOS is not supported", " ");
                    m_nUseAsciiHash = -1;
                }
            }
        }
        {
            CSmBios001_V2 system_information(m_pKybData);
            // If there is no type 1 structure, the system strings stay empty and s_fResult keeps
            // the value of the steps before.
            if (system_information.m_p != nullptr) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "System Information (Type 1) block found", " ");
                // A failure only clears the result, and the next string is still read. The field
                // offsets come from offsetof, so they follow the structure declaration.
                if (!SystemString(system_information, offsetof(DMI_SYSTEM_INFO, ucManufacturer), "ucManufacturer",
                                  m_csManufacturer))
                    s_fResult = false;
                if (!SystemString(system_information, offsetof(DMI_SYSTEM_INFO, ucProductName), "ucProductName",
                                  m_csProductName))
                    s_fResult = false;
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "GetData",
                             "system_information->ucProductName=%d",
                             system_information.Covers(5) ? system_information->ucProductName : 0);
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "GetData", "m_csProductName=%s",
                             static_cast<const char*>(m_csProductName));
                if (!SystemString(system_information, offsetof(DMI_SYSTEM_INFO, ucVersion), "ucVersion", m_csVersion))
                    s_fResult = false;
                if (!SystemString(system_information, offsetof(DMI_SYSTEM_INFO, ucSerialNumber), "ucSerialNumber",
                                  m_csSerialNumber))
                    s_fResult = false;
                // In an older structure that ends before this field, m_csFamily stays empty and
                // the result is false.
                if (!SystemString(system_information, offsetof(DMI_SYSTEM_INFO, ucFamily), "ucFamily", m_csFamily))
                    s_fResult = false;
            }
        }
        // Set only after all members are filled, since from now on GetData returns without
        // reading. The data module stays loaded here.
        m_fPrepared = true;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(s_fResult));
    return s_fResult;
}

// Traces a member and hands the same reference on. It refers to a member of the object, so it must
// not be used after the object is gone.
const CString& CDmiInfo::Member(const CString& cs, const char* pszName)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "%s='%s'", pszName, static_cast<const char*>(cs));
    return cs;
}

// Like the other getters, it ignores the result of GetData. A caller recognises a missing value by
// the empty string and not by an error.
const CString& CDmiInfo::GetBoardProduct()
{
    GetData();
    return Member(m_csBaseBoardProduct, "m_csBaseBoardProduct");
}
const CString& CDmiInfo::GetManufacturer()
{
    GetData();
    return Member(m_csManufacturer, "m_csManufacturer");
}
const CString& CDmiInfo::GetProductName()
{
    GetData();
    return Member(m_csProductName, "m_csProductName");
}
const CString& CDmiInfo::GetVersion()
{
    GetData();
    return Member(m_csVersion, "m_csVersion");
}
const CString& CDmiInfo::GetSerialNumber()
{
    GetData();
    return Member(m_csSerialNumber, "m_csSerialNumber");
}
const CString& CDmiInfo::GetFamily()
{
    GetData();
    return Member(m_csFamily, "m_csFamily");
}
// The value comes from the type 0 structure; the number stored there was resolved to text by
// GetData.
const CString& CDmiInfo::GetBiosVersion()
{
    GetData();
    return Member(m_csBiosVersion, "m_csBiosVersion");
}
const CString& CDmiInfo::GetBiosReleaseDate()
{
    GetData();
    return Member(m_csBiosReleaseDate, "m_csBiosReleaseDate");
}

// Returns 1 for ASCII hashes, 0 for the other kind and -1 if neither the board nor type 177
// settled it. Callers have to handle -1, which is also the answer when the data module could not
// be loaded.
int CDmiInfo::UseAsciiHash()
{
    GetData();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "m_nUseAsciiHash=%d", m_nUseAsciiHash);
    return m_nUseAsciiHash;
}
