// Code tables of the firmware request interface and their lookups.
#include "TyxoCodeTables.h"

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "WinTypes.h"

// The array size is written out and must match the number of rows: an extra row fails to compile,
// while a missing one leaves a zero-filled entry. That matters here because no row has code 0, so
// such an entry would match it and return no text instead of the "not found" message. The tables
// below start with a row for 0, which would be found first.
const TYXO_CODE_TEXT g_ServiceCategory[14] = {
    {0x0001, "check service category"},
    {0x0002, "Settings API"},
    {0x0003, "Update BIOS ROM API"},
    {0x0004, "Smartcard SystemLock API Service"},
    {0x0005, "System Data Access API"},
    {0x0006, "TDS API"},
    {0x0007, "NVRAM Services"},
    {0x0008, "TYXO FLASH UPDATE API"},
    {0x8000, "system data access"},
    {0x8001, "miscellaneous functions"},
    {0x8203, "QLT UEFI BIOS PROM access"},
    {0x8205, "QLT UEFI System Data access"},
    {0x8207, "QLT ZERO WATT API"},
    {0x8208, "QLT UEFI System Monitoring"},
};

// Zero does not mean success; success is 1, here as in the error tables. A status field left at
// zero therefore reads as "Undefined".
const TYXO_CODE_TEXT g_StatusCode[5] = {
    {0x0000, "Undefined"},
    {0x0001, "Success"},
    {0x0002, "BIOS generated error"},
    {0x0003, "Hardware generated error"},
    {0x0004, "Service category not supported"},
};

// The same number can mean something else in another table: 0x0401 is missing media space here but
// "Address out of range" in g_UefiErrorCode, and 0x0103 is an unknown data type here but an
// unsupported subfunction in g_SettingsErrorCodeAndRet. Keep the tables apart and choose the
// lookup by the interface that produced the code. 0x0400 and 0x0600 share one text, so the text
// alone does not identify the code.
const TYXO_CODE_TEXT g_ErrorCode[41] = {
    {0x0000, "Undefined (dflt. init value)"},
    {0x0001, "Success"},
    {0x0100, "BIOS Service Code not supported"},
    {0x0101, "Structure Version not supported"},
    {0x0102, "Allocated Buffer too small"},
    {0x0103, "Data Type is unknown"},
    {0x0104, "Data ID is unknown"},
    {0x0105, "Unexpected Data in Request Buffer"},
    {0x0106, "Checksum(s) update failed"},
    {0x0107, "Specified Data is Readonly"},
    {0x0108, "Specified Data is not Writeable"},
    {0x0109, "Encoding not supported"},
    {0x010A, "Type not supported"},
    {0x010B, "Drive not available"},
    {0x010C, "Service blocked untill next Reboot"},
    {0x010D, "Service not allowed in manufacturing mode"},
    {0x010E, "Feature not supported"},
    {0x010F, "Version not supported"},
    {0x0110, "Item not found"},
    {0x0111, "Invalid item"},
    {0x0200, "Other Driver already connected"},
    {0x0201, "No session pending"},
    {0x0202, "Session ID invalid"},
    {0x0300, "Password invalid"},
    {0x0301, "SmartCard protected"},
    {0x0302, "Kestrelon protected"},
    {0x0303, "Assigned Setup rights insufficient"},
    {0x0304, "Interface blocked"},
    {0x0305, "Assign Setup/Supervisor password first"},
    {0x0306, "Media Write Protected"},
    {0x0400, "Conflict Media Access Access to the media conflicts with other program's access."},
    {0x0401, "Insufficient Media Space There is not enough space to store the specified data."},
    {0x0402, "Read Media Error"},
    {0x0403, "Write Media Error"},
    {0x0467, "Invalid special command bit field"},
    {0x0468, "Special comand not supported"},
    {0x0490, "ME downgrade rejected"},
    {0x05A8, "Data cannot be written to response buffer"},
    {0x0600, "Conflict Media Access Access to the media conflicts with other program's access."},
    {0x0601, "Variable Data Size Mismatch."},
    {0x0602, "Variable Attribute Mismatch"},
};

// Codes 2 and 5 both restart the machine, one warm and one by power cycle, so they should not be
// folded into a single reboot case. The codes run from 0 without a gap and equal their row index.
const TYXO_CODE_TEXT g_UefiActionCode[6] = {
    {0x0000, "Undefined"},
    {0x0001, "Continue normal, return to OS"},
    {0x0002, "Reboot system (Warm Reboot)"},
    {0x0003, "Shutdown system"},
    {0x0004, "Halt system"},
    {0x0005, "Reboot system (Power Cycle)"},
};

// The rows are not strictly sorted, as 0x0456 stands before 0x0455, so a binary search would need
// them reordered first. The text of 0x0002 contains a non-ASCII dash, so output that expects plain
// ASCII has to allow for it.
const TYXO_CODE_TEXT g_UefiErrorCode[79] = {
    {0x0000, "Undefined (dflt. init value)"},
    {0x0001, "Success"},
    {0x0002, "In progress – need SMI re-entrance"},
    {0x0003, "Function not implemented"},
    {0x0100, "BIOS Service Code not supported"},
    {0x0101, "Structure Version not supported"},
    {0x0102, "Allocated Buffer too small"},
    {0x0200, "Other Driver already connected"},
    {0x0201, "No session pending"},
    {0x0202, "Session ID invalid"},
    {0x0300, "Password invalid"},
    {0x0301, "SmartCard protected"},
    {0x0302, "Kestrelon protected"},
    {0x0303, "Assigned Setup rights insufficient"},
    {0x0304, "Interface blocked"},
    {0x0305, "Assign Setup/Supervisor password first"},
    {0x0306, "PROM write-protected"},
    {0x0400, "Flash archive error (buffer overflow)"},
    {0x0401, "Address out of range"},
    {0x0402, "Access not allowed"},
    {0x0403, "Flash programming error"},
    {0x0404, "Flash update error"},
    {0x0411, "Invalid parameters"},
    {0x0412, "Insufficient memory"},
    {0x0413, "Device read error"},
    {0x0414, "Device write error"},
    {0x0415, "Firmware volume error"},
    {0x0416, "Firmware volume size error"},
    {0x0417, "Control info error"},
    {0x0418, "File access error"},
    {0x0419, "Buffer read error"},
    {0x041A, "Invalid privilege level"},
    {0x041B, "Forbidden rollback"},
    {0x041C, "Forbidden input data combination"},
    {0x041D, "File system corrupted"},
    {0x041E, "QV Meta data corrupted"},
    {0x041F, "FV assignment error"},
    {0x0420, "Buffer write error"},
    {0x0421, "Decryption error"},
    {0x0422, "Security Id error"},
    {0x0423, "Board mismatch error"},
    {0x0424, "Dependency mismatch error"},
    {0x0425, "Feature mismatch error"},
    {0x0426, "Volume mismatch error"},
    {0x0427, "Firmware volume merge error"},
    {0x0428, "Firmware volume copy error"},
    {0x0429, "Copy data hole error"},
    {0x042A, "Invalid SCD hash error"},
    {0x042B, "Volume Info rule error"},
    {0x042C, "Feature dependency rule error"},
    {0x042D, "SCD policy violation"},
    {0x0450, "TXT protection error"},
    {0x0451, "Flash Descriptor rule error"},
    {0x0452, "FDSO Jumper required"},
    {0x0453, "Missing HW interface support"},
    {0x0454, "System Data rule error"},
    {0x0456, "Device Write Protection error"},
    {0x0455, "Image checksum error"},
    {0x0457, "Input buffer error"},
    {0x0458, "Invalid image type"},
    {0x0459, "File System Missmatch"},
    {0x045A, "Hardware Watchdog active"},
    {0x045B, "Dependency2 mismatch error"},
    {0x045C, "ME update error"},
    {0x045D, "Image Signature error"},
    {0x045E, "Forbidden Exchange mode files"},
    {0x045F, "Forbidden Data-Exchange files"},
    {0x0460, "EXE-Exchange security error"},
    {0x0461, "Forbidden QV Control files"},
    {0x0462, "General security error"},
    {0x0463, "CRC32 image checksum error"},
    {0x0464, "Reset pending error"},
    {0x0465, "Pending capsule error"},
    {0x0466, "Call GetInfo first error"},
    {0x0467, "Invalid special command bitfield"},
    {0x0468, "Special command not supported"},
    {0x0490, "ME downgrade rejected"},
    {0x0491, "ME internal error"},
    {0x0499, "Internal Tyxo Flash error"},
};

// Step names repeat under several codes: "ARCHIVE_CLONE_ENTER" stands for 0x6100, 0x7100 and
// 0x8400, and 0x8000 has it with a trailing space. A name therefore cannot be turned back into its
// code; log the number too where the difference matters. Some groups skip the hex digits A to F:
// 0x3009 is followed by 0x3010, so 0x300A has no row, whereas 0x750A exists.
const TYXO_CODE_TEXT g_UefiProgressCode[139] = {
    {0x0000, "Undefined"},
    {0x1001, "ENTER_VERIFY_INPUT_PARAM"},
    {0x1002, "ENTER_RND_NUMBER"},
    {0x2001, "EXIT_VERIFY_INPUT_PARAM"},
    {0x3000, "ARCHIVE_ENTER_FUNCTION"},
    {0x3001, "ARCHIVE_VERIFY_INPUT_PARAM"},
    {0x3002, "ARCHIVE_WRAP_RESPONSE_BUFFER"},
    {0x3004, "ARCHIVE_INIT_OBJECTS"},
    {0x3005, "ARCHIVE_READ_FLASH"},
    {0x3006, "ARCHIVE_PARSE_FV"},
    {0x3007, "ARCHIVE_PARSE_CONTROL_INFO"},
    {0x3008, "ARCHIVE_MERGE_FILES_10"},
    {0x3009, "ARCHIVE_MERGE_FILES_20"},
    {0x3010, "ARCHIVE_MERGE_FILES_30"},
    {0x3011, "ARCHIVE_MERGE_FILES_40"},
    {0x3012, "ARCHIVE_MERGE_FILES_50"},
    {0x4001, "INFO_VERIFY_INPUT_PARAM"},
    {0x4002, "INFO_WRAP_RESPONSE_BUFFER"},
    {0x4003, "INFO_CLONE_FLASH"},
    {0x4005, "INFO_READ_FLASH"},
    {0x4006, "INFO_PARSE_FV"},
    {0x4007, "INFO_FILL_RESPONSE_BUFFER"},
    {0x5000, "UPDATE_ENTER_FUNCTION"},
    {0x5001, "UPDATE_VERIFY_INPUT_PARAM"},
    {0x5002, "UPDATE_WRAP_RESPONSE_BUFFER"},
    {0x5003, "UPDATE_CLONE_FLASH"},
    {0x5004, "UPDATE_INIT_OBJECTS"},
    {0x5005, "UPDATE_DESCRIPTOR_TABLE"},
    {0x5006, "UPDATE_ENCRYPTED"},
    {0x5007, "UPDATE_FLASH_DESCRIPTOR"},
    {0x5008, "UPDATE_PARSE_FV"},
    {0x5009, "UPDATE_PARSE_INPUT_CONTROL_INFO"},
    {0x5010, "UPDATE_PARSE_FLASH_CONTROL_INFO"},
    {0x5011, "UPDATE_VERIFICATION"},
    {0x5012, "UPDATE_MERGE_FILES_10"},
    {0x5013, "UPDATE_MERGE_FILES_20"},
    {0x5014, "UPDATE_MERGE_FILES_30"},
    {0x5015, "UPDATE_MERGE_FILES_40"},
    {0x5016, "UPDATE_MERGE_FILES_50"},
    {0x5018, "UPDATE_MERGE_FILES_60"},
    {0x5017, "UPDATE_UPDATE_PHASE_10"},
    {0x6100, "ARCHIVE_CLONE_ENTER"},
    {0x6200, "ARCHIVE_MERGE_ENTER"},
    {0x6201, "ARCHIVE_MERGE_STEP1"},
    {0x6202, "ARCHIVE_MERGE_CREATE_FV_LIST"},
    {0x6203, "ARCHIVE_MERGE_IMPORT_CONTROL_INFO"},
    {0x6204, "ARCHIVE_MERGE_STEP2"},
    {0x6205, "ARCHIVE_MERGE_STEP3"},
    {0x6206, "ARCHIVE_MERGE_STEP4"},
    {0x6207, "ARCHIVE_MERGE_STEP5"},
    {0x6208, "ARCHIVE_MERGE_STEP6"},
    {0x6209, "ARCHIVE_MERGE_STEP7"},
    {0x6281, "ARCHIVE_MERGE_CREATE_FV_LIST_MEM_FAIL"},
    {0x6300, "ARCHIVE_EXECUTE_ENTER"},
    {0x6400, "ARCHIVE_CLEANUP_ENTER"},
    {0x6500, "UPDATE_CLONE_ENTER"},
    {0x6510, "UPDATE_CLONE_INVESTIGATE_INPUT"},
    {0x6511, "UPDATE_CLONE_IMPORT_QV"},
    {0x6512, "UPDATE_CLONE_SET_FV_TYPES"},
    {0x6520, "UPDATE_CLONE_BOOT_MODE"},
    {0x6530, "UPDATE_CLONE_BASIC_RULE"},
    {0x6540, "UPDATE_CLONE_SET_TABLE"},
    {0x6600, "UPDATE_MERGE_ENTER"},
    {0x6610, "UPDATE_MERGE_INVESTIGATE_CLONE"},
    {0x6620, "UPDATE_MERGE_VERIFY_RULES"},
    {0x6630, "UPDATE_MERGE_MERGE"},
    {0x6640, "UPDATE_MERGE_DO_FV"},
    {0x6641, "UPDATE_MERGE_FIND_FV"},
    {0x6642, "UPDATE_MERGE_CALL_FV"},
    {0x6650, "UPDATE_MERGE_CALL_HOLES"},
    {0x6700, "UPDATE_EXECUTE_ENTER"},
    {0x6800, "UPDATE_CLEANUP_ENTER"},
    {0x6900, "INFO_CLONE_ENTER"},
    {0x6902, "INFO_CLONE_BOOT_MODE"},
    {0x6A00, "INFO_GET_SIZE_ENTER"},
    {0x6B00, "INFO_GET_DATA_ENTER"},
    {0x6B01, "INFO_GET_DATA_INVESTIGATE_CLONE"},
    {0x6B03, "INFO_GET_DATA_COLLECT_DATA"},
    {0x6B05, "INFO_GET_DATA_DONE"},
    {0x7100, "ARCHIVE_CLONE_ENTER"},
    {0x7200, "ARCHIVE_MERGE_ENTER"},
    {0x7300, "ARCHIVE_EXECUTE_ENTER"},
    {0x7400, "ARCHIVE_CLEANUP_ENTER"},
    {0x7500, "UPDATE_CLONE_ENTER"},
    {0x7502, "UPDATE_CLONE_REGION_INFO"},
    {0x7504, "UPDATE_CLONE_GET_TABLE"},
    {0x7506, "UPDATE_CLONE_FDSO_IS_SET"},
    {0x7508, "UPDATE_CLONE_REGION_INFO2"},
    {0x750A, "UPDATE_CLONE_SET_TABLE"},
    {0x7600, "UPDATE_MERGE_ENTER"},
    {0x7700, "UPDATE_EXECUTE_ENTER"},
    {0x7800, "UPDATE_CLEANUP_ENTER"},
    {0x7900, "INFO_CLONE_ENTER"},
    {0x7A00, "INFO_GET_SIZE_ENTER"},
    {0x7B00, "INFO_GET_DATA_ENTER"},
    {0x8000, "ARCHIVE_CLONE_ENTER "},
    {0x8020, "ARCHIVE_MERGE_ENTER"},
    {0x8040, "ARCHIVE_EXECUTE_ENTER"},
    {0x8060, "ARCHIVE_CLEANUP_ENTER"},
    {0x8100, "UPDATE_CLONE_ENTER"},
    {0x8120, "UPDATE_MERGE_ENTER"},
    {0x8121, "UPDATE_MERGE_COPY"},
    {0x8140, "UPDATE_EXECUTE_ENTER"},
    {0x8141, "UPDATE_EXECUTE_SET_FLAGS"},
    {0x8142, "UPDATE_EXECUTE_SET_SPI"},
    {0x8143, "UPDATE_EXECUTE_HECI_UPDATE"},
    {0x8160, "UPDATE_CLEANUP_ENTER"},
    {0x8200, "INFO_CLONE_ENTER"},
    {0x8220, "INFO_GET_SIZE_ENTER"},
    {0x8240, "INFO_GET_DATA_ENTER"},
    {0x8400, "ARCHIVE_CLONE_ENTER"},
    {0x8420, "ARCHIVE_MERGE_ENTER"},
    {0x8440, "ARCHIVE_EXECUTE_ENTER"},
    {0x8460, "ARCHIVE_CLEANUP_ENTER"},
    {0x8500, "UPDATE_CLONE_ENTER"},
    {0x8520, "UPDATE_MERGE_ENTER"},
    {0x8521, "UPDATE_MERGE_COPY"},
    {0x8522, "UPDATE_MERGE_RESTORE"},
    {0x8523, "UPDATE_MERGE_CHECKSUM"},
    {0x8540, "UPDATE_EXECUTE_ENTER"},
    {0x8541, "UPDATE_EXECUTE_SET_FLAGS"},
    {0x8542, "UPDATE_EXECUTE_SET_SPI"},
    {0x8543, "UPDATE_EXECUTE_HW_UPDATE"},
    {0x8600, "UPDATE_CLEANUP_ENTER"},
    {0x8620, "INFO_CLONE_ENTER"},
    {0x8630, "INFO_GET_SIZE_ENTER"},
    {0x8640, "INFO_GET_DATA_ENTER"},
    {0x9000, "FV_HANDLER_ENTER_MERGE"},
    {0x9010, "FV_HANDLER_DO_PRESERVE"},
    {0x9011, "FV_HANDLER_CHECK_PRESERVE_FF"},
    {0x9020, "FV_HANDLER_DO_EXCHANGE"},
    {0x9021, "FV_HANDLER_CHECK_EXCHANGE_FF"},
    {0x9030, "FV_HANDLER_CHECK_FF_HANDLER"},
    {0x9040, "FV_HANDLER_CALL_FF_HANDLER"},
    {0x9050, "FV_HANDLER_CALL_FV_COPY"},
    {0x9100, "FV_HANDLER_ENTER_MERGE"},
    {0x9200, "FF_HANDLER_ENTER"},
    {0x9210, "FF_HANDLER_DO_PRESERVE"},
    {0x9220, "FF_HANDLER_DO_EXCHANGE"},
};

// The third column is what ErrorCode2Ret returns. Only 0x0001 maps to 0, so nonzero means failure,
// and even the initial value 0 maps to 1. Neighbouring codes often share a result: 0x0200 to
// 0x0202 give 5, 0x0300 to 0x0302 give 3. A code in g_ErrorCode is not covered here by itself:
// 0x0106 and 0x010D have texts there but no row here, and so take the default of 1.
const TYXO_CODE_TEXT_RET g_SettingsErrorCodeAndRet[29] = {
    {0x0000, "Undefined (dflt. init value)", 1},
    {0x0001, "Success", 0},
    {0x0100, "BIOS Service Code not supported", 1},
    {0x0101, "Structure Version not supported", 1},
    {0x0102, "Allocated Buffer too small", 1},
    {0x0103, "Subfunction not supported", 12},
    {0x0104, "Data ID is unknown", 12},
    {0x0105, "Unexpected Data in 'Request Buffer'", 1},
    {0x0107, "Specified Data is Readonly", 1},
    {0x0108, "Specified Data is not Writeable", 104},
    {0x0109, "Encoding scheme not supported", 104},
    {0x010A, "Type not supported", 1},
    {0x010B, "Drive not available", 1},
    {0x010C, "Service blocked untill next Reboot", 1},
    {0x0200, "Other Driver already connected", 5},
    {0x0201, "No session pending", 5},
    {0x0202, "Session ID invalid", 5},
    {0x0300, "Password invalid", 3},
    {0x0301, "SmartCard protected", 3},
    {0x0302, "Kestrelon protected", 3},
    {0x0303, "Assigned Setup rights insufficient", 1},
    {0x0304, "Interface blocked", 1},
    {0x0305, "Assign Setup/Supervisor password first", 1},
    {0x0306, "Media Write Protected", 1},
    {0x0400, "Conflict Media Access Access to the media conflicts with other program's access.", 1},
    {0x0401, "Insufficient Media Space There is not enough space to store the specified data.", 1},
    {0x0402, "Read Media Error", 1},
    {0x0403, "Write Media Error", 1},
    {0x0490, "ME downgrade rejected", 1},
};
namespace {

// Returns the matching row's text or the message built in pszMiss. Taking the array by reference
// lets N come from the table's type, so the loop follows the declared size and a bare pointer is
// not accepted. pszMissFormat must contain exactly one integer conversion, as usCode is the sole
// argument.
template <size_t N>
const char* Lookup(const TYXO_CODE_TEXT (&table)[N], uint16_t usCode, char* pszMiss, unsigned uMissSize,
                   const char* pszMissFormat)
{
    // A linear scan copes with unsorted rows; if a code were listed twice, the first row would
    // win.
    for (const TYXO_CODE_TEXT& row : table)
        if (row.usCode == usCode)
            return row.pszText;
    // A 16-bit code fills exactly four hex digits, so the longest message, such as "Category
    // 0x8209 not found", needs 26 bytes with its terminator, within the 64 that the callers
    // provide. A longer format must still fit uMissSize.
    sprintf_s(pszMiss, uMissSize, pszMissFormat, usCode);
    return pszMiss;
}

}  // namespace

const char* CCAcTyxo::ServiceCategory2Str(uint16_t usCode)
{
    // Static because the returned pointer must outlive the call. The next unknown category
    // overwrites the buffer, in whichever thread it occurs, so copy the text if it has to be kept;
    // two misses in one argument list would show the same message twice. A hit returns the table's
    // text and leaves the buffer alone.
    static char s_szMiss[64];
    return Lookup(g_ServiceCategory, usCode, s_szMiss, sizeof(s_szMiss), "Category 0x%4.4x not found");
}

const char* CCAcTyxo::StatusCode2Str(uint16_t usCode)
{
    // Each lookup has its own buffer, so an unknown status and an unknown error can appear in one
    // trace line without one replacing the other.
    static char s_szMiss[64];
    return Lookup(g_StatusCode, usCode, s_szMiss, sizeof(s_szMiss), "Code 0x%4.4x not found");
}

// 0x0202 gives "Session ID invalid", while 0x0404 has no row and gives "Code 0x0404 not found",
// although UefiErrorCode2Str has a text for it.
const char* CCAcTyxo::ErrorCode2Str(uint16_t usCode)
{
    static char s_szMiss[64];
    return Lookup(g_ErrorCode, usCode, s_szMiss, sizeof(s_szMiss), "Code 0x%4.4x not found");
}

// Agrees with ErrorCode2Str on codes such as 0x0100 but not on 0x0400 to 0x0403: 0x0402 is "Access
// not allowed" here and "Read Media Error" there.
const char* CCAcTyxo::UefiErrorCode2Str(uint16_t usCode)
{
    static char s_szMiss[64];
    return Lookup(g_UefiErrorCode, usCode, s_szMiss, sizeof(s_szMiss), "Code 0x%4.4x not found");
}

// The whole 16-bit code must match, with no fallback to its group: 0x6643 is reported as not
// found, not as a step near 0x6642.
const char* CCAcTyxo::UefiProgressCode2Str(uint16_t usCode)
{
    static char s_szMiss[64];
    return Lookup(g_UefiProgressCode, usCode, s_szMiss, sizeof(s_szMiss), "Code 0x%4.4x not found");
}

// Maps a settings error code to a return value: 0x0104 gives 12, while 0x010D has no row and gives
// 1 after a warning. Many listed codes also map to 1, so the result alone does not tell an unknown
// code from a known one; only the trace does, and it also preserves the original number.
uint16_t CCAcTyxo::ErrorCode2Ret(uint16_t usCode)
{
    for (const TYXO_CODE_TEXT_RET& row : g_SettingsErrorCodeAndRet)
        if (row.usCode == usCode)
            return row.usRet;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                 "Code 0x%4.4x not found, default to RET_GENERAL_ERROR_BIOS", usCode);
    return 1;
}

// Returns literals only, so the result stays valid for the life of the program, unlike a miss text
// from the table lookups. The fallback does not include the number, so a caller that needs it must
// print usCode itself.
const char* CCAcTyxo::Encoding2Str(uint16_t usCode)
{
    switch (usCode) {
    case 0:
        return "Undefined (dflt. Init value)";
    case 1:
        return "Scancode";
    case 2:
        return "UNICODE UTF16";
    default:
        return "<unknown>";
    }
}

const char* CCAcTyxo::BiosRomType2Str(uint16_t usCode)
{
    // The position in the array is the code, so names may be appended but not reordered or removed
    // from the middle.
    static const char* const s_apszNames[] = {
        "E_BIOS_ROM_INVALID",
        "E_BIOS_ROM_FLASH_IMAGE",
        "E_BIOS_ROM_MICRO_CODE_PATCHES",
        "E_BIOS_ROM_MICRO_CODE_CPUID_LIST",
        "E_BIOS_ROM_DES_ENCRYPTED_CONTENT",
    };
    // The bound is computed from the array, so an appended name needs no second edit. With five
    // names, 4 gives "E_BIOS_ROM_DES_ENCRYPTED_CONTENT" and 5 the fallback; usCode is unsigned, so
    // no lower check is needed.
    return usCode < sizeof(s_apszNames) / sizeof(s_apszNames[0]) ? s_apszNames[usCode] : "<unknown>";
}
