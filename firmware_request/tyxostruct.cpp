/*
 * Builds the fixed heads of firmware requests and turns setup-item bits and version numbers into
 * text. Each head builder clears the whole structure and then fills in category, function,
 * structure version and transaction handle, so fields it does not set go out as zero. The text
 * functions return either a literal or the buffer of the caller's CString, and they keep no state
 * of their own.
 */
#include "tyxostruct.h"

#include <cstring>

#include "TyxoCodes.h"

namespace TYXOENUM {

const char* ToString(const TYXO_BIOS_SETUP_STORING_POLICY& policy)
{
    // Tests run from the lowest bit up and the first match wins: 0x06 gives "AtExitBiosSetupCall",
    // and 0x10 alone falls through to "0".
    if (policy & 0x01)
        return "Immediately";
    if (policy & 0x02)
        return "AtExitBiosSetupCall";
    if (policy & 0x04)
        return "DuringNextBoot";
    if (policy & 0x08)
        return "DuringNextPowerCycle";
    return "0";
}

namespace {

// Shared by both property unions, which have the same bit layout. The result points into out, so
// it holds only while out lives unchanged. Example: 0x0012 has bits 1 and 4 set and gives
// "|Readonly|CanBeCleared".
const char* PropertiesText(uint16_t usBits, CString& out)
{
    static const char* const s_apszNames[] = {"|OtherSetupItemIDsAreDependent", "|Readonly", "|ShouldNotBeDisplayed",
                                              "|ShouldNotBeSelected", "|CanBeCleared", "|Reject_S4OS"};
    out.Empty();
    // The index is both bit number and table position, so the names must stay in bit order and the
    // bound must match their count. Bits 6 to 15 are ignored.
    for (int i = 0; i < 6; ++i)
        if (usBits & (1u << i))
            out += s_apszNames[i];
    if (out.IsEmpty())
        out = "0";
    return out;
}

}  // namespace

const char* ToString(TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES& properties, CString& out)
{
    return PropertiesText(properties.us, out);
}

const char* ToString(TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, CString& out)
{
    return PropertiesText(properties.us, out);
}

const char* ToString(const tagBiosVersion& version, CString& out)
{
    // The reserved byte counts too: 0.0.0 with a reserved byte of 1 is printed as "0.0.0", not
    // "<zero>".
    if (!version.ucMajor && !version.ucMinor && !version.ucRevision && !version.ucReserved)
        return "<zero>";
    out.Format("%u.%u.%u", version.ucMajor, version.ucMinor, version.ucRevision);
    return out;
}

}  // namespace TYXOENUM

void TyxoLegacyHead(tagTyxoRequest& head, uint16_t usCategory, uint16_t usFunction, uint32_t ulHandle)
{
    // Also leaves the length word at offset 30 at zero; this form takes no value for it.
    memset(&head, 0, sizeof(head));
    head.hdr.usServiceCategoryCode = usCategory;
    head.hdr.usServiceCode = usFunction;
    head.usStructureVersion = 1;
    head.ulTransactionHandle = ulHandle;
}

void TyxoUefiHead(tagTyxoRequestUefi& head, uint16_t usCategory, uint16_t usFunction, uint32_t ulHandle,
                  uint64_t ullDataSize)
{
    memset(&head, 0, sizeof(head));
    head.hdr.usServiceCategoryCode = usCategory;
    head.hdr.usServiceCode = usFunction;
    head.usStructureVersion = 1;
    head.ulTransactionHandle = ulHandle;
    head.ullRequestDataSize = ullDataSize;
}

void TyxoSettingsHead(tagTyxoHeaderSettingsAPI& head, uint16_t usFunction, uint16_t usSubfunction, uint16_t usVersion,
                      uint16_t usLengthWord, uint32_t ulHandle)
{
    memset(&head, 0, sizeof(head));
    head.hdr.usServiceCategoryCode = TYXOCODE::CATEGORY_SETTINGS_API;
    head.hdr.usServiceCode = usFunction;
    head.hdr.usSubfunction = usSubfunction;
    head.usAllocatedRequestBufferSize = usLengthWord;
    head.usStructureVersion = usVersion;
    head.ulTransactionHandle = ulHandle;
}

std::vector<uint8_t> TyxoSettingsRequest(size_t nSize, uint16_t usFunction, uint16_t usSubfunction, uint16_t usVersion,
                                         uint16_t usLengthWord, uint32_t ulHandle)
{
    std::vector<uint8_t> req(nSize, 0);
    tagTyxoHeaderSettingsAPI hdr;
    TyxoSettingsHead(hdr, usFunction, usSubfunction, usVersion, usLengthWord, ulHandle);
    // Copies 38 bytes without looking at nSize, so nSize must be at least that. With 48, bytes 38
    // to 47 stay zero for the caller to fill.
    memcpy(req.data(), &hdr, sizeof(hdr));
    return req;
}

void TyxoSystemLockHead(tagTyxoHeaderSystemLockAPI& head, uint16_t usFunction, uint32_t ulHandle)
{
    memset(&head, 0, sizeof(head));
    head.hdr.usServiceCategoryCode = TYXOCODE::CATEGORY_SYSTEM_LOCK;
    head.hdr.usServiceCode = usFunction;
    // The legacy head is used here because it has a sub-function word at offset 10, where the UEFI
    // head starts its 8-byte special command.
    head.hdr.usSubfunction = TYXOCODE::SUBFN_SYSTEM_LOCK;
    head.usStructureVersion = 1;
    head.ulTransactionHandle = ulHandle;
}

void TyxoNvramHead(tagTyxoHeaderNvramServices& head, uint16_t usFunction, uint16_t usVersion, uint32_t ulHandle,
                   uint64_t ullDataSize)
{
    memset(&head, 0, sizeof(head));
    head.hdr.usServiceCategoryCode = TYXOCODE::CATEGORY_NVRAM_SERVICES;
    head.hdr.usServiceCode = usFunction;
    head.hdr.usSubfunction = TYXOCODE::SUBFN_NVRAM;
    head.usStructureVersion = usVersion;
    head.ulTransactionHandle = ulHandle;
    head.ullRequestDataSize = ullDataSize;
}
