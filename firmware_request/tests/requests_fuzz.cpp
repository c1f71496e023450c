// Request operations of the firmware client with the driver's answers taken
// from the input: the ioctl of the request device is answered here, so every
// operation runs through the one transaction engine and reads what "the
// firmware" wrote. Input: the operation, the session state, then one answer
// per request (length, form, bytes).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "CCAcTyxo.h"
#include "CCTyxoSettingsGenericItem.h"
#include "CFlashImageInfo.h"
#include "CSystemData.h"
#include "vahtyxo_ioctl.h"

namespace {

// Reads the fuzzer's input from front to back. Reads past the end give 0 and leave the position
// alone, so decoding needs no length checks. The bytes are borrowed from the fuzzer and valid for
// one run.
struct Stream {
    const uint8_t* p = nullptr;
    size_t n = 0;

    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint16_t Word()
    {
        // Separate statements fix the order of the two reads, which one expression would leave
        // open. The bytes 34 12 give 0x1234.
        const uint16_t lo = Byte();
        const uint16_t hi = Byte();
        return static_cast<uint16_t>(lo | hi << 8);
    }
    uint32_t Dword()
    {
        const uint32_t lo = Word();
        const uint32_t hi = Word();
        return lo | hi << 16;
    }
};

// Global because the ioctl replacement gets nothing but its normal arguments, yet must continue in
// the same input that the entry function began to read.
Stream g_in;
int g_fd = -1;
unsigned g_calls = 0;

// Answer forms (one byte before each answer).
enum : uint8_t {
    ANSWER_FAIL = 0x80,    // the ioctl fails (EIO)
    ANSWER_LENGTH = 0x40,  // the produced length is a word of the input, not what was written
    ANSWER_ECHO = 0x20,    // the answer starts as a copy of the request
};

// Plays the driver for one request. It takes a form byte and a 16-bit length from the input, then
// the answer's bytes, and for ANSWER_LENGTH four more bytes as the reported length. Like the real
// call it returns 0, or -1 with errno set.
int Answer(TYXO_EXECUTE* x)
{
    // A bounded number of answers per input: retries and fallbacks end.
    if (++g_calls > 16 || g_in.n == 0) {
        errno = EIO;
        return -1;
    }
    const uint8_t form = g_in.Byte();
    if (form & ANSWER_FAIL) {
        errno = EIO;
        return -1;
    }
    const uint16_t length = g_in.Word();
    // The structure carries addresses as 64-bit integers, hence the step through uintptr_t.
    uint8_t* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(x->ullResponse));
    const uint8_t* req = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(x->ullRequest));
    // Copies no more than the shorter of the two buffers. This comes before the input's bytes,
    // which then overwrite the start; a short answer so keeps a plausible request head or tail
    // behind it.
    if ((form & ANSWER_ECHO) && out != nullptr && req != nullptr)
        memcpy(out, req, x->ulRequestLength < x->ulResponseLength ? x->ulRequestLength : x->ulResponseLength);
    // The length is cut to the response buffer and then to the input left. With 512 asked for, a
    // buffer of 256 and 100 bytes left, 100 are written. Without these limits the harness itself
    // would overrun memory.
    uint32_t written = length;
    if (written > x->ulResponseLength)
        written = x->ulResponseLength;
    if (written > g_in.n)
        written = static_cast<uint32_t>(g_in.n);
    if (written != 0 && out != nullptr)
        memcpy(out, g_in.p, written);
    g_in.p += written;
    g_in.n -= written;
    // Read after the answer's bytes have been consumed. The value is not limited, so the client
    // may be told of more bytes than its buffer holds and has to check that itself.
    const uint32_t produced = (form & ANSWER_LENGTH) ? g_in.Dword() : written;
    if (x->ullProducedLength != 0)
        memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(x->ullProducedLength)), &produced, sizeof produced);
    return 0;
}

// A response buffer size of the session: small, usual, or larger. The probe
// that sets it in use refuses sizes above the answer limit (its own tests
// show that); here it stays under 1 MiB, so that each run is quick.
uint32_t BufferSize(Stream& in)
{
    // One byte selects the range, and the size then takes one, none, two or four more bytes. The
    // results are 0 to 255, 4096, 0 to 65535, or below 1 MiB.
    switch (in.Byte() % 4) {
    case 0: return in.Byte();
    case 1: return 0x1000;
    case 2: return in.Word();
    default: return in.Dword() % 0x100000u;
    }
}

}  // namespace

// The request device of this program; every other descriptor goes to the kernel.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    // The test for g_fd >= 0 matters before the first open and after a failed one, when a caller's
    // -1 would otherwise match.
    if (fd == g_fd && g_fd >= 0) {
        if (request == IOCTL_TYXO_EXECUTE)
            return Answer(static_cast<TYXO_EXECUTE*>(arg));
        // The same errno the kernel gives for a request that a device does not know.
        errno = ENOTTY;
        return -1;
    }
    // Goes straight to the system call; calling ioctl by name would come back into this function.
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

// Decodes the operation, the category, the buffer size and arg in that order. Some cases read one
// more byte, and the rest of the input feeds Answer. A change in this order gives saved inputs
// another meaning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_in.p = data;
    g_in.n = size;
    // Without the reset, the limit of 16 answers would carry over from run to run and an input
    // would not behave the same twice.
    g_calls = 0;
    const uint8_t op = g_in.Byte();
    const uint16_t categories[] = {0, 2, 3, 4, 7, 0x8000, 0x8001, 0x8203, 0x8207};
    const uint16_t usCategory = categories[g_in.Byte() % (sizeof categories / sizeof categories[0])];
    const uint32_t ulBuffer = BufferSize(g_in);
    const uint8_t arg = g_in.Byte();

    CCAcTyxo tyxo;
    // A real descriptor that can be opened and closed as usual; the ioctl replacement recognizes
    // it by its number.
    g_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    tyxo.m_fdTyxo = g_fd;
    // Session state is set directly, so operations can start inside a session without spending
    // input on the exchange that opens it.
    tyxo.m.usServiceCategory = usCategory;
    tyxo.m.ulResponseBufferSize = ulBuffer;
    tyxo.m.ulSettingsResponseBufferSize = ulBuffer;

    // The remainder runs from 0 to 23: 0 to 22 have their own case and 23 falls to default. A new
    // case needs a larger divisor as well.
    switch (op % 24) {
    case 0: {
        CFlashImageInfo info;
        tyxo.FlashImageInfoGet(info);
        break;
    }
    case 1: {
        uint8_t* p = nullptr;
        uint32_t n = 0;
        // Success with a size but no buffer breaks what callers rely on. The trap turns that into
        // a crash the fuzzer reports.
        if (tyxo.FlashImageInfoGetUefi(p, n) && p == nullptr && n != 0)
            __builtin_trap();
        // The buffer belongs to the caller. The pointer starts as null, so the delete is harmless
        // when the call gave nothing back.
        delete[] p;
        break;
    }
    case 2: {
        TYXO_SERVICE_API_INFORMATION info;
        memset(&info, 0, sizeof info);
        tyxo.CheckServiceAvailable(usCategory, info);
        uint32_t ul = 0;
        tyxo.CheckServiceAvailable(usCategory, ul);
        break;
    }
    case 3:
        if (arg & 1)
            tyxo.EnterUefi(usCategory, ulBuffer);
        else
            tyxo.Enter(usCategory, ulBuffer);
        // Exit runs whether or not the session was opened, so closing is also tried after a
        // refused entry.
        tyxo.Exit();
        break;
    case 4: {
        SETTINGS_API_INFO info;
        memset(&info, 0, sizeof info);
        tyxo.SettingsApiInfoGet(info);
        tyxo.SettingsApiVersionGet();
        break;
    }
    case 5: {
        TYXO_BIOS_SETUP_STORING_POLICY policy{};
        TYXO_BIOS_SETUP_ITEM_PROPERTIES props{};
        uint32_t ulCount = 0;
        TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY* p = nullptr;
        tyxo.GetBootOrder(static_cast<TYXO_BIOS_SETUP_BOOT_ORDER_TYPE>(arg % 4), policy, props, ulCount, p);
        delete[] p;
        break;
    }
    case 6: {
        TYXO_BIOS_SETUP_STORING_POLICY policy{};
        TYXO_BIOS_SETUP_ITEM_PROPERTIES props{};
        TYXO_BIOS_SETUP_DEVICE_PROPERTIES dev{};
        uint32_t ulMax = 0, ulCount = 0;
        TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP* p = nullptr;
        // 0 means success here, and just then are the entries walked, which checks that ulCount
        // matches what p really holds.
        if (tyxo.GetBootOrderXp(static_cast<TYXO_BIOS_SETUP_BOOT_ORDER_TYPE>(arg % 4), policy, props, ulMax, dev,
                                ulCount, p) == 0)
            CCAcTyxo::TrcOutBootDeviceEntriesXp(0, "fuzz", "xp", ulCount, p);
        delete[] p;
        break;
    }
    case 7: {
        TYXO_BIOS_SETUP_STORING_POLICY policy{};
        TYXO_BIOS_SETUP_ITEM_PROPERTIES props{};
        std::vector<uint32_t> ids;
        std::vector<uint16_t> prio, attr;
        // The three lists are parallel, with one index for an entry's id, priority and attributes,
        // so a success with unequal sizes is a failure.
        if (tyxo.UefiGetBootOrder(arg, policy, props, ids, prio, attr) == 0 &&
            (ids.size() != prio.size() || ids.size() != attr.size()))
            __builtin_trap();
        break;
    }
    case 8: {
        std::vector<uint16_t> desc(arg);
        // Buffer sizes from 0 upward are tried; an empty one is passed as a null pointer with
        // count 0. The sizes count elements, not bytes.
        std::vector<char> path(g_in.Byte());
        tyxo.UefiGetBootEntryInfo(0x1000, desc.empty() ? nullptr : desc.data(), static_cast<uint32_t>(desc.size()),
                                  path.empty() ? nullptr : path.data(), static_cast<uint32_t>(path.size()));
        break;
    }
    case 9: {
        std::vector<uint8_t> image(static_cast<size_t>(arg) * 16);
        uint32_t ulUsed = 0;
        // The image has 0 to 255 * 16 = 4080 bytes. On success the used size must stay within it,
        // or a caller would read past its own buffer.
        if (tyxo.GetNvramVariables(1, image.empty() ? nullptr : image.data(), static_cast<uint32_t>(image.size()),
                                   ulUsed, static_cast<uint16_t>(1 + arg % 2), nullptr, 0) == 0 &&
            ulUsed > image.size())
            __builtin_trap();
        break;
    }
    case 10: {
        CTyxoPasswordProperties props;
        TYXO_BIOS_SETUP_STORING_POLICY policy{};
        tyxo.GetPasswordPropertiesV3(props, policy);
        break;
    }
    case 11: {
        CSystemData list;
        tyxo.SystemDataInfoGet(list);
        break;
    }
    case 12: {
        SYSTEM_DATA_LOGO_HEADER header;
        memset(&header, 0, sizeof header);
        uint8_t* p = nullptr;
        size_t n = 0;
        tyxo.SystemDataLogoGet(header, p, n);
        delete[] p;
        break;
    }
    case 13: {
        std::vector<uint8_t> out;
        tyxo.QVSystemDataRead(0x100u + arg, out);
        break;
    }
    case 14: {
        TYXO_SYS_N_PRODUCT_INFO info;
        memset(&info, 0, sizeof info);
        // The text conversion runs on success alone, over fields whose bytes came from the input.
        if (tyxo.SystemAndProductInfoGet(&info)) {
            CString cs;
            CCAcTyxo::SystemAndProductInfo2Str(&info, cs);
        }
        break;
    }
    case 15: {
        TYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS resp;
        memset(&resp, 0, sizeof resp);
        CZeroWattIntervalsVector intervals;
        tyxo.GetZeroWattManageabilityIntervals(&resp, intervals);
        TYXO_ZEROWATT_DEVICE_INFO dev;
        memset(&dev, 0, sizeof dev);
        tyxo.GetZeroWattDeviceInfo(&dev);
        break;
    }
    case 16: {
        // Low and high bits of arg serve apart: 0x53 gives version 1 + 3 = 4 here and 5 for the
        // argument taken from arg >> 4.
        uint16_t usVersion = static_cast<uint16_t>(1 + arg % 4);
        TYXO_SettingsAPI::SetupItemDescriptor descr;
        std::vector<uint8_t> value, possible;
        tyxo.GetBIOSSetupItemEx(g_in.Byte(), usVersion, static_cast<uint8_t>(arg >> 4), descr, value, possible);
        break;
    }
    case 17: {
        CCTyxoSettingsGenericItem item;
        // Names of 0 to 39 characters, so the empty name is tried too.
        std::string name(arg % 40, 'N');
        item.SetRecordName(name);
        tyxo.GetBIOSSetupGenericItemV2(item);
        break;
    }
    case 18: {
        TYXO_SettingsAPI::StoringPolicy_T policy{};
        TYXO_SettingsAPI::SetupItemProperties_T props{};
        TYXO_SettingsAPI::PasswordEncoding_T encoding{};
        uint32_t ulMin = 0, ulMax = 0;
        // Three separate strings, each owned by the caller; they start as null because a failed
        // call may leave some of them unset.
        char* a = nullptr;
        char* b = nullptr;
        char* c = nullptr;
        tyxo.DS_GetPasswordPropertiesV3(arg, 0, &policy, &props, &ulMin, &ulMax, &encoding, &a, &b, &c);
        delete[] a;
        delete[] b;
        delete[] c;
        break;
    }
    case 19: {
        uint16_t usDefault = 0, usCurrent = 0;
        std::vector<uint16_t> possible;
        TYXO_BIOS_SETUP_ITEM_DESCR descr;
        memset(&descr, 0, sizeof descr);
        tyxo.GetBIOSSetupItemEnum(arg, 1, usDefault, usCurrent, possible, &descr);
        break;
    }
    case 20: {
        std::set<uint32_t> ids;
        tyxo.SystemDataEnumerate(CCAcTyxo::AccessKeyFind(0x100u + arg), ids);
        break;
    }
    case 21: {
        bool fContinue = false;
        uint16_t usCompletion = 0, usProgress = 0;
        // Bits 0, 1 and 2 of arg set the three flags independently, which reaches all eight
        // combinations.
        tyxo.FlashUpdateBlockUefi(arg & 1, arg & 2, arg & 4, fContinue, usCompletion, usProgress);
        break;
    }
    case 22: {
        uint8_t ucVersion = 0;
        bool fInstalled = false, fActivated = false;
        tyxo.GetSystemlockStatus(ucVersion, fInstalled, fActivated);
        break;
    }
    default: {
        // Size and the argument from arg & 7 both come from arg: 0x0A gives a 40-byte buffer and
        // 2. An arg of 0 gives a null buffer of size 0.
        std::vector<uint8_t> buf(static_cast<size_t>(arg) * 4);
        TYXO_BIOS_SETUP_ITEM_DESCR descr;
        memset(&descr, 0, sizeof descr);
        tyxo.GetBIOSSetupItem(g_in.Byte(), static_cast<uint8_t>(arg & 7), &descr, buf.empty() ? nullptr : buf.data(),
                              static_cast<uint32_t>(buf.size()));
        break;
    }
    }
    // The destructor closes the device.
    return 0;
}
