// Install, module information, BIOS settings and package check.
#include "COvkInfo.h"

#include "CZoltTrace.h"
#include "OvkStructIo.h"

using ovkio::CReader;
using ovkio::Cut;
using ovkio::CWriter;
using ovkio::TextSize;

// Fields are addressed by byte offset and not through the structure pointer, so that the reader
// can compare a position with the size the caller declared before it touches the memory.
#define OFS(T, field) offsetof(T, field)

// Starting values for the part that the operation structures have in common. The version set here
// holds until a caller's structure brings its own.
COvkOperationValues::COvkOperationValues()
    : m_dwVersion(OVK_VERSION_OPERATION), m_iSeq(0), m_ulProgress(0), m_ulDuration(0)
{
}

// ---- install

COvkInstallInfo::COvkInstallInfo() : m_dwVersion(OVK_VERSION_INSTALL), m_fForceReboot(false), m_fEventLog(false) {}

// Measures the texts at full length, while CopyData cuts them to their limits, so an over-long
// text makes this answer larger than what is finally written.
uint32_t COvkInstallInfo::StructMaxSize()
{
    return sizeof(tagZqInstallInfo) + TextSize(m_csOemProfile) + TextSize(m_csInstDir) + TextSize(m_csEventLogFile);
}

// Writes the head by offset, then appends the three texts behind it, keeping the next free
// position in ulPos.
void COvkInstallInfo::CopyData(tagZqInstallInfo* pStruct, uint32_t ulLength)
{
    typedef tagZqInstallInfo T;
    CWriter w(pStruct, ulLength, sizeof(T));
    if (!w.Valid(sizeof(T)))
        return;
    // Stores the total length handed in, texts included, and not the size of the fixed head.
    w.U32(OFS(T, ulSize), ulLength);
    w.U32(OFS(T, dwVersion), m_dwVersion);
    w.Flag(OFS(T, fEventLog), m_fEventLog);
    uint32_t ulPos = sizeof(T);
    // The entries hold references to the members, not copies. Their order is the order in which
    // the texts lie in memory behind the head.
    const struct {
        size_t ulField;
        const CString& cs;
        int nLimit;
    } texts[] = {{OFS(T, ulOfsOemProfile), m_csOemProfile, LIMIT_OEM_PROFILE},
                 {OFS(T, ulOfsInstDir), m_csInstDir, LIMIT_INST_DIR},
                 {OFS(T, ulOfsEventLogFile), m_csEventLogFile, LIMIT_EVENT_LOG_FILE}};
    for (const auto& t : texts) {
        // Must come before VariableStringSet moves ulPos on; the other way round, each offset
        // field would point behind its own text.
        w.U32(t.ulField, ulPos);
        ulPos = VariableStringSet(pStruct, Cut(t.cs, t.nLimit), ulPos, ulLength);
    }
}

bool COvkInstallInfo::FromStruct(const tagZqInstallInfo* pStruct, uint32_t ulMaxSize)
{
    typedef tagZqInstallInfo T;
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    // The null test comes first so that Head is not asked about a structure that is not there.
    if (pStruct == nullptr || !r.Head(sizeof(T)))
        return false;
    m_dwVersion = r.U32(OFS(T, dwVersion));
    m_fForceReboot = r.Flag(OFS(T, fForceReboot));
    m_fEventLog = r.Flag(OFS(T, fEventLog));
    // Stops at the first text that cannot be read. The members assigned up to then keep their new
    // values, so after false the object is partly filled and should not be used as a result.
    return r.Text(m_csOemProfile, OFS(T, ulOfsOemProfile), "csOemProfile") &&
           r.Text(m_csInstDir, OFS(T, ulOfsInstDir), "csInstDir") &&
           r.Text(m_csEventLogFile, OFS(T, ulOfsEventLogFile), "csEventLogFile");
}

// Requires the size that the current texts need, which for short texts is less than the 808 bytes
// announced by a size query.
bool COvkInstallInfo::ToStruct(tagZqInstallInfo* pStruct, uint32_t* pulMaxSize)
{
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StructMaxSize(), "pInstallInfo parameter missing",
                                "Not enough memory to store OVKINSTALLINFO", __PRETTY_FUNCTION__);
}

// ---- module information

namespace {

typedef tagZqOemInfo TOem;

// The texts in the order of their offset fields, with the first version that carries each.
struct COemText {
    size_t ulField;
    // A pointer to member, so one table serves any COvkOemInfo object through this->*t.pcs.
    CString COvkOemInfo::*pcs;
    uint32_t dwFirstVersion;
    int nLimit;
    const char* pszName;
};

// Drives StructMaxSize, CopyData, FromStruct and ToString, so the four stay in step. A new text
// needs a first version that also appears in the steps of FromStruct, which match by equality:
// with 145 it would be written but not read. StaticMaxSize counts the texts by hand and has to be
// extended too.
const COemText s_oemTexts[] = {
    {OFS(TOem, ulOfsLanguages), &COvkOemInfo::m_csLanguages, 0, COvkOemInfo::LIMIT_TEXT, "csLanguages"},
    {OFS(TOem, ulOfsBiosInfo), &COvkOemInfo::m_csBiosInfo, 0, COvkOemInfo::LIMIT_TEXT, "csBiosInfo"},
    {OFS(TOem, ulOfsBiosFlashed), &COvkOemInfo::m_csBiosFlashed, 0, COvkOemInfo::LIMIT_TEXT, "csBiosFlashed"},
    {OFS(TOem, ulOfsSystemInfo), &COvkOemInfo::m_csSystemInfo, 0, COvkOemInfo::LIMIT_TEXT, "csSystemInfo"},
    {OFS(TOem, ulOfsPackingLib), &COvkOemInfo::m_csPackingLib, 0, COvkOemInfo::LIMIT_PACKING_LIB, "csPackingLib"},
    {OFS(TOem, ulOfsMeFirmwareVersion), &COvkOemInfo::m_csMeFirmwareVersion, 130, COvkOemInfo::LIMIT_TEXT,
     "csMeFirmwareVersion"},
    {OFS(TOem, ulOfsSignOnInfo), &COvkOemInfo::m_csSignOnInfo, 140, COvkOemInfo::LIMIT_TEXT, "csSignOnInfo"},
    {OFS(TOem, ulOfsBiosInterfaceVersion), &COvkOemInfo::m_csBiosInterfaceVersion, 140, COvkOemInfo::LIMIT_TEXT,
     "csBiosInterfaceVersion"},
    {OFS(TOem, ulOfsCpuId), &COvkOemInfo::m_csCpuId, 140, COvkOemInfo::LIMIT_TEXT, "csCpuId"},
    {OFS(TOem, ulOfsStepping), &COvkOemInfo::m_csStepping, 140, COvkOemInfo::LIMIT_TEXT, "csStepping"},
    {OFS(TOem, ulOfsMicrocodePatch), &COvkOemInfo::m_csMicrocodePatch, 140, COvkOemInfo::LIMIT_TEXT,
     "csMicrocodePatch"},
    {OFS(TOem, ulOfsCodeName), &COvkOemInfo::m_csCodeName, 150, COvkOemInfo::LIMIT_TEXT, "csCodeName"},
    {OFS(TOem, ulOfsBiosID), &COvkOemInfo::m_csBiosID, 150, COvkOemInfo::LIMIT_TEXT, "csBiosID"},
    {OFS(TOem, ulOfsBuildDate), &COvkOemInfo::m_csBuildDate, 150, COvkOemInfo::LIMIT_TEXT, "csBuildDate"},
};

// Flags carry no version here. CopyData writes them regardless of the version, while FromStruct
// decides by field offset and version which ones to read.
struct COemFlag {
    size_t ulField;
    bool COvkOemInfo::*pf;
    const char* pszName;
};

// Each bool member of COvkOemInfo needs an entry, because init clears the flags through this table
// and a missing one would stay uninitialised.
const COemFlag s_oemFlags[] = {
    {OFS(TOem, fBiosUpdate), &COvkOemInfo::m_fBiosUpdate, "fBiosUpdate"},
    {OFS(TOem, fBiosShutdownForUpdate), &COvkOemInfo::m_fBiosShutdownForUpdate, "fBiosShutdownForUpdate"},
    {OFS(TOem, fBiosBackup), &COvkOemInfo::m_fBiosBackup, "fBiosBackup"},
    {OFS(TOem, fBiosRebootForBackup), &COvkOemInfo::m_fBiosRebootForBackup, "fBiosRebootForBackup"},
    {OFS(TOem, fNvramUpdate), &COvkOemInfo::m_fNvramUpdate, "fNvramUpdate"},
    {OFS(TOem, fNvramBackup), &COvkOemInfo::m_fNvramBackup, "fNvramBackup"},
    {OFS(TOem, fNvramRebootForBackup), &COvkOemInfo::m_fNvramRebootForBackup, "fNvramRebootForBackup"},
    {OFS(TOem, fMCodeUpdate), &COvkOemInfo::m_fMCodeUpdate, "fMCodeUpdate"},
    {OFS(TOem, fProgressInfo), &COvkOemInfo::m_fProgressInfo, "fProgressInfo"},
    {OFS(TOem, fDetailInfo), &COvkOemInfo::m_fDetailInfo, "fDetailInfo"},
    {OFS(TOem, fSmartCardProtection), &COvkOemInfo::m_fSmartCardProtection, "fSmartCardProtection"},
    {OFS(TOem, fListBupInfo), &COvkOemInfo::m_fListBupInfo, "fListBupInfo"},
    {OFS(TOem, fGetGenericModuleInfo), &COvkOemInfo::m_fGetGenericModuleInfo, "fGetGenericModuleInfo"},
};

}  // namespace

COvkOemInfo::COvkOemInfo() { init(); }

// Resets the version, the flags and the language count. The texts are not touched, so an object
// that is used again keeps its old ones.
void COvkOemInfo::init()
{
    m_dwVersion = OVK_VERSION_OEMINFO;
    for (const COemFlag& f : s_oemFlags)
        this->*f.pf = false;
    m_nLanguages = 0;
}

void COvkOemInfo::CheckVersion(uint32_t dwVersion, const char* pszText)
{
    if (dwVersion < OVK_VERSION_OEMINFO_MIN || dwVersion > OVK_VERSION_OEMINFO)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", pszText, "dwVersion=%lu",
                     static_cast<unsigned long>(dwVersion));
}

// The worst case for the version: each text at its limit plus one byte. For version 120 that is
// the head plus 4 * 100 + 256 = 656 bytes; for 170 the further texts add 100 + 500 + 300, giving
// the head plus 1556.
uint32_t COvkOemInfo::StaticMaxSize() const
{
    uint32_t ul = sizeof(TOem) + 4 * (LIMIT_TEXT + 1) + LIMIT_PACKING_LIB + 1;
    if (m_dwVersion >= 130)
        ul += LIMIT_TEXT + 1;
    if (m_dwVersion >= 140)
        ul += 5 * (LIMIT_TEXT + 1);
    if (m_dwVersion >= 150)
        ul += 3 * (LIMIT_TEXT + 1);
    return ul;
}

// Counts the actual texts. The version filter has to match the one in CopyData, or the size asked
// for would not fit what is written.
uint32_t COvkOemInfo::StructMaxSize()
{
    CheckVersion(m_dwVersion, "StructMaxSize struct version error");
    uint32_t ul = sizeof(TOem);
    for (const COemText& t : s_oemTexts)
        if (m_dwVersion >= t.dwFirstVersion)
            ul += TextSize(this->*t.pcs);
    return ul;
}

void COvkOemInfo::CopyData(tagZqOemInfo* pStruct, uint32_t ulLength)
{
    CWriter w(pStruct, ulLength, sizeof(TOem));
    if (!w.Valid(sizeof(TOem)))
        return;
    w.U32(OFS(TOem, ulSize), ulLength);
    w.U32(OFS(TOem, dwVersion), m_dwVersion);
    for (const COemFlag& f : s_oemFlags)
        w.Flag(f.ulField, this->*f.pf);
    // A text newer than the structure's version is skipped. Its offset field is left at the 0 of
    // the zero-filled head, so a caller with an older version sees no offset for it.
    for (const COemText& t : s_oemTexts)
        if (m_dwVersion >= t.dwFirstVersion)
            w.Text(t.ulField, Cut(this->*t.pcs, t.nLimit));
    // The method returns nothing and the writer is local, so the trace is the one place where the
    // counted errors appear.
    if (w.Errors() != 0)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "conversion failed", "nErr=%d", w.Errors());
}

bool COvkOemInfo::FromStruct(const tagZqOemInfo* pStruct, uint32_t ulMaxSize)
{
    // Fields beyond the declared size read as 0 and texts outside it as empty.
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    // Requires just the part in front of the first text offset, not the whole structure, because
    // older versions of the layout are shorter. The size needed for the texts is checked per
    // version below.
    if (pStruct == nullptr || ulMaxSize < OFS(TOem, ulOfsLanguages)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "pOemInfo=%p, ulMaxSize=%lu",
                     static_cast<const void*>(pStruct), static_cast<unsigned long>(ulMaxSize));
        return false;
    }
    // Assigned ahead of the size checks, so it stays set when one of them returns false;
    // OVK_GetModuleInfo then continues with the caller's version.
    m_dwVersion = r.U32(OFS(TOem, dwVersion));
    CheckVersion(m_dwVersion, "FromStruct struct version error");
    // Takes the flags up to fProgressInfo for any version. Flags placed behind it are left out
    // here, since an older structure may hold something else or nothing there.
    for (const COemFlag& f : s_oemFlags)
        if (f.ulField <= OFS(TOem, fProgressInfo))
            this->*f.pf = r.Flag(f.ulField);
    m_nLanguages = r.U32(OFS(TOem, nLanguages));
    struct CStep {
        uint32_t dwVersion;
        uint32_t ulMinSize;
    };
    // Version and the least declared size it needs, both ascending. With version 140 and 80 bytes,
    // step 130 passes because 80 is at least 68, then step 140 returns false because 80 is below
    // 92; the texts of the earlier steps have been read by then.
    const CStep steps[] = {{0, 0}, {130, 68}, {140, 92}, {150, 104}, {160, 112}, {170, 120}};
    for (const CStep& s : steps) {
        // Relies on the ascending order: the first step above the structure's version ends the
        // loop. Version 145, for example, takes the steps up to 140.
        if (m_dwVersion < s.dwVersion)
            break;
        if (ulMaxSize < s.ulMinSize) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "structure too small for its version",
                         "dwVersion=%lu, ulMaxSize=%lu, needed=%lu", static_cast<unsigned long>(m_dwVersion),
                         static_cast<unsigned long>(ulMaxSize), static_cast<unsigned long>(s.ulMinSize));
            return false;
        }
        // Picks the texts introduced by exactly this step. Steps 160 and 170 find none and add
        // flags instead.
        for (const COemText& t : s_oemTexts)
            if (t.dwFirstVersion == s.dwVersion)
                r.TextOrEmpty(this->*t.pcs, t.ulField);
        if (s.dwVersion == 160) {
            m_fSmartCardProtection = r.Flag(OFS(TOem, fSmartCardProtection));
            m_fListBupInfo = r.Flag(OFS(TOem, fListBupInfo));
        } else if (s.dwVersion == 170) {
            m_fGetGenericModuleInfo = r.Flag(OFS(TOem, fGetGenericModuleInfo));
        }
    }
    return true;
}

// Asks for what the present texts need in the version now held, so a buffer of the size from
// StaticMaxSize is normally larger than required.
bool COvkOemInfo::ToStruct(tagZqOemInfo* pStruct, uint32_t* pulMaxSize)
{
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StructMaxSize(), "pOemInfo parameter missing",
                                "Not enough memory to store OEMINFO", __PRETTY_FUNCTION__);
}

// The returned pointer refers to the buffer of csOut, so it stays usable only while the caller
// keeps that string alive and unchanged. Texts newer than the version are left out, whereas the
// flags are listed for every version.
const char* COvkOemInfo::ToString(CString& csOut) const
{
    CheckVersion(m_dwVersion, "ToString struct version error");
    csOut.Format("dwVersion=%lu\n", static_cast<unsigned long>(m_dwVersion));
    CString csLine;
    for (const COemFlag& f : s_oemFlags) {
        csLine.Format("%s=%s\n", f.pszName, MscBoolStr(this->*f.pf));
        csOut += csLine;
    }
    csLine.Format("nLanguages=%lu\n", static_cast<unsigned long>(m_nLanguages));
    csOut += csLine;
    for (const COemText& t : s_oemTexts) {
        if (m_dwVersion < t.dwFirstVersion)
            continue;
        csLine.Format("%s=%s\n", t.pszName, static_cast<const char*>(this->*t.pcs));
        csOut += csLine;
    }
    return csOut;
}

// ---- BIOS settings

COvkOemSettings::COvkOemSettings() : m_dwVersion(OVK_VERSION_OEMSETTINGS) {}

// There are no texts in this structure, so the written length has no variable part and each value
// sits at a fixed offset.
void COvkOemSettings::CopyData(tagOvkOemSettings* pStruct, uint32_t ulLength)
{
    typedef tagOvkOemSettings T;
    CWriter w(pStruct, ulLength, sizeof(T));
    if (!w.Valid(sizeof(T)))
        return;
    w.U32(OFS(T, ulSize), ulLength);
    w.U32(OFS(T, dwVersion), m_dwVersion);
    w.I32(OFS(T, BiosReadLocked), m_BiosReadLocked);
    w.I32(OFS(T, BiosWriteLocked), m_BiosWriteLocked);
    w.I32(OFS(T, NvramReadLocked), m_NvramReadLocked);
    w.I32(OFS(T, NvramWriteLocked), m_NvramWriteLocked);
    w.I32(OFS(T, SmartCardProtection), m_SmartCardProtection);
}

// Needs the full structure, since this layout has no shorter versions to accept.
// OVK_GetBiosSettings does not come through here, as it skips the read.
bool COvkOemSettings::FromStruct(const tagOvkOemSettings* pStruct, uint32_t ulMaxSize)
{
    typedef tagOvkOemSettings T;
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    if (pStruct == nullptr || !r.Head(sizeof(T)))
        return false;
    m_dwVersion = r.U32(OFS(T, dwVersion));
    m_BiosReadLocked = r.I32(OFS(T, BiosReadLocked));
    m_BiosWriteLocked = r.I32(OFS(T, BiosWriteLocked));
    m_NvramReadLocked = r.I32(OFS(T, NvramReadLocked));
    m_NvramWriteLocked = r.I32(OFS(T, NvramWriteLocked));
    m_SmartCardProtection = r.I32(OFS(T, SmartCardProtection));
    return true;
}

// StructMaxSize and StaticMaxSize are the same sizeof here, so the size query gives exactly the
// length that is required.
bool COvkOemSettings::ToStruct(tagOvkOemSettings* pStruct, uint32_t* pulMaxSize)
{
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StructMaxSize(), "pOemSettings parameter missing",
                                "Not enough memory to store OVKOEMSETTINGS", __PRETTY_FUNCTION__);
}

// ---- package check

COvkBupInfo::COvkBupInfo()
    : m_dwVersion(OVK_VERSION_BUPINFO), m_fBiosUpdate(false), m_fMCodeUpdate(false), m_fNvramUpdate(false),
      m_fReserved3(false), m_fReserved4(false), m_fReserved5(false), m_fNvramSetVariablesV2(false)
{
}

namespace {

typedef tagZqBupInfo TBup;

// Shared by CopyData and FromStruct, so reading and writing cover the same flags. The reserved
// ones take part as well, which carries a caller's values through to the answer unless the
// operation changes them.
const struct {
    size_t ulField;
    bool COvkBupInfo::*pf;
} s_bupFlags[] = {
    {OFS(TBup, fBiosUpdate), &COvkBupInfo::m_fBiosUpdate},
    {OFS(TBup, fMCodeUpdate), &COvkBupInfo::m_fMCodeUpdate},
    {OFS(TBup, fNvramUpdate), &COvkBupInfo::m_fNvramUpdate},
    {OFS(TBup, fReserved3), &COvkBupInfo::m_fReserved3},
    {OFS(TBup, fReserved4), &COvkBupInfo::m_fReserved4},
    {OFS(TBup, fReserved5), &COvkBupInfo::m_fReserved5},
    {OFS(TBup, fNvramSetVariablesV2), &COvkBupInfo::m_fNvramSetVariablesV2},
};

// Kept apart from the flags because these members are of type CPowerState and travel as 32-bit
// integers.
const struct {
    size_t ulField;
    CPowerState COvkBupInfo::*pState;
} s_bupPowerStates[] = {
    {OFS(TBup, ulPowerState1), &COvkBupInfo::m_PowerState1},
    {OFS(TBup, ulPowerState2), &COvkBupInfo::m_PowerState2},
    {OFS(TBup, ulPowerState3), &COvkBupInfo::m_PowerState3},
    {OFS(TBup, ulPowerState4), &COvkBupInfo::m_PowerState4},
};

}  // namespace

// Head plus the texts at their present length. ToStruct does not use this figure; it asks for the
// fixed size.
uint32_t COvkBupInfo::StructMaxSize()
{
    return OVK_BUPINFO_HEAD_SIZE + TextSize(m_csBiosInfo) + TextSize(m_csSystemInfo);
}

// The head ends at OVK_BUPINFO_HEAD_SIZE and not at sizeof(TBup); the texts are placed from there
// on.
void COvkBupInfo::CopyData(tagZqBupInfo* pStruct, uint32_t ulLength)
{
    CWriter w(pStruct, ulLength, OVK_BUPINFO_HEAD_SIZE);
    if (!w.Valid(OVK_BUPINFO_HEAD_SIZE))
        return;
    w.U32(OFS(TBup, ulSize), ulLength);
    w.U32(OFS(TBup, dwVersion), m_dwVersion);
    w.I32(OFS(TBup, ulUsability), m_Usability);
    w.I32(OFS(TBup, ulConsistency), m_Consistency);
    for (const auto& f : s_bupFlags)
        w.Flag(f.ulField, this->*f.pf);
    for (const auto& s : s_bupPowerStates)
        w.I32(s.ulField, this->*s.pState);
    // No Cut here, as this class defines no limits for its two texts. Their order in the buffer
    // follows the order of these calls.
    w.Text(OFS(TBup, ulOfsBiosInfo), m_csBiosInfo);
    w.Text(OFS(TBup, ulOfsSystemInfo), m_csSystemInfo);
}

// Accepts a structure that holds the head, even if it is shorter than OVK_BUPINFO_SIZE. ToStruct
// asks for the full fixed size later, after the operation has run.
bool COvkBupInfo::FromStruct(const tagZqBupInfo* pStruct, uint32_t ulMaxSize)
{
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    if (pStruct == nullptr || !r.Head(OVK_BUPINFO_HEAD_SIZE))
        return false;
    m_dwVersion = r.U32(OFS(TBup, dwVersion));
    m_Usability = r.I32(OFS(TBup, ulUsability));
    m_Consistency = r.I32(OFS(TBup, ulConsistency));
    for (const auto& f : s_bupFlags)
        this->*f.pf = r.Flag(f.ulField);
    for (const auto& s : s_bupPowerStates)
        this->*s.pState = r.I32(s.ulField);
    // As in the install structure, the first unreadable text ends the call with false and leaves
    // the members read before it changed.
    return r.Text(m_csBiosInfo, OFS(TBup, ulOfsBiosInfo), "csBiosInfo") &&
           r.Text(m_csSystemInfo, OFS(TBup, ulOfsSystemInfo), "csSystemInfo");
}

// Uses the same StaticMaxSize that Adapt returns for a size query, so a buffer allocated from that
// answer has the length required here.
bool COvkBupInfo::ToStruct(tagZqBupInfo* pStruct, uint32_t* pulMaxSize)
{
    // Always the fixed size, whatever the texts need.
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StaticMaxSize(), "pBupInfo parameter missing",
                                "Not enough memory to store OVKBUPINFO", __PRETTY_FUNCTION__);
}
