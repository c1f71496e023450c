/*
 * Turns the fields of an OVK2 status word into fixed texts. Each public function cuts its field
 * out with a helper from the header; severity then indexes an array directly, while operation and
 * reason are searched in tables, as their codes have gaps. For 0xC6020000 the three functions give
 * "Error, ", "DoBiosUpdate, " and "internal".
 */
#include "Ovk2Status.h"

#include <cstddef>

namespace {

struct CodeText {
    uint32_t uCode;
    const char* pszText;
};

// Indexed by the severity value, so the order must stay that of E_OVK2_SEVERITY, 0 to 3.
const char* const s_aszSeverity[] = {"Success, ", "Info, ", "Warning, ", "Error, "};

const CodeText s_aOperations[] = {
    {OVK2_OP_INSTALL, "Install, "},
    {OVK2_OP_UNINSTALL, "Uninstall, "},
    {OVK2_OP_GET_MODULE_INFO, "GetModuleInfo, "},
    {OVK2_OP_SELECT_LANGUAGE, "SelectLanguage, "},
    {OVK2_OP_CHECK_BUP_INFO, "CheckBupInfo, "},
    {OVK2_OP_DO_BIOS_UPDATE, "DoBiosUpdate, "},
    {OVK2_OP_DO_BIOS_BACKUP, "DoBiosBackup, "},
    {OVK2_OP_DO_MICROCODE_UPDATE, "DoMicrocodeUpdate, "},
    // The host makes its own words for these four operations, so they need texts too.
    {OVK2_OP_GET_GENERIC_MODULE_INFO, "GetGenericModuleInfo, "},
    {OVK2_OP_DO_CONFIGURATION_BACKUP, "DoConfigurationBackup, "},
    {OVK2_OP_DO_CONFIGURATION_RESTORE, "DoConfigurationRestore, "},
    {OVK2_OP_DO_MAKE_COMBINED_ARCHIVE, "DoMakeCombinedArchive, "},
    {OVK2_OP_GENERIC, "Generic, "},
};

// These texts have no trailing comma, unlike the severity and operation texts, so a reason can end
// the joined line.
const CodeText s_aReasons[] = {
    {OVK2_RSN_INVALID_PARAMETERS, "invalid parameters"},
    {OVK2_RSN_INTERNAL, "internal"},
    {OVK2_RSN_MODULE_NOT_INSTALLED, "module not installed"},
    {OVK2_RSN_INSUFFICIENT_PRIVILEGES, "insufficient privileges"},
    {OVK2_RSN_INVALID_FILE, "invalid file"},
    {OVK2_RSN_INVALID_DIRECTORY, "invalid directory"},
    {OVK2_RSN_INVALID_PACKING_LIBRARY, "invalid packing library"},
    {OVK2_RSN_FILE_NOT_FOUND, "file not found"},
    {OVK2_RSN_DEVICE_ACCESS_DENIED, "device access denied"},
    {OVK2_RSN_UNSUPPORTED_OS, "unsupported operating system"},
    {OVK2_RSN_NOT_IMPLEMENTED, "not implemented"},
    {OVK2_RSN_FORBIDDEN_ROLLBACK, "forbidden rollback"},
    {OVK2_RSN_TXT_ENABLED, "txt enabled"},
    {OVK2_RSN_INVALID_PASSWORD, "invalid password"},
    {OVK2_RSN_NO_EFI_PARTITION, "no efi partition"},
    {OVK2_RSN_BOARD_NOT_SUPPORTED, "board not supported"},
    {OVK2_RSN_OS_NOT_SUPPORTED, "operating system not supported"},
    {OVK2_RSN_COULD_NOT_REMOVE_FILES, "could not remove files"},
    {OVK2_RSN_INSUFFICIENT_DISK_SPACE, "insufficient disk space"},
};

template <size_t N>
const char* Lookup(const CodeText (&aTable)[N], uint32_t uCode)
{
    for (const CodeText& item : aTable) {
        if (item.uCode == uCode) {
            return item.pszText;
        }
    }
    // A code without an entry, such as OVK2_OP_NONE, gets this text, so the result is not null.
    return "Unknown, ";
}

}  // namespace

// The shift by 30 leaves two bits, so the index stays within the four entries for any word.
const char* MscOvk2SeverityText(uint32_t dwCode) { return s_aszSeverity[MscOvk2Severity(dwCode)]; }

const char* MscOvk2OperationText(uint32_t dwCode) { return Lookup(s_aOperations, MscOvk2Operation(dwCode)); }

const char* MscOvk2ReasonText(uint32_t dwCode) { return Lookup(s_aReasons, MscOvk2Reason(dwCode)); }
