/*
 * Converts the enumeration values and location flags of the OVK2 records to their names and back.
 * The enumeration wrappers share two table searches: the holder template in the header asks its
 * derived class for the table and its length through NameTable, then passes both on. The location
 * flags are a set of bits, so they have their own writer and reader, whose two tables differ in
 * order and must be changed together.
 */
#include "Ovk2Types.h"

#include <cstring>

namespace {

const COvk2EnumName s_aOemSetting[] = {
    {OEM_SETTING_UNKNOWN, "OEM_SETTING_UNKNOWN"},
    {OEM_SETTING_DISABLED, "OEM_SETTING_DISABLED"},
    {OEM_SETTING_ENABLED, "OEM_SETTING_ENABLED"},
    {OEM_SETTING_NOT_RELEVANT, "OEM_SETTING_NOT_RELEVANT"},
};

// Names are compared exactly and travel in the records, so the spelling must stay as it is,
// CONSISTENCY_DEMAGED included.
const COvk2EnumName s_aConsistency[] = {
    {CONSISTENCY_UNKNOWN_OR_INVALID, "CONSISTENCY_UNKNOWN_OR_INVALID"},
    {CONSISTENCY_DEMAGED, "CONSISTENCY_DEMAGED"},
    {CONSISTENCY_INCOMPLETE_INVALID, "CONSISTENCY_INCOMPLETE_INVALID"},
    {CONSISTENCY_INCOMPLETE_VALID_BY_USER, "CONSISTENCY_INCOMPLETE_VALID_BY_USER"},
    {CONSISTENCY_INCOMPLETE_VALID, "CONSISTENCY_INCOMPLETE_VALID"},
    {CONSISTENCY_COMPLETE_VALID, "CONSISTENCY_COMPLETE_VALID"},
};

const COvk2EnumName s_aUsability[] = {
    {E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE, "E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE"},
    {E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED, "E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED"},
    {E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE, "E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE"},
    {USABILITY_INCOMPATIBLE_VERSION, "USABILITY_INCOMPATIBLE_VERSION"},
    {USABILITY_OBSOLETE_VERSION, "USABILITY_OBSOLETE_VERSION"},
    {USABILITY_OLDER_VERSION, "USABILITY_OLDER_VERSION"},
    {USABILITY_EQUAL_VERSION, "USABILITY_EQUAL_VERSION"},
    {USABILITY_NEWER_VERSION, "USABILITY_NEWER_VERSION"},
    {USABILITY_MAJOR_VERSION, "USABILITY_MAJOR_VERSION"},
};

const COvk2EnumName s_aPowerState[] = {
    {BUPINFO_POWER_INVALID, "BUPINFO_POWER_INVALID"},
    {BUPINFO_POWER_S0, "BUPINFO_POWER_S0"},
    {BUPINFO_POWER_S1, "BUPINFO_POWER_S1"},
    {BUPINFO_POWER_S2, "BUPINFO_POWER_S2"},
    {BUPINFO_POWER_S3, "BUPINFO_POWER_S3"},
    {BUPINFO_POWER_S4, "BUPINFO_POWER_S4"},
    {BUPINFO_POWER_S5, "BUPINFO_POWER_S5"},
    {BUPINFO_POWER_ALL, "BUPINFO_POWER_ALL"},
};

// Takes the array by reference, so the length follows the table and a bare pointer does not
// compile.
template <size_t N>
constexpr int Count(const COvk2EnumName (&)[N])
{
    return static_cast<int>(N);
}

struct NextFileName {
    uint32_t ulBit;
    const char* pszName;
};

// Writing order; the reader searches each name behind the previous one.
const NextFileName s_aNextFileWrite[] = {
    {UPD_NEXT_FILE_PREPARE_LOCALLY, "UPD_NEXT_FILE_PREPARE_LOCALLY"},
    {UPD_NEXT_FILE_NEWEST, "UPD_NEXT_FILE_NEWEST"},
    {UPD_NEXT_FILE_COMMON_BUP, "UPD_NEXT_FILE_COMMON_BUP"},
    {UPD_NEXT_FILE_CUR_DIR, "UPD_NEXT_FILE_CUR_DIR"},
    {UPD_NEXT_FILE_CUR_BUP, "UPD_NEXT_FILE_CUR_BUP"},
    {UPD_NEXT_FILE_IGNORE_CASE, "UPD_NEXT_FILE_IGNORE_CASE"},
};

// The order matters, because a hit moves the search start forward and a miss sets it back to the
// beginning. The second UPD_NEXT_FILE_CUR_DIR finds the same place again after a hit, or searches
// from the beginning after a miss. UPD_NEXT_FILE_INVALID adds no bit; its miss resets the start,
// so that UPD_NEXT_FILE_PREPARE_LOCALLY, which the writer puts first, is found even after
// UPD_NEXT_FILE_CUR_BUP, as for flags 0x11.
const NextFileName s_aNextFileRead[] = {
    {UPD_NEXT_FILE_NEWEST, "UPD_NEXT_FILE_NEWEST"},
    {UPD_NEXT_FILE_COMMON_BUP, "UPD_NEXT_FILE_COMMON_BUP"},
    {UPD_NEXT_FILE_CUR_DIR, "UPD_NEXT_FILE_CUR_DIR"},
    {UPD_NEXT_FILE_CUR_DIR, "UPD_NEXT_FILE_CUR_DIR"},
    {UPD_NEXT_FILE_CUR_BUP, "UPD_NEXT_FILE_CUR_BUP"},
    {UPD_NEXT_FILE_INVALID, "UPD_NEXT_FILE_INVALID"},
    {UPD_NEXT_FILE_PREPARE_LOCALLY, "UPD_NEXT_FILE_PREPARE_LOCALLY"},
    {UPD_NEXT_FILE_IGNORE_CASE, "UPD_NEXT_FILE_IGNORE_CASE"},
};

}  // namespace

const char* MscOvk2EnumToName(const COvk2EnumName* pTable, int nCount, int32_t iValue)
{
    for (int i = 0; i < nCount; ++i) {
        if (pTable[i].iValue == iValue) {
            return pTable[i].pszName;
        }
    }
    // This text is in none of the tables, so reading it back gives the wrapper's default and not
    // the original value.
    return "<unknown>";
}

int32_t MscOvk2EnumFromName(const COvk2EnumName* pTable, int nCount, const char* pszName, int32_t iDefault)
{
    // A null name is treated like an unknown one.
    if (pszName != nullptr) {
        for (int i = 0; i < nCount; ++i) {
            if (strcmp(pTable[i].pszName, pszName) == 0) {
                return pTable[i].iValue;
            }
        }
    }
    return iDefault;
}

const COvk2EnumName* COemSetting::NameTable(int& nCount)
{
    nCount = Count(s_aOemSetting);
    return s_aOemSetting;
}

const COvk2EnumName* CBupConsistency::NameTable(int& nCount)
{
    nCount = Count(s_aConsistency);
    return s_aConsistency;
}

// An unknown name becomes USABILITY_EQUAL_VERSION here, the default of this wrapper.
const COvk2EnumName* CBupUsability::NameTable(int& nCount)
{
    nCount = Count(s_aUsability);
    return s_aUsability;
}

const COvk2EnumName* CPowerState::NameTable(int& nCount)
{
    nCount = Count(s_aPowerState);
    return s_aPowerState;
}

const char* CNextFileLocation::ToString(unsigned int ulFlags, CString& csText)
{
    // Old content is dropped first; flags of 0 leave the text empty, and bits without a name are
    // left out.
    csText.Empty();
    for (const NextFileName& item : s_aNextFileWrite) {
        if ((ulFlags & item.ulBit) != 0) {
            if (!csText.IsEmpty()) {
                csText += " | ";
            }
            csText += item.pszName;
        }
    }
    // The result belongs to csText, so the caller must keep that string alive and unchanged while
    // using it.
    return csText;
}

unsigned int CNextFileLocation::FromStringRaw(const char* pszText)
{
    if (pszText == nullptr) {
        return UPD_NEXT_FILE_INVALID;
    }
    unsigned int ulFlags = UPD_NEXT_FILE_INVALID;
    const char* pszFrom = pszText;
    for (const NextFileName& item : s_aNextFileRead) {
        const char* pszFound = strstr(pszFrom, item.pszName);
        if (pszFound != nullptr) {
            ulFlags |= item.ulBit;
            // Points at the name found, not behind it, which lets a repeated table entry match the
            // same place.
            pszFrom = pszFound;
        } else {
            pszFrom = pszText;
        }
    }
    return ulFlags;
}
