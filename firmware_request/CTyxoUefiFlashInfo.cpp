/*
 * Splits a flash-information blob into its tagged records, keeps a heap copy of each one that has
 * a known tag and a good checksum, and answers typed questions from those copies. Scan comes
 * first: it fills the multimap m, and until then the getters find nothing. Getters that read one
 * record's data go through Find, which checks the minimum data length, and then decode the bytes
 * with DataOf and ReadAt; the update-mechanism getters walk every record of their tag instead. The
 * copies belong to the object, and the next Scan, cleanup or the destructor frees them, so no
 * record pointer may be kept beyond that.
 */
#include "CTyxoUefiFlashInfo.h"

#include <algorithm>
#include <cstring>

#include "CCUefiImageInfo.h"
#include "CZoltTrace.h"
#include "MscCrc.h"
#include "WinTypes.h"

namespace {

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

// The data starts right behind the 8-byte head. The pointer is cast to bytes first, because adding
// to p itself would move it in steps of whole heads.
const uint8_t* DataOf(P_FLASH_INFO p) { return reinterpret_cast<const uint8_t*>(p) + sizeof(FLASH_INFO_HEAD); }

// Reads a T from any byte address. Values in a record need not be aligned for their type, so they
// are copied out with memcpy and not read through a cast pointer. There is no length check here:
// the caller must have asked Find for enough data.
template <typename T>
T ReadAt(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Turns nDigits packed decimal digits, the lowest of them at bit nShift, into a number. The loop
// goes from the highest digit down: for 0x20240315 with shift 16 and 4 digits it takes 2, 0, 2, 4
// and gives 2024; shift 8 with 2 digits gives 3. A digit above 9 is not refused.
unsigned Bcd(uint32_t ulWord, int nShift, int nDigits)
{
    unsigned uValue = 0;
    for (int i = nDigits - 1; i >= 0; --i)
        uValue = uValue * 10 + ((ulWord >> (nShift + 4 * i)) & 0xF);
    return uValue;
}

}  // namespace

CTyxoUefiFlashInfo::~CTyxoUefiFlashInfo() { cleanup(); }

// Frees the record copies and empties the map. May be called repeatedly, since the map is empty
// after the first call.
void CTyxoUefiFlashInfo::cleanup()
{
    // Scan allocates each copy as a uint8_t array, so it must be deleted as one, not as a
    // FLASH_INFO_HEAD.
    for (auto& kv : m)
        delete[] reinterpret_cast<uint8_t*>(kv.second);
    m.clear();
}

// Replaces the stored records with those of the given blob. The result is false when a record runs
// past the end or has a bad checksum; the walk stops there, but records stored before that point
// stay available to the getters. A null pointer or a size of 0 leaves the map empty and answers
// true. The blob itself is not kept, as each stored record is a copy.
bool CTyxoUefiFlashInfo::Scan(uint8_t* pucData, uint32_t ulSzData)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pucData: 0x%08lx, ulSzData: %d",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pucData)), static_cast<int>(ulSzData));
    cleanup();
    bool fRet = true;
    std::map<uint16_t, int> counts;
    // The position has 64 bits so that adding a record length close to 4 GB cannot wrap it back
    // into the blob.
    uint64_t ullPos = 0;
    while (pucData != nullptr && ullPos < ulSzData) {
        // A record must lie wholly inside the blob: a cut head or data is not read.
        if (ulSzData - ullPos < sizeof(FLASH_INFO_HEAD)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Record head passes the end of the data",
                         "offset=%llu, ulSzData=%u", static_cast<unsigned long long>(ullPos), ulSzData);
            fRet = false;
            break;
        }
        const uint8_t* pRecord = pucData + ullPos;
        FLASH_INFO_HEAD hdr;
        // The head is copied out because a record may start at an odd address: its place depends
        // on the data lengths before it.
        memcpy(&hdr, pRecord, sizeof(hdr));
        // Widened before the addition, so a data length of 0xFFFFFFFF gives 0x100000007 and fails
        // the next check, where a 32-bit sum would wrap to 7.
        const uint64_t ullRecord = sizeof(FLASH_INFO_HEAD) + static_cast<uint64_t>(hdr.ulDataLength);
        // Compared with the bytes left, which cannot underflow, as the loop condition keeps ullPos
        // below ulSzData. With 20 bytes in all and a record of 12, the first check sees 20 left
        // and passes; the next record may then take up to 8 bytes, which is a head without data.
        if (ullRecord > ulSzData - ullPos) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Record passes the end of the data",
                         "Tag=0x%x, ulDataLength=%u, offset=%llu, ulSzData=%u", hdr.usTag, hdr.ulDataLength,
                         static_cast<unsigned long long>(ullPos), ulSzData);
            fRet = false;
            break;
        }
        // Moves on before the tag is looked at, so that the continue below cannot read the same
        // record again.
        ullPos += ullRecord;
        // Start and end records are passed over without a checksum test and are not stored. The
        // end tag does not end the walk: records behind it are still read. Eight zero bytes also
        // count as such a record, with tag 0 and length 0, and move the position on by 8.
        if (hdr.usTag == CFlashInfoTags::eInfoTagStart || hdr.usTag == CFlashInfoTags::eInfoTagEnd) {
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "End tag 0 or 0x00ff found", "%s", "");
            continue;
        }
        // The sum runs over the head and the data together, so the two check bytes in the head
        // take part in it.
        const bool fSumOk = MscChecksum8(pRecord, static_cast<size_t>(ullRecord)) == 0;
        // A bad checksum ends the scan whether the tag is known or not. An unknown tag with a good
        // sum is just reported and skipped, so a blob with newer tags can still be used.
        if (CFlashInfoTags::IsKnown(hdr.usTag)) {
            if (!fSumOk) {
                g_trc.OutTVBin2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Checksum error", pRecord,
                                static_cast<int>(ullRecord), 16, 8, false);
                fRet = false;
                break;
            }
            // Head and data stay together in one block, which is what DataOf and the getters that
            // copy a whole record rely on.
            uint8_t* pCopy = new uint8_t[ullRecord];
            memcpy(pCopy, pRecord, static_cast<size_t>(ullRecord));
            // A multimap keeps records that share a tag, in the order they were inserted. The
            // update-mechanism getters need this, as each of their records names one mechanism.
            m.insert(std::make_pair(hdr.usTag, reinterpret_cast<P_FLASH_INFO>(pCopy)));
            ++counts[hdr.usTag];
        } else if (fSumOk) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Unknown Tag but CheckSum OK",
                         "Tag=0x%x, ulDataLength=%d", hdr.usTag, static_cast<int>(hdr.ulDataLength));
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unknown Tag and CheckSum ERROR",
                         "Tag=0x%x, ulDataLength=%d", hdr.usTag, static_cast<int>(hdr.ulDataLength));
            fRet = false;
            break;
        }
    }

    // Builds the tag list for the closing trace, in ascending tag order. A tag stored twice shows
    // as "2 * name(0x..)", a single one without the count.
    CString csSummary;
    int nLimit = 100;
    for (const auto& kv : counts) {
        csSummary += csSummary.IsEmpty() ? "tags=" : ", ";
        // Breaks the line once the text has passed 100 characters, then 200 and so on. The test
        // runs between items, so a line can go over the limit by one item.
        if (csSummary.GetLength() > nLimit) {
            csSummary += "\n     ";
            nLimit += 100;
        }
        CString csItem;
        if (kv.second > 1)
            csItem.Format("%d * ", kv.second);
        csSummary += csItem;
        csItem.Format("%s(0x%2.2x)", CFlashInfoTags::ToString(static_cast<CFlashInfoTags::E_FLASHINFO_TAGS>(kv.first)),
                      kv.first);
        csSummary += csItem;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s\n%s", Bool2Str(fRet),
                 static_cast<const char*>(csSummary));
    return fRet;
}

// Passes each stored record to CCUefiImageInfo::ToString and adds the text to what csOut already
// holds. The returned pointer is csOut's own text, so it is good only while csOut lives and stays
// unchanged.
const char* CTyxoUefiFlashInfo::ToString(CString& csOut) const
{
    for (const auto& kv : m) {
        // The text function reads fixed-size data; a short record reads as zeros behind its end.
        std::vector<uint8_t> data(std::max<size_t>(kv.second->ulDataLength, 256), 0);
        memcpy(data.data(), reinterpret_cast<const uint8_t*>(kv.second) + sizeof(FLASH_INFO_HEAD),
               kv.second->ulDataLength);
        CString csItem;
        CCUefiImageInfo::ToString(kv.first, data.data(), csItem);
        csOut += csItem;
    }
    return csOut;
}

// Looks up one record and tests its length. When that record is too short the answer is null, even
// if another record of the same tag would be long enough. The pointer still belongs to the map and
// must not be freed by the caller. A minimum of 0 accepts a record without data.
P_FLASH_INFO CTyxoUefiFlashInfo::Find(uint16_t usTag, uint32_t ulMinData) const
{
    auto it = m.find(usTag);
    if (it == m.end() || it->second->ulDataLength < ulMinData)
        return nullptr;
    return it->second;
}

// Shared body of the getters whose record starts with a 32-bit value. pszSignature is the caller's
// own function signature, so the trace names the public getter and not this helper. uMissLevel
// sets how serious a missing record is: an error for the board ID, a warning for the others. Data
// behind the first four bytes is ignored.
bool CTyxoUefiFlashInfo::U32Get(const char* pszSignature, uint16_t usTag, uint32_t& ulValue, unsigned uMissLevel,
                                const char* pszName)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, pszSignature, "Enter", "", "%s", "");
    // Set first, so a missing or short record leaves a defined 0. A stored 0 looks the same, and
    // the return value tells the two apart.
    ulValue = 0;
    P_FLASH_INFO p = Find(usTag, sizeof(uint32_t));
    if (p != nullptr)
        ulValue = ReadAt<uint32_t>(DataOf(p));
    else
        g_trc.OutTV2(uMissLevel, pszSignature, "Internal", "", "%s not found", pszName);
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, pszSignature, "Leave", "", "ret=%s, %s=0x%8.8lx", Bool2Str(p != nullptr),
                 pszName, static_cast<unsigned long>(ulValue));
    return p != nullptr;
}

// Hands out the stored value unchanged; just the trace divides it by 1024, so 0x1000000 is logged
// as 16384 kB. A missing record gives 0 and false.
bool CTyxoUefiFlashInfo::FlashSizeGet(uint32_t& ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    ulSize = 0;
    P_FLASH_INFO p = Find(CFlashInfoTags::eFlashSize, sizeof(uint32_t));
    if (p != nullptr)
        ulSize = ReadAt<uint32_t>(DataOf(p));
    else
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "eFlashSize not found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, ulSize=%d kB", Bool2Str(p != nullptr),
                 static_cast<int>(ulSize / 1024));
    return p != nullptr;
}

bool CTyxoUefiFlashInfo::BoardIDGet(uint32_t& ulBoardID)
{
    return U32Get(__PRETTY_FUNCTION__, CFlashInfoTags::eBoardID, ulBoardID, TRC_LEVEL_ERROR, "eBoardID");
}

bool CTyxoUefiFlashInfo::BoardVariantIDGet(uint32_t& ulBoardVariantID)
{
    return U32Get(__PRETTY_FUNCTION__, CFlashInfoTags::eBoardVariant, ulBoardVariantID, TRC_LEVEL_WARNING,
                  "eBoardVariant");
}

bool CTyxoUefiFlashInfo::BiosVendorCreatorGet(uint32_t& ulVendor)
{
    return U32Get(__PRETTY_FUNCTION__, CFlashInfoTags::eBiosVendor, ulVendor, TRC_LEVEL_WARNING, "eBiosVendor");
}

bool CTyxoUefiFlashInfo::WriteProtectionGet(uint32_t& ulWriteProtection)
{
    return U32Get(__PRETTY_FUNCTION__, CFlashInfoTags::eWriteProtection, ulWriteProtection, TRC_LEVEL_WARNING,
                  "eWriteProtection");
}

bool CTyxoUefiFlashInfo::FeatureIDGet(uint32_t& ulFeatureID)
{
    return U32Get(__PRETTY_FUNCTION__, CFlashInfoTags::eBiosFeatureId, ulFeatureID, TRC_LEVEL_WARNING,
                  "eBiosFeatureId");
}

bool CTyxoUefiFlashInfo::ServiceReleaseIDGet(uint32_t& ulServiceReleaseID)
{
    return U32Get(__PRETTY_FUNCTION__, CFlashInfoTags::eBiosServiceReleaseId, ulServiceReleaseID, TRC_LEVEL_WARNING,
                  "eBiosServiceReleaseId");
}

// Reads a single byte, so one data byte is enough and U32Get, which asks for four, cannot serve
// here.
bool CTyxoUefiFlashInfo::TxtProtectionStatusGet(uint8_t& ucTxtStatus)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    ucTxtStatus = 0;
    P_FLASH_INFO p = Find(CFlashInfoTags::eTxtStatus, 1);
    if (p != nullptr)
        ucTxtStatus = DataOf(p)[0];
    else
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "eTxtStatus not found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, ucTxtStatus=%u", Bool2Str(p != nullptr),
                 ucTxtStatus);
    return p != nullptr;
}

// Hands out the two stored words as they are, still in packed decimal: date first, time four bytes
// behind it. The other overload decodes them. Both are 0 when the record is missing or holds fewer
// than 8 bytes.
bool CTyxoUefiFlashInfo::BiosBuiltDateTimeGet(uint32_t& ulDate, uint32_t& ulTime)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    ulDate = ulTime = 0;
    P_FLASH_INFO p = Find(CFlashInfoTags::eBiosTimeStamp, 2 * sizeof(uint32_t));
    if (p != nullptr) {
        ulDate = ReadAt<uint32_t>(DataOf(p));
        ulTime = ReadAt<uint32_t>(DataOf(p) + 4);
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "eBiosTimeStamp not found");
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, date.v=0x%8.8lx, time.v=0x%8.8lx",
                 Bool2Str(p != nullptr), static_cast<unsigned long>(ulDate), static_cast<unsigned long>(ulTime));
    return p != nullptr;
}

// Decodes the packed decimal date and time into a time_t. The result tells whether the record was
// found, not whether its digits form a real date.
bool CTyxoUefiFlashInfo::BiosBuiltDateTimeGet(time_t& tTimeStamp)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    tTimeStamp = 0;
    uint32_t ulDate = 0, ulTime = 0;
    P_FLASH_INFO p = Find(CFlashInfoTags::eBiosTimeStamp, 2 * sizeof(uint32_t));
    if (p != nullptr) {
        ulDate = ReadAt<uint32_t>(DataOf(p));
        ulTime = ReadAt<uint32_t>(DataOf(p) + 4);
        // Date 0x20240315 and time 0x00123456 give day 15, month 3, year 2024 and 12:34:56. struct
        // tm counts months from 0 and years from 1900, so tm_mon becomes 2 and tm_year 124.
        struct tm t;
        memset(&t, 0, sizeof(t));
        t.tm_mday = static_cast<int>(Bcd(ulDate, 0, 2));
        t.tm_mon = static_cast<int>(Bcd(ulDate, 8, 2)) - 1;
        t.tm_year = static_cast<int>(Bcd(ulDate, 16, 4)) - 1900;
        t.tm_sec = static_cast<int>(Bcd(ulTime, 0, 2));
        t.tm_min = static_cast<int>(Bcd(ulTime, 8, 2));
        t.tm_hour = static_cast<int>(Bcd(ulTime, 16, 2));
        // mktime takes the fields as local time; tm_isdst is 0 from the memset, which means
        // standard time.
        tTimeStamp = mktime(&t);
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "eBiosTimeStamp not found");
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, date.v=0x%8.8lx, time.v=0x%8.8lx, tTimeStamp=%lu", Bool2Str(p != nullptr),
                 static_cast<unsigned long>(ulDate), static_cast<unsigned long>(ulTime),
                 static_cast<unsigned long>(tTimeStamp));
    return p != nullptr;
}

// Copies the four words of the record out together. All outputs are cleared first, so they read 0
// when the record is missing or shorter than 16 bytes.
bool CTyxoUefiFlashInfo::MicrocodePatchInfoGet(uint32_t& ulCpuID, uint32_t& ulPlatformID, uint32_t& ulUpdateRev,
                                              uint32_t& ulPatchSize)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    ulCpuID = ulPlatformID = ulUpdateRev = ulPatchSize = 0;
    P_FLASH_INFO p = Find(CFlashInfoTags::eMicrocodePatch, sizeof(MICROCODE_PATCH_INFO));
    if (p != nullptr) {
        const MICROCODE_PATCH_INFO info = ReadAt<MICROCODE_PATCH_INFO>(DataOf(p));
        ulCpuID = info.ulCpuID;
        ulPlatformID = info.ulPlatformID;
        ulUpdateRev = info.ulUpdateRev;
        ulPatchSize = info.ulPatchSize;
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "eMicrocodePatch not found");
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, ulCpuID=0x%8.8lx, ulPlatformID=0x%8.8lx, ulUpdateRev=0x%8.8lx, ulPatchSize=%lu",
                 Bool2Str(p != nullptr), static_cast<unsigned long>(ulCpuID), static_cast<unsigned long>(ulPlatformID),
                 static_cast<unsigned long>(ulUpdateRev), static_cast<unsigned long>(ulPatchSize));
    return p != nullptr;
}

// Copies 7 bytes, so pBiosID must have room for them. A null pBiosID is allowed and makes this a
// plain test for the record. The buffer is left as it was when the record is missing.
bool CTyxoUefiFlashInfo::BiosIDGet(UEFI_BIOS_ID* pBiosID)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    P_FLASH_INFO p = Find(CFlashInfoTags::eBiosID, 7);
    if (p != nullptr && pBiosID != nullptr)
        memcpy(pBiosID, DataOf(p), 7);
    else if (p == nullptr)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "eBiosID not found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(p != nullptr));
    return p != nullptr;
}

// Shared reader of the file-name records. A minimum of 0 lets an empty record through, which gives
// an empty name and true. When the record is missing, csName keeps its old content.
bool CTyxoUefiFlashInfo::FileNameGet(uint16_t usTag, CString& csName) const
{
    P_FLASH_INFO p = Find(usTag, 0);
    if (p == nullptr)
        return false;
    // The text ends at its first zero byte, or with the record.
    const char* pszData = reinterpret_cast<const char*>(DataOf(p));
    // strnlen stops at the data length, so a name stored without a closing zero does not run into
    // memory behind the copy.
    const size_t nLength = strnlen(pszData, p->ulDataLength);
    char* pszBuf = csName.GetBuffer(static_cast<int>(nLength));
    memcpy(pszBuf, pszData, nLength);
    pszBuf[nLength] = '\0';
    csName.ReleaseBuffer(static_cast<int>(nLength));
    return true;
}

// Writes the name into a caller's buffer, cut to fit and closed with a zero: a name of 12
// characters in a buffer of 8 leaves its first 7. The return value does not report the cut. With a
// null buffer or size 0 nothing is written, and the result still says whether the record exists.
bool CTyxoUefiFlashInfo::BiosUpdateFileNameGet(char* pszBuffer, size_t size)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    CString csName;
    const bool fRet = FileNameGet(CFlashInfoTags::eBiosUpdateFileName, csName);
    if (fRet && pszBuffer != nullptr && size > 0)
        snprintf(pszBuffer, size, "%s", static_cast<const char*>(csName));
    else if (!fRet)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "eBiosUpdateFileName not found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s szFile='%s'", Bool2Str(fRet),
                 static_cast<const char*>(csName));
    return fRet;
}

// Gives the full name without a length limit. On a miss the string is not cleared, so the caller
// must look at the return value before using it.
bool CTyxoUefiFlashInfo::BiosUpdateFileNameGet(CString& csBIOSFileName)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    const bool fRet = FileNameGet(CFlashInfoTags::eBiosUpdateFileName, csBIOSFileName);
    if (!fRet)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "eBiosUpdateFileName not found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s csBIOSFileName='%s'", Bool2Str(fRet),
                 static_cast<const char*>(csBIOSFileName));
    return fRet;
}

// Works like the buffer form of BiosUpdateFileNameGet, with the same cutting and the same handling
// of a null buffer, but reads the microcode name record.
bool CTyxoUefiFlashInfo::MicrocodeFileNameGet(char* pszBuffer, size_t size)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    CString csName;
    const bool fRet = FileNameGet(CFlashInfoTags::eMicrocodeFileName, csName);
    if (fRet && pszBuffer != nullptr && size > 0)
        snprintf(pszBuffer, size, "%s", static_cast<const char*>(csName));
    else if (!fRet)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "eMicrocodeFileName not found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s szFile='%s'", Bool2Str(fRet),
                 static_cast<const char*>(csName));
    return fRet;
}

// Collects the records of one tag into two parallel lists: defaults[i] belongs to types[i]. Data
// bytes 2, 1 give eCapsulePost with default true; any second byte other than 1 gives false. The
// type byte is not checked against the enum, so a list may hold values that
// UpdateMechanismTypeToString shows as "<invalid>".
bool CTyxoUefiFlashInfo::MechanismsGet(const char* pszSignature, uint16_t usTag,
                                       std::vector<E_UPDATE_MECHANISM_TYPE>& types, std::vector<bool>& defaults)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, pszSignature, "Enter", "", "%s", "");
    // Both lists are emptied together, so old entries cannot shift one against the other.
    types.clear();
    defaults.clear();
    auto range = m.equal_range(usTag);
    for (auto it = range.first; it != range.second; ++it) {
        // Both bytes are needed. A shorter record is left out of both lists, and if no other is
        // left the result is false.
        if (it->second->ulDataLength < 2)
            continue;
        types.push_back(static_cast<E_UPDATE_MECHANISM_TYPE>(DataOf(it->second)[0]));
        defaults.push_back(DataOf(it->second)[1] == 1);
    }
    const bool fRet = !types.empty();
    if (!fRet)
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "", "No update mechanism type info found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, pszSignature, "Leave", "", "ret=%s UpdateMechanismType.size()=%d", Bool2Str(fRet),
                 static_cast<int>(types.size()));
    return fRet;
}

bool CTyxoUefiFlashInfo::SupportedFlashUpdateMechanismGet(std::vector<E_UPDATE_MECHANISM_TYPE>& types,
                                                          std::vector<bool>& defaults)
{
    return MechanismsGet(__PRETTY_FUNCTION__, CFlashInfoTags::eSupportedFlashUpdateMechanism, types, defaults);
}

bool CTyxoUefiFlashInfo::SupportedRestoreSystemConfigurationDataMechanismGet(
    std::vector<E_UPDATE_MECHANISM_TYPE>& types, std::vector<bool>& defaults)
{
    return MechanismsGet(__PRETTY_FUNCTION__, CFlashInfoTags::eSupportedRestoreConfigurationDataMechanism, types,
                         defaults);
}

// Answers for a single mechanism, without building lists. The return value says only that the tag
// has some usable record; whether the mechanism is there is in fSupported. With records {1, 0} and
// {2, 1}, asking for eCapsulePost sets both flags, while asking for eCapsuleOnDisk leaves both
// false and still returns true.
bool CTyxoUefiFlashInfo::CheckForFlashUpdateOrConfigurationRestoreMechanism(
    bool fFlashUpdateNotConfigurationRestore, E_UPDATE_MECHANISM_TYPE eUpdateMechanismType, bool& fSupported,
    bool& fIsDefault)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "",
                 "fFlashUpdateNotConfigurationRestore=%s, eUpdateMechanismType=%s",
                 Bool2Str(fFlashUpdateNotConfigurationRestore), UpdateMechanismTypeToString(eUpdateMechanismType));
    const uint16_t usTag = fFlashUpdateNotConfigurationRestore ? CFlashInfoTags::eSupportedFlashUpdateMechanism
                                                               : CFlashInfoTags::eSupportedRestoreConfigurationDataMechanism;
    fSupported = fIsDefault = false;
    bool fAny = false;
    auto range = m.equal_range(usTag);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->ulDataLength < 2)
            continue;
        fAny = true;
        // The first matching record decides, so a later duplicate with another default byte
        // changes nothing.
        if (!fSupported && DataOf(it->second)[0] == eUpdateMechanismType) {
            fSupported = true;
            fIsDefault = DataOf(it->second)[1] == 1;
        }
    }
    if (!fAny)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "No update mechanism type info found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, eUpdateMechanismType=%s, fSupported=%s, fIsDefault=%s", Bool2Str(fAny),
                 UpdateMechanismTypeToString(eUpdateMechanismType), Bool2Str(fSupported), Bool2Str(fIsDefault));
    return fAny;
}

// The mere presence of the record is the indicator: its data is not read and may be empty. A
// missing record is a valid answer, not a failure, so the result is true either way.
bool CTyxoUefiFlashInfo::SecureFlashIndicatorGet(bool& fSecureFlash)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    fSecureFlash = m.find(CFlashInfoTags::eSecureFlashIndicator) != m.end();
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=true, fSecureFlash=%s",
                 Bool2Str(fSecureFlash));
    return true;
}

// Reads four 16-bit codes and then as many time stamps as the data holds. The stamps are added to
// the caller's list without clearing it. Once the codes are read the result is true, even with no
// stamp or a bad one.
bool CTyxoUefiFlashInfo::LastCapsuleFlashUpdateOrRestoreScdStatusGet(uint16_t& usStatus, uint16_t& usErrorCode,
                                                                     uint16_t& usTyxoErrorCode,
                                                                     uint16_t& usTyxoProgressCode,
                                                                     std::vector<long>& timeStamps)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    usStatus = usErrorCode = usTyxoErrorCode = usTyxoProgressCode = 0;
    const uint32_t ulValues = 4 * sizeof(uint16_t);
    P_FLASH_INFO p = Find(CFlashInfoTags::eLastCapsuleFlashUpdateOrRestoreScdStatus, ulValues);
    if (p == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                     "CFlashInfoTags::eLastCapsuleFlashUpdateStatus was not found");
        g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=false");
        return false;
    }
    const uint8_t* pData = DataOf(p);
    usStatus = ReadAt<uint16_t>(pData);
    usErrorCode = ReadAt<uint16_t>(pData + 2);
    usTyxoErrorCode = ReadAt<uint16_t>(pData + 4);
    usTyxoProgressCode = ReadAt<uint16_t>(pData + 6);

    CString csStamps;
    const size_t nBefore = timeStamps.size();
    // The stamps start behind the 8 bytes of codes and take 16 bytes each. A data length of 40
    // gives two stamps, 39 gives one, and bytes too few for a whole stamp are ignored.
    for (uint32_t i = 0; p->ulDataLength >= ulValues + sizeof(EFI_TIME) * (i + 1); ++i) {
        const EFI_TIME t = ReadAt<EFI_TIME>(pData + ulValues + sizeof(EFI_TIME) * i);
        CString csBad;
        // Every field is tested before conversion, since mktime would quietly turn an impossible
        // date into another one. All the faults of a stamp are gathered for one trace line.
        if (t.Year < 2000 || t.Year > 2098)
            csBad += "invalid year, ";
        if (t.Month == 0 || t.Month > 12)
            csBad += "invalid Month, ";
        if (t.Day == 0 || t.Day > 31)
            csBad += "invalid Day, ";
        if (t.Hour > 23)
            csBad += "invalid Hour, ";
        if (t.Minute > 59)
            csBad += "invalid Minute, ";
        if (t.Second > 59)
            csBad += "invalid Second, ";
        // Offsets are minutes, up to a day either way. The "unspecified" marker lies outside that
        // range and so needs its own exception.
        if ((t.TimeZone < -1440 || t.TimeZone > 1440) && t.TimeZone != EFI_UNSPECIFIED_TIMEZONE)
            csBad += "invalid TimeZone";
        if (!csBad.IsEmpty()) {
            g_trc.OutTVBin2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "LastCapsuleFlashUpdateStatus", p,
                            static_cast<int>(sizeof(FLASH_INFO_HEAD) + p->ulDataLength), 16, 8, false);
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "invalid time stamp", "idx=%d, %s",
                         static_cast<int>(i), static_cast<const char*>(csBad));
            // The first bad stamp ends the list, and those before it are kept. Stamps behind it
            // are not looked at, even if they would be valid.
            break;
        }
        time_t now = time(nullptr);
        struct tm tmStamp;
        memset(&tmStamp, 0, sizeof(tmStamp));
        localtime_s(&tmStamp, &now);
        // Year 2024 and month 3 become 124 and 2, the way struct tm counts them. mktime below
        // takes the fields as local time.
        tmStamp.tm_year = t.Year - 1900;
        tmStamp.tm_mon = t.Month - 1;
        tmStamp.tm_mday = t.Day;
        tmStamp.tm_hour = t.Hour;
        tmStamp.tm_min = t.Minute;
        tmStamp.tm_sec = t.Second;
        char szText[50] = "n.a.";
        strftime(szText, sizeof(szText), "%Y-%m-%d %H:%M:%S", &tmStamp);
        timeStamps.push_back(static_cast<long>(mktime(&tmStamp)));
        if (!csStamps.IsEmpty())
            csStamps += ", ";
        csStamps += szText;
    }
    if (timeStamps.size() == nBefore && timeStamps.empty())
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "No timestamps found!!!",
                     "sizeof(LAST_CAPSULE_FLASH_UPDATE_STATUS)=%d, sizeof(EFI_TIME)=%d, ulDataLength=%d",
                     static_cast<int>(sizeof(LAST_CAPSULE_FLASH_UPDATE_STATUS)), static_cast<int>(sizeof(EFI_TIME)),
                     static_cast<int>(p->ulDataLength));
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s usStatus=0x%4.4x, usErrorCode=0x%4.4x, usTyxoErrorCode=0x%4.4x, usTyxoProgressCode=0x%4.4x, "
                 "TimeStamps=%s",
                 "true", usStatus, usErrorCode, usTyxoErrorCode, usTyxoProgressCode,
                 static_cast<const char*>(csStamps));
    return true;
}

// The data is a plain array of items: minimum, maximum, then the excluded versions. Excluded items
// are added to the caller's list without clearing it, and min and max keep their values when the
// record is missing or holds fewer than two items.
bool CTyxoUefiFlashInfo::BiosDependencyGet(EFI_BIOS_DEPENDENCY_ITEM_FFS& min, EFI_BIOS_DEPENDENCY_ITEM_FFS& max,
                                           std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS>& excluded)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    const uint32_t ulItem = sizeof(EFI_BIOS_DEPENDENCY_ITEM_FFS);
    P_FLASH_INFO p = Find(CFlashInfoTags::eInputBiosDependency, 2 * ulItem);
    if (p != nullptr) {
        const uint8_t* pData = DataOf(p);
        min = ReadAt<EFI_BIOS_DEPENDENCY_ITEM_FFS>(pData);
        max = ReadAt<EFI_BIOS_DEPENDENCY_ITEM_FFS>(pData + ulItem);
        // An item whose first byte is 0 ends the list, and so does the end of the data. The length
        // test must stay in front of the read of pData[at], or the loop would read behind the
        // record.
        for (uint32_t at = 2 * ulItem; at + ulItem <= p->ulDataLength && pData[at] != 0; at += ulItem)
            excluded.push_back(ReadAt<EFI_BIOS_DEPENDENCY_ITEM_FFS>(pData + at));
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, excluded.size()=%d",
                 Bool2Str(p != nullptr), static_cast<int>(excluded.size()));
    return p != nullptr;
}

// The output structure includes the record head, unlike those of the other tags. That is why the
// copy starts at p and not at DataOf(p), and why the head is taken off the minimum: 25 - 8 = 17
// data bytes. Without a record, policy stays untouched.
bool CTyxoUefiFlashInfo::ConfigurationDataPolicyGet(CONFIGURATION_DATA_POLICY& policy)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    P_FLASH_INFO p = Find(CFlashInfoTags::eConfigurationDataPolicy,
                          sizeof(CONFIGURATION_DATA_POLICY) - sizeof(FLASH_INFO_HEAD));
    if (p != nullptr)
        memcpy(&policy, p, sizeof(policy));
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, ucSaveConfigurationDataPolicy=%u",
                 Bool2Str(p != nullptr), p != nullptr ? policy.ucSaveConfigurationDataPolicy : 0);
    return p != nullptr;
}

// Only the value 1 allows a rollback; any other byte gives false. Without a record the caller's
// flag is left as it was, so the return value must be checked first.
bool CTyxoUefiFlashInfo::BiosRollbackPolicyGet(bool& fRollbackAllowed)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    P_FLASH_INFO p = Find(CFlashInfoTags::eBiosRollbackPolicy, 1);
    if (p != nullptr)
        fRollbackAllowed = DataOf(p)[0] == 1;
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, rollbackAllowed=%s",
                 Bool2Str(p != nullptr), Bool2Str(p != nullptr && fRollbackAllowed));
    return p != nullptr;
}

// Fills the three outputs from one record of at least 28 data bytes. They are not cleared on a
// miss, which is why the trace then prints 0 and an empty GUID text instead of the caller's
// values.
bool CTyxoUefiFlashInfo::FirmwareClassAndVersionGet(EFI_GUID& guid, uint32_t& ulFirmwareVersion,
                                                    uint32_t& ulCapsuleFlags)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    P_FLASH_INFO p = Find(CFlashInfoTags::eSystemFirmwareEsrtInformation, sizeof(SYSTEM_FIRMWARE_ESRT_INFO));
    CString csGuid;
    if (p != nullptr) {
        const SYSTEM_FIRMWARE_ESRT_INFO info = ReadAt<SYSTEM_FIRMWARE_ESRT_INFO>(DataOf(p));
        guid = info.FirmwareClass;
        ulFirmwareVersion = info.ulFirmwareVersion;
        ulCapsuleFlags = info.ulCapsuleFlags;
        CEfiGuid::Guid2Str(guid, csGuid);
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "eSystemFirmwareEsrtInformation not found");
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, GUID=%s, ulFirmwareVersion=0x%8.8lx",
                 Bool2Str(p != nullptr), static_cast<const char*>(csGuid),
                 static_cast<unsigned long>(p != nullptr ? ulFirmwareVersion : 0));
    return p != nullptr;
}

// Hands out the first data byte unchanged. On a miss ucValue is not written and the trace shows 0
// in its place.
bool CTyxoUefiFlashInfo::SupportOptimizedApplicationMemoryHandlingGet(uint8_t& ucValue)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    P_FLASH_INFO p = Find(CFlashInfoTags::eSupportOptimizedApplicationMemoryHandling, 1);
    if (p != nullptr)
        ucValue = DataOf(p)[0];
    else
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                     "eSupportOptimizedApplicationMemoryHandling not found");
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, value=%u", Bool2Str(p != nullptr),
                 p != nullptr ? ucValue : 0);
    return p != nullptr;
}

// Returns the text of csBoardIdPrefix itself, so a miss shows only in the trace: the string then
// keeps and returns whatever it held before. A caller that must notice a miss should pass in an
// empty string.
const char* CTyxoUefiFlashInfo::BoardIdPrefixGet(CString& csBoardIdPrefix)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    P_FLASH_INFO p = Find(CFlashInfoTags::eBoardIdPrefix, 0);
    if (p != nullptr) {
        const int nLength = static_cast<int>(p->ulDataLength);
        char* pszBuf = csBoardIdPrefix.GetBuffer(nLength);
        memcpy(pszBuf, DataOf(p), static_cast<size_t>(nLength));
        // The stored text may come without a closing zero. ReleaseBuffer is called without a
        // length here and by CString convention measures up to the first zero, so this byte has to
        // be set before it.
        pszBuf[nLength] = '\0';
        csBoardIdPrefix.ReleaseBuffer();
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "eBoardIdPrefix not found");
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "csBoardIdPrefix='%s'",
                 static_cast<const char*>(csBoardIdPrefix));
    return csBoardIdPrefix;
}

// Gives constant text, which must not be freed. Types are cast from a raw data byte and can lie
// outside the enum; those fall out of the switch to "<invalid>".
const char* CTyxoUefiFlashInfo::UpdateMechanismTypeToString(E_UPDATE_MECHANISM_TYPE eType)
{
    switch (eType) {
    case eReserved:
        return "eReserved";
    case eRuntime:
        return "eRuntime";
    case eCapsulePost:
        return "eCapsulePost";
    case eCapsuleOnDisk:
        return "eCapsuleOnDisk";
    case eNoSystemConfigurationDataOperationSupported:
        return "eNoSystemConfigurationDataOperationSupported";
    }
    return "<invalid>";
}

// Lists the names of the set bits: 0x05 gives "Logo, SystemData" and 0 gives an empty string. Bits
// above 4 are ignored. The old content of out is dropped, and the returned pointer is its text.
const char* CTyxoUefiFlashInfo::ConfigurationDataPolicyArea2Str(const CONFIGURATION_DATA_POLICY_AREA& area,
                                                                CString& out)
{
    // The index is the bit number, so the order must follow the CONFIGURATION_DATA_POLICY_AREA_
    // values. Each name carries its own separator, and the last one is trimmed at the end.
    static const char* const s_apszNames[] = {"Logo, ", "SetupSettings, ", "SystemData, ", "Password, ",
                                              "BootOrderVariables, "};
    out.Empty();
    for (int i = 0; i < 5; ++i)
        if (area & (1u << i))
            out += s_apszNames[i];
    out.TrimRight(", ");
    return out;
}
