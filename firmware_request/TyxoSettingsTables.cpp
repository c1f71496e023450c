// Texts and the scan-code table of the settings API.
#include <cstddef>

#include "CCAcTyxo.h"
#include "TyxoCodeTables.h"

// Defined outside the unnamed namespaces, so it has external linkage and other translation units
// can share this one variable through an extern declaration.
uint32_t g_SettingsOutSize = 0;

namespace {

// The codes have gaps (0x0003 is followed by 0x0100), so the table is searched by value, not
// indexed. The bound of 82 equals the number of rows: a further row needs a larger bound to
// compile, while a larger bound without a row adds a zero-filled entry whose text is null.
const TYXO_CODE_TEXT s_TyxoErrorCodeText[82] = {
    {0x0000, "Undefined (dflt. init value)"},
    {0x0001, "Success"},
    {0x0002, "In progress – need SMI re-entrance"},
    {0x0003, "Function not implemented"},
    {0x0100, "BIOS Service Code not supported"},
    {0x0101, "Structure Version not supported"},
    {0x0102, "Allocated Buffer too small"},
    {0x0105, "Unexpected data in request buffer"},
    {0x0109, "Encoding scheme not supported"},
    {0x0112, "Not allowed in Recovery Mode."},
    {0x0200, "Other Driver already connected"},
    {0x0201, "Session ID invalid"},
    {0x0202, "No session pending"},
    {0x0300, "Password invalid"},
    {0x0301, "SmartCard protected"},
    {0x0302, "Kestrelon protected"},
    {0x0303, "Insufficent rights"},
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
    {0x0455, "Image checksum error"},
    {0x0456, "Device Write Protection error"},
    {0x0457, "Input buffer error"},
    {0x0458, "Invalid image type"},
    {0x0459, "File System Missmatch"},
    {0x045A, "Hardware Watchdog activ"},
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

// The array takes its size from the rows, so a new row needs no other change. DS_Status_T must be
// able to hold 0xDEADBEEF, because brace initialization rejects a constant that would be narrowed.
const struct {
    DS_Status_T status;
    const char* pszName;
} s_DsStatusNames[] = {
    {0x0001, "DS_StatusSuccess"},
    {0x0100, "DS_StatusBIOSServiceNotSupported"},
    {0x0101, "DS_StatusVersionNotSupported"},
    {0x0102, "DS_StatusBufferTooSmall"},
    {0x0103, "DS_StatusFunctionNotSupported"},
    {0x0104, "DS_StatusSetupItemIDUnknown"},
    {0x0105, "DS_StatusUnexpectedDataInRequestBuffer"},
    {0x0106, "DS_StatusChecksumUpdateFailed"},
    {0x0107, "DS_StatusItemReadonly"},
    {0x0108, "DS_StatusItemNotChangeable"},
    {0x0200, "DS_StatusBusy"},
    {0x0300, "DS_StatusPasswordInvalid"},
    {0x0301, "DS_StatusSmartcardProtected"},
    {0x0302, "DS_StatusKestrelonProtected"},
    {0x0303, "DS_StatusInsufficientRights"},
    {0x0304, "DS_StatusInterfaceBlocked"},
    {0x0305, "DS_StatusAssignSetupPasswordFirst"},
    {0x0400, "DS_StatusMediaAccessFailed"},
    {0x7FFF0000, "DS_StatusInternalError"},
    {0x7FFF0001, "DS_StatusTyxoDriverNotFound"},
    {0x7FFF0002, "DS_StatusHardwareNotSupportedByThisDLL"},
    {0x7FFF0003, "DS_StatusPasswordTooLong"},
    {0x7FFF0004, "DS_StatusIllegalCharacterInPassword"},
    {0x7FFF0005, "DS_StatusInvalidParameter"},
    {0x7FFF0006, "DS_StatusNotAPossibleSetting"},
    {0x7FFF0007, "DS_StatusHDDPasswordInvalid"},
    {0x7FFF0009, "DS_StatusHDDNrInvalid"},
    {0xDEADBEEF, "DS_StatusUndefined"},
};

}  // namespace

// Compares row by row and returns the text of the first match, so 0x0412 gives "Insufficient
// memory". A code in a gap, such as 0x0405, gets the fallback text, so the result is not null. The
// pointer refers to a string literal and must not be freed.
const char* CCAcTyxo::TyxoErrorCode2Str(uint16_t usCode)
{
    for (const TYXO_CODE_TEXT& row : s_TyxoErrorCodeText)
        if (row.usCode == usCode)
            return row.pszText;
    return "unknonwn error code";
}

// Compares the full status value without masking. The numbers overlap with those of
// TyxoErrorCode2Str but the texts differ: 0x0200 is "DS_StatusBusy" here and "Other Driver already
// connected" there. A value without a row, such as 0x7FFF0008, gives "<unknown>".
const char* CCAcTyxo::DS_Status2Str(DS_Status_T status)
{
    for (const auto& row : s_DsStatusNames)
        if (row.status == status)
            return row.pszName;
    return "<unknown>";
}

namespace {

// Set-1 make codes of a US keyboard; both characters of a key share the code.
const struct {
    // A zero here marks the last row and ends the search in Ascii2Scancode, so new characters must
    // go before that row.
    char c;
    uint8_t ucCode;
} s_Ascii2ScancodeTable[79] = {
    {'a', 0x1E}, {'A', 0x1E}, {'b', 0x30}, {'B', 0x30}, {'c', 0x2E}, {'C', 0x2E}, {'d', 0x20}, {'D', 0x20},
    {'e', 0x12}, {'E', 0x12}, {'f', 0x21}, {'F', 0x21}, {'g', 0x22}, {'G', 0x22}, {'h', 0x23}, {'H', 0x23},
    {'i', 0x17}, {'I', 0x17}, {'j', 0x24}, {'J', 0x24}, {'k', 0x25}, {'K', 0x25}, {'l', 0x26}, {'L', 0x26},
    {'m', 0x32}, {'M', 0x32}, {'n', 0x31}, {'N', 0x31}, {'o', 0x18}, {'O', 0x18}, {'p', 0x19}, {'P', 0x19},
    {'q', 0x10}, {'Q', 0x10}, {'r', 0x13}, {'R', 0x13}, {'s', 0x1F}, {'S', 0x1F}, {'t', 0x14}, {'T', 0x14},
    {'u', 0x16}, {'U', 0x16}, {'v', 0x2F}, {'V', 0x2F}, {'w', 0x11}, {'W', 0x11}, {'x', 0x2D}, {'X', 0x2D},
    {'y', 0x15}, {'Y', 0x15}, {'z', 0x2C}, {'Z', 0x2C}, {'`', 0x29}, {'~', 0x29}, {'1', 0x02}, {'!', 0x02},
    {'2', 0x03}, {'@', 0x03}, {'3', 0x04}, {'#', 0x04}, {'4', 0x05}, {'$', 0x05}, {'5', 0x06}, {'%', 0x06},
    {'6', 0x07}, {'^', 0x07}, {'7', 0x08}, {'&', 0x08}, {'8', 0x09}, {'*', 0x09}, {'9', 0x0A}, {'(', 0x0A},
    {'0', 0x0B}, {')', 0x0B}, {'-', 0x0C}, {'_', 0x0C}, {'=', 0x0D}, {'+', 0x0D}, {0, 0},
};

}  // namespace

// The cast of the output to char* is what selects the other overload; passing the uint8_t* on
// would resolve to this function again.
int CCAcTyxo::Ascii2Scancode(uint8_t* pucOut, char* pszText, uint32_t ulLength)
{
    return Ascii2Scancode(reinterpret_cast<char*>(pucOut), static_cast<const char*>(pszText), ulLength);
}

// Meant for two passes: with a null pszOut it only counts, and the result is the buffer size
// including the terminating zero. "Ab1" with length 3 gives 0x1E 0x30 0x02 0x00 and returns 4. A
// character without a row, such as a space, returns -1, so callers must test for a negative result
// before using it as a size.
int CCAcTyxo::Ascii2Scancode(char* pszOut, const char* pszText, uint32_t ulLength)
{
    // Zero length counts as a valid empty result of one terminator. This differs from a null or
    // empty text with a nonzero length, which returns 0 below and writes nothing.
    if (ulLength == 0) {
        if (pszOut != nullptr)
            pszOut[0] = 0;
        return 1;
    }
    // The count is an int: a text of any length cannot wrap the size the caller allocates.
    int nCount = 0;
    // Stops at ulLength or at the terminator, whichever comes first. The index is tested before
    // the character is read, so the text needs no terminator within ulLength. A null text behaves
    // like an empty one.
    for (uint32_t i = 0; pszText != nullptr && i < ulLength && pszText[i] != 0; ++i) {
        size_t k = 0;
        // The loop condition above guarantees a nonzero character, so it cannot match the end row
        // by accident.
        while (s_Ascii2ScancodeTable[k].c != 0 && s_Ascii2ScancodeTable[k].c != pszText[i])
            ++k;
        // Codes already stored for earlier characters stay in the buffer, without a terminator.
        if (s_Ascii2ScancodeTable[k].c == 0)
            return -1;
        if (pszOut != nullptr)
            pszOut[nCount] = static_cast<char>(s_Ascii2ScancodeTable[k].ucCode);
        // Counts in the measuring pass too, so both passes return the same size.
        ++nCount;
    }
    if (nCount == 0)
        return 0;
    if (pszOut != nullptr)
        pszOut[nCount] = 0;
    return nCount + 1;
}

// Follows the same measure-then-fill scheme as Ascii2Scancode, but the result counts 16-bit units,
// not bytes: "abc" returns 4 and needs 8 bytes. Each char is widened on its own with no decoding,
// so 0x61 becomes 0x0061 and 0xE4 becomes 0xFFE4.
int CCAcTyxo::Ascii2Utf16(uint16_t* pusOut, const char* pszText)
{
    int nCount = 0;
    for (; pszText != nullptr && pszText[nCount] != 0; ++nCount)
        if (pusOut != nullptr)
            // Sign-extended as the firmware holds passwords set this way.
            pusOut[nCount] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(pszText[nCount])));
    // An empty or null text leaves the buffer untouched, so no terminator is written in that case.
    if (nCount == 0)
        return 0;
    if (pusOut != nullptr)
        pusOut[nCount] = 0;
    return nCount + 1;
}

// Reduces a policy to its lowest set bit: 0x000C gives 0x0004. No bit set gives 0.
uint16_t CCAcTyxo::MaskStoringPolicy(TYXO_SettingsAPI::StoringPolicy_T policy)
{
    // The counter must be wider than 16 bits: after 0x8000 it becomes 0x10000 and ends the loop,
    // whereas a uint16_t would wrap to 0 and loop forever.
    for (unsigned uBit = 1; uBit <= 0x8000; uBit <<= 1)
        if (policy & uBit)
            return static_cast<uint16_t>(uBit);
    return 0;
}

namespace TYXO_SettingsAPI {

// Version 2 is rejected although it lies between accepted ones, so this cannot be turned into a
// range check.
bool IsValidStructureVersion(uint16_t usVersion) { return usVersion == 1 || usVersion == 3 || usVersion == 4; }

bool isSetupItemValyeTypeValid(uint8_t ucType) { return ucType >= 1 && ucType <= 4; }

// Version 1 allows type 1 only: type 2 fails with version 1 but passes with version 3.
bool isSetupItemValyeTypeValidWithStructureVersion(uint8_t ucType, uint8_t ucVersion)
{
    return isSetupItemValyeTypeValid(ucType) && IsValidStructureVersion(ucVersion) && (ucVersion != 1 || ucType == 1);
}

// Passes 1 to 4 through and maps the rest to 0, a value that isSetupItemValyeTypeValid rejects.
uint16_t AdjustSetupItemValueType(E_WHICHDEFAULTS eWhich) { return eWhich >= 1 && eWhich <= 4 ? eWhich : 0; }

}  // namespace TYXO_SettingsAPI

// Reads through m_pDescr without a check, as do the two methods below, so a descriptor must be
// attached before the call.
const char* CTyxoBiosSetupItemDescr::Type2Str() const
{
    switch (m_pDescr->usType) {
    case 0:
        return "Undefined";
    case 1:
        return "Selection";
    case 2:
        return "Number";
    case 3:
        return "UTF16 string";
    default:
        return "<invalid>";
    }
}

const char* CTyxoBiosSetupItemDescr::ChangeActive2Str() const
{
    switch (m_pDescr->u16_ChangeActive) {
    case 0:
        return "Undefined (dflt. init value)";
    case 1:
        return "Immediately";
    case 2:
        // The literal is split because a hex escape has no length limit: an E directly after \x91
        // would be read as another hex digit.
        return "at \xC2\x91" "Exit BIOS Setup\xC2\x92 call";
    case 3:
        return "After Reboot";
    default:
        return "<invalid>";
    }
}

// usType decides how the ValidityArea union is read: as one 32-bit value for type 1, as a min/max
// pair for types 2 and 3. The returned pointer refers to the buffer of out, so it is usable only
// while out lives unchanged.
const char* CTyxoBiosSetupItemDescr::ValidityArea2Str(CString& out) const
{
    switch (m_pDescr->usType) {
    case 0:
        out = "Undefined";
        break;
    case 1:
        // The cast makes the argument match %lx, since variadic arguments are not converted to fit
        // the format.
        out.Format("Selection: 0x%8.8lx", static_cast<unsigned long>(m_pDescr->ValidityArea.ul));
        break;
    case 2:
        out.Format("Number: min=%u, max=%u", m_pDescr->ValidityArea.range.usMin, m_pDescr->ValidityArea.range.usMax);
        break;
    case 3:
        out.Format("String: min=%u, max=%u", m_pDescr->ValidityArea.range.usMin, m_pDescr->ValidityArea.range.usMax);
        break;
    default:
        out = "<invalid>";
        break;
    }
    return out;
}
