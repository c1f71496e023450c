// The parsers of firmware answers called directly on the input: the flash
// information records and every getter over them, the NVRAM variable list,
// device-path nodes, generic-item answers, the password rules of the firmware
// (expression and limits against a password) and the system texts.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CCTyxoSettingsGenericItem.h"
#include "CCTyxoSysInfo.h"
#include "CString.h"
#include "CTyxoNVRAMVar.h"
#include "CTyxoUefiFlashInfo.h"
#include "TyxoBootOrder.h"
#include "TyxoPassword.h"
#include "TyxoSysDataStruct.h"

namespace {

// Each getter runs on the one object that Scan filled, so a record Scan lets through but a getter
// misreads shows up here. Results are mostly dropped; a blob Scan refuses ends the round.
void FlashInfo(const uint8_t* data, size_t size)
{
    // The copy has exactly the input's length, so a read past its end leaves the heap block, where
    // a memory checker can report it.
    std::vector<uint8_t> blob(data, data + size);
    CTyxoUefiFlashInfo info;
    if (!info.Scan(blob.empty() ? nullptr : blob.data(), static_cast<uint32_t>(blob.size())))
        return;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    uint8_t uc = 0;
    bool f = false, g = false;
    time_t t = 0;
    info.FlashSizeGet(a);
    info.BoardIDGet(a);
    info.BoardVariantIDGet(a);
    info.BiosVendorCreatorGet(a);
    info.WriteProtectionGet(a);
    info.TxtProtectionStatusGet(uc);
    info.BiosBuiltDateTimeGet(a, b);
    info.BiosBuiltDateTimeGet(t);
    info.MicrocodePatchInfoGet(a, b, c, d);
    info.FeatureIDGet(a);
    info.ServiceReleaseIDGet(a);
    UEFI_BIOS_ID id;
    memset(&id, 0, sizeof id);
    info.BiosIDGet(&id);
    char name[64];
    info.BiosUpdateFileNameGet(name, sizeof name);
    info.MicrocodeFileNameGet(name, sizeof name);
    CString cs;
    info.BiosUpdateFileNameGet(cs);
    std::vector<E_UPDATE_MECHANISM_TYPE> types;
    std::vector<bool> defaults;
    // Both vectors are parallel, with one default flag per mechanism. Three types with two flags
    // would trap, which the fuzzer records as a crash.
    if (info.SupportedFlashUpdateMechanismGet(types, defaults) && types.size() != defaults.size())
        __builtin_trap();
    for (E_UPDATE_MECHANISM_TYPE e : types) {
        CTyxoUefiFlashInfo::UpdateMechanismTypeToString(e);
        info.CheckForFlashUpdateOrConfigurationRestoreMechanism(true, e, f, g);
    }
    // The vectors still hold whatever the flash-update getter put there, so this getter may also
    // meet outputs that are not empty.
    info.SupportedRestoreSystemConfigurationDataMechanismGet(types, defaults);
    info.SecureFlashIndicatorGet(f);
    uint16_t s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    std::vector<long> stamps;
    info.LastCapsuleFlashUpdateOrRestoreScdStatusGet(s1, s2, s3, s4, stamps);
    EFI_BIOS_DEPENDENCY_ITEM_FFS lo, hi;
    std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS> excluded;
    info.BiosDependencyGet(lo, hi, excluded);
    CONFIGURATION_DATA_POLICY policy;
    memset(&policy, 0, sizeof policy);
    info.ConfigurationDataPolicyGet(policy);
    info.BiosRollbackPolicyGet(f);
    EFI_GUID guid;
    info.FirmwareClassAndVersionGet(guid, a, b);
    info.SupportOptimizedApplicationMemoryHandlingGet(uc);
    info.BoardIdPrefixGet(cs);
}

void NvramList(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(data, data + size);
    CTyxoNVRAMVarList list(block.empty() ? nullptr : block.data(), block.size());
    if (!list.Valid())
        return;
    list.Trace(0);
    // Every variable's data is its own copy, as long as announced, and came from the block.
    uint64_t ullTotal = 0;
    // Volatile keeps the compiler from dropping the reads below, whose values nobody uses.
    volatile uint8_t sink = 0;
    for (const auto& v : list.Variables()) {
        const CTyxoNVRAMVar* p = v.second;
        ullTotal += p->VariableSize();
        // Touching the last byte is enough to expose a buffer shorter than announced. Size 0 has
        // no last byte, and size - 1 would wrap.
        if (p->VariableSize() != 0)
            sink = sink + p->VariableData()[p->VariableSize() - 1];
    }
    // Two variables of 60 bytes out of a 100-byte block give 120 and trap.
    if (ullTotal > block.size())
        __builtin_trap();
}

void DevicePath(const uint8_t* data, size_t size)
{
    // A walk over nodes as the boot-entry texts take them, each node's length from its head.
    size_t at = 0;
    // The cap of 64 nodes bounds the time one input can take.
    for (int i = 0; i < 64 && at < size; ++i) {
        CString cs;
        // Called before the length check below, so tails of one to three bytes reach it too.
        UEFITYPE::DevicePathNodeToString(data + at, size - at, cs);
        if (size - at < 4)
            break;
        const size_t n = data[at + 2] | static_cast<size_t>(data[at + 3]) << 8;
        // A length below the 4-byte head still advances by 4; with 0 the walk would stand still. A
        // length past the end is harmless, as the loop condition stops before size - at can wrap.
        at += n < 4 ? 4 : n;
    }
}

void GenericItem(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    CCTyxoSettingsGenericItem item;
    // The first byte sets the record name's length, 0 to 39, and the answer starts at the second.
    item.SetRecordName(std::string(data[0] % 40, 'G'));
    std::vector<unsigned char> resp(data + 1, data + size);
    if (item.ParseResponseBufferGet(resp) == 0) {
        std::vector<unsigned char> out;
        item.ReadData(out);
        item.GetDataLength();
        item.GetDataReadASR();
        item.GetDataWriteASR();
    }
    std::vector<unsigned char> set(data + 1, data + size);
    item.ParseResponseBufferSet(set);
}

// Layout: min, max (one byte each), encoding, expression length, expression units (two
// bytes each), then the password text.
void PasswordRules(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    CTyxoPasswordProperties props;
    props.ulMinPwdLength = data[0];
    props.ulMaxPwdLength = data[1];
    props.ulEncoding = static_cast<E_PASSWORD_ENCODING>(data[2] % 3);
    size_t nUnits = data[3];
    size_t at = 4;
    // Stops when the units are used up or fewer than two bytes remain, and leaves at on the
    // password. With data[3] = 5 and size 9 it takes the units at 4 and 6, and the byte at 8
    // becomes the password.
    for (; nUnits != 0 && at + 1 < size; --nUnits, at += 2)
        props.PasswordSupCharRegEx.push_back(static_cast<wchar_t>(data[at] | data[at + 1] << 8));
    CString cs;
    props.ToString(cs);
    props.ReplaceOrAppendPasswordRange();
    const std::string password(reinterpret_cast<const char*>(data + at), size - at);
    props.CheckNewPassword(password.c_str());
}

void SystemTexts(const uint8_t* data, size_t size)
{
    TYXO_SYS_N_PRODUCT_INFO info;
    memset(&info, 0, sizeof info);
    // Short input fills the front and leaves zeros behind it; longer input is cut to the record.
    memcpy(&info, data, size < sizeof info ? size : sizeof info);
    CString cs;
    TyxoSysAndProductInfo2Str(&info, cs);
    CCTyxoSysInfo::BiosNameMake(&info, cs);
    CCTyxoSysInfo::SystemNameMake(&info, cs);
}

}  // namespace

// The first byte modulo 6 picks the parser and the rest is its input, so 0x07 leads to NvramList.
// Reordering the cases or changing the divisor sends saved inputs to other parsers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
    case 0: FlashInfo(p, n); break;
    case 1: NvramList(p, n); break;
    case 2: DevicePath(p, n); break;
    case 3: GenericItem(p, n); break;
    case 4: PasswordRules(p, n); break;
    default: SystemTexts(p, n); break;
    }
    return 0;
}
