// libefivar's headers declare C functions without a linkage block of their own.
extern "C" {
#include <efivar/efivar.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "CEfiCapsuleFile.h"
#include "CZoltTrace.h"

namespace {

const char kSig[] = "CFirmwareEnvironmentVariable";
const uint32_t kAttributes = 7;  // non-volatile, boot-service and runtime access
// Bit 2, tested in OsIndicationsSupported and set in OsIndications.
const uint64_t kFileCapsuleDelivery = 4;

// Result of one read. A variable that exists with no content has fExists set and data empty, which
// callers treat differently from a missing one.
struct Variable {
    bool fExists = false;
    std::vector<uint8_t> data;
    uint32_t attributes = 0;
    int err = 0;
};

// errno of a failed read is in err (ENOENT: the variable does not exist).
bool Read(const char* name, Variable& v)
{
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t attributes = 0;
    // Cleared so that err cannot carry the errno of an earlier call.
    errno = 0;
    if (efi_get_variable(EFI_GLOBAL_GUID, name, &data, &size, &attributes) < 0) {
        v.err = errno;
        return false;
    }
    v.fExists = true;
    v.data.assign(data, data + size);
    v.attributes = attributes;
    // The library allocated this buffer and the vector now holds its own copy.
    free(data);
    return true;
}

// Reads a little-endian number of at most width bytes; width must not exceed 8. Missing high bytes
// count as 0, so the single byte 9 read with width 2 gives 9, and empty data gives 0.
uint64_t Value(const Variable& v, size_t width)
{
    uint64_t value = 0;
    memcpy(&value, v.data.data(), v.data.size() < width ? v.data.size() : width);
    return value;
}

}  // namespace

// Arms the firmware in two writes, first OsIndications and then BootNext, and returns true only
// when both succeeded. Failures before the first write return directly; those after it go through
// restore.
bool CFirmwareEnvironmentVariable::EnableCapsuleOnDisk()
{
    g_trc.OutTV2(4, kSig, "Enter", "", "%s", "");
    Variable supported;
    if (!Read("OsIndicationsSupported", supported)) {
        g_trc.OutTV2(1, kSig, "Internal",
                     supported.err == ENOENT ? "OsIndicationsSupported does not exist"
                                             : "efi_get_variable OsIndicationsSupported failed",
                     "errno=%d", supported.err);
        return false;
    }
    const uint64_t bits = Value(supported, 8);
    if (bits) {
        static const char* const s_names[] = {"BOOT_TO_FW_UI | ", "TIMESTAMP_REVOCATION | ",
                                              "FILE_CAPSULE_DELIVERY_SUPPORTED | ", "FMP_CAPSULE_SUPPORTED | ",
                                              "CAPSULE_RESULT_VAR_SUPPORTED | "};
        CString text;
        for (int i = 0; i < 5; ++i) {
            // The table index is the bit number: 0x4 yields only the third name. Each name brings
            // its own separator, so the text ends with one.
            if (bits & (1ull << i))
                text += s_names[i];
        }
        g_trc.OutTV2(4, kSig, "Internal", "OsIndicationsSupported", "%s", static_cast<const char*>(text));
    } else {
        g_trc.OutTV2(4, kSig, "Internal", "No OsIndicationsSupported", "%s", "");
    }
    if (!(bits & kFileCapsuleDelivery))
        g_trc.OutTV2(2, kSig, "Internal", "Firmware does not announce capsule delivery from disk; armed all the same",
                     "OsIndicationsSupported=0x%llx", static_cast<unsigned long long>(bits));

    // The other bits of OsIndications stay; a missing variable counts as 0.
    Variable before;
    // Only ENOENT may pass. After any other error the old value is unknown, and writing would lose
    // its bits.
    if (!Read("OsIndications", before) && before.err != ENOENT) {
        g_trc.OutTV2(1, kSig, "Internal", "efi_get_variable('OsIndications') failed", "errno=%d", before.err);
        return false;
    }
    // An old value of 0x41 becomes 0x45. The result is written as 8 bytes even if the old variable
    // was shorter.
    uint64_t indications = (before.fExists ? Value(before, 8) : 0) | kFileCapsuleDelivery;
    if (efi_set_variable(EFI_GLOBAL_GUID, "OsIndications", reinterpret_cast<uint8_t*>(&indications), 8, kAttributes,
                         0) < 0) {
        g_trc.OutTV2(1, kSig, "Internal", "efi_set_variable('OsIndications') failed", "errno=%d", errno);
        return false;
    }
    g_trc.OutTV2(4, kSig, "Internal", "efi_set_variable('OsIndications') succeeded", "%s", "");

    // Every later failure puts OsIndications back as it was.
    auto restore = [&before]() {
        // The saved bytes and attributes go back instead of a decoded number, so the old length
        // survives as well. A variable that did not exist is deleted again.
        if (before.fExists)
            efi_set_variable(EFI_GLOBAL_GUID, "OsIndications", before.data.data(), before.data.size(),
                             before.attributes, 0);
        else
            efi_del_variable(EFI_GLOBAL_GUID, "OsIndications");
        // The fixed false lets each caller leave with "return restore()". The results of the calls
        // above are not looked at.
        return false;
    };

    Variable current;
    if (!Read("BootCurrent", current)) {
        g_trc.OutTV2(1, kSig, "Internal", "efi_get_variable('BootCurrent') failed", "errno=%d", current.err);
        if (current.err == ENOENT)
            g_trc.OutTV2(1, kSig, "Internal", "BootCurrent does not exist", "%s", "");
        return restore();
    }
    // Empty data would decode as 0, which looks like a valid boot entry number.
    if (current.data.empty()) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed getting BootCurrent", "%s", "");
        return restore();
    }
    uint16_t bootCurrent = static_cast<uint16_t>(Value(current, 2));
    g_trc.OutTV2(4, kSig, "Internal", "Got BootCurrent", "BootCurrent=%u", bootCurrent);

    Variable next;
    if (!Read("BootNext", next)) {
        if (next.err != ENOENT) {
            g_trc.OutTV2(1, kSig, "Internal", "efi_get_variable('BootNext') failed", "errno=%d", next.err);
            return restore();
        }
        g_trc.OutTV2(4, kSig, "Internal", "OK, BootNext does not exist", "%s", "");
    }
    // A BootNext without content counts as not set. One with content belongs to somebody else and
    // is left untouched.
    if (next.fExists && !next.data.empty()) {
        g_trc.OutTV2(1, kSig, "Internal",
                     "Variable BootNext already set! Probably other application set next boot device. Exiting program",
                     "usBootNext=%u", static_cast<unsigned>(Value(next, 2)));
        return restore();
    }
    // The next boot is pointed at the entry that started this one. As this is the last write, a
    // failure here leaves only OsIndications to undo.
    if (efi_set_variable(EFI_GLOBAL_GUID, "BootNext", reinterpret_cast<uint8_t*>(&bootCurrent), 2, kAttributes, 0) <
        0) {
        g_trc.OutTV2(1, kSig, "Internal", "efi_set_variable('BootNext') failed", "errno=%d", errno);
        return restore();
    }
    g_trc.OutTV2(4, kSig, "Internal", "efi_set_variable('BootNext') succeeded", "%s", "");
    return true;
}

bool CFirmwareEnvironmentVariable::NextBootArmingGet(bool& fBootNext, uint16_t& usBootNext, bool& fCapsuleDelivery)
{
    // The outputs get their defaults before any read, so they are defined also when false is
    // returned.
    fBootNext = false;
    usBootNext = 0;
    fCapsuleDelivery = false;
    Variable next;
    Variable indications;
    // The pairs hold pointers, so the reads fill the two locals above. A missing variable is a
    // valid answer, "not armed"; another error makes the whole query fail.
    for (auto& entry : {std::make_pair("BootNext", &next), std::make_pair("OsIndications", &indications)}) {
        if (!Read(entry.first, *entry.second) && entry.second->err != ENOENT) {
            g_trc.OutTV2(1, kSig, "Internal", "efi_get_variable failed", "name='%s', errno=%d", entry.first,
                         entry.second->err);
            return false;
        }
    }
    fBootNext = next.fExists && !next.data.empty();
    if (fBootNext)
        usBootNext = static_cast<uint16_t>(Value(next, 2));
    // Only the delivery bit counts: an OsIndications of 0x41 reports false, 0x45 reports true.
    fCapsuleDelivery = indications.fExists && !indications.data.empty() &&
                       (Value(indications, 8) & kFileCapsuleDelivery) != 0;
    return true;
}

// Both output lists stay as the caller passed them.
bool CFirmwareEnvironmentVariable::GetBootOrder(std::vector<unsigned short>&, std::vector<CString>&)
{
    g_trc.OutTV2(3, kSig, "Enter", "NOT IMPLEMENTED YET", "%s", "");
    return false;
}
