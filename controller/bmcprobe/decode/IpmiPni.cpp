/*
 * Finds the modules, ports and port functions in a binary PNI image and prints them as a field
 * dump, a table, CSV rows or keyed report lines. An area's place follows from the recorded lengths
 * of those before it, so locating one is checked against the image end, passed around as top. Each
 * rendering first requires the 26-byte head, then drives a PniWalk through modules, ports and
 * functions, and asks pFunctionDetail() for the block that the function's technology calls for.
 * The version number selects field offsets and code tables. Several text methods return a static
 * buffer, so use or copy a result before calling the same method again.
 */
#include "IpmiPni.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <strings.h>

namespace {
// An 8-byte common header, an 8-byte internal use area, a 6-byte record header and a 4-byte common
// area add up to 26. The first module starts right behind them.
const unsigned kHeadSize = 26;
// The firmware version is the last module field read here: 32 bytes from byte 24 end at byte 56.
const unsigned kModuleSize = 56;
const unsigned kPortSize = 4;

enum Layout { kLayout10, kLayout11, kUnsupported };

// Any version above 10 is read with the version 11 layout, so 12 gives kLayout11, while 9 gives
// kUnsupported, for which the text methods that take a version answer with a placeholder.
Layout LayoutOf(unsigned char version)
{
    if (version == 10)
        return kLayout10;
    return version > 10 ? kLayout11 : kUnsupported;
}

// Lets const areas be measured; the cast is needed because RemainingSize() takes plain pointers,
// and it does not write through them.
unsigned Remaining(const void* p, void* top) { return PNI::RemainingSize(const_cast<void*>(p), top); }

// A fixed-width character field as a terminated text.
const char* Fixed(char* buffer, const unsigned char* p, unsigned width)
{
    // The buffer needs width + 1 bytes, as a field that fills its width has no zero of its own.
    // The result is the buffer itself, so two calls on one buffer within a single printf would
    // both show the later text.
    unsigned n = 0;
    while (n < width && p[n])
        ++n;
    memcpy(buffer, p, n);
    buffer[n] = 0;
    return buffer;
}

// The bytes that must be present before a technology's detail block is read. Names match
// regardless of case; an unlisted name such as "SAS" gives 0, so no detail bytes are demanded for
// it.
unsigned DetailSize(const char* technology)
{
    // Each size reaches the end of the last field read. NIC has 45 fixed bytes plus room for 15
    // IPv4 and 15 IPv6 addresses, 45 + 60 + 240 = 345, required even when fewer are in use; RoCe
    // has one byte more. FC ends with a 32-byte text at byte 64, giving 96.
    static const struct {
        const char* name;
        unsigned size;
    } kSizes[] = {{"NIC", 345}, {"FC", 96}, {"FCoE", 108}, {"iSCSI", 299}, {"IB", 48}, {"RoCe", 346}};
    for (const auto& s : kSizes)
        if (strcasecmp(technology, s.name) == 0)
            return s.size;
    return 0;
}

// The order must match kNames in TechOf(), which casts the array index to this type.
enum Tech { kNic, kFc, kFcoe, kIscsi, kIb, kRoce, kOther };

Tech TechOf(const char* technology)
{
    // The spellings must agree with those in sTechnologyType() and DetailSize(). A name missing
    // here becomes kOther, and its detail fields are not printed.
    static const char* const kNames[] = {"NIC", "FC", "FCoE", "iSCSI", "IB", "RoCe"};
    for (int i = 0; i < 6; ++i)
        if (strcasecmp(technology, kNames[i]) == 0)
            return static_cast<Tech>(i);
    return kOther;
}

// Serves modules, ports and functions alike. The "%*s" with an empty string produces indent
// spaces, so one format fits every nesting depth.
void AreaIdLines(const PNI_AREA_ID* a, int indent)
{
    printf("%*sid                   = 0x%02X\n", indent, "", a->Id());
    printf("%*senable               = %u\n", indent, "", a->Enable());
    printf("%*sendOfList            = %u\n", indent, "", a->EndOfList());
}

// A CSV field: one that holds a comma, a double quote, CR or LF stands in
// double quotes with its quotes doubled (RFC 4180), any other as it is.
std::string CsvField(const std::string& text)
{
    // For example, a"b becomes "a""b", while plain ab is returned unchanged.
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// One label/value line of the function specifics; the table and CSV differ in lead and spacing.
struct Sink {
    // Chooses between a CSV row and a table row for every line of this sink.
    bool csv;
    // True while the caller has already printed the cells to the left, so that the first line
    // continues that row. Later lines must supply the empty cells themselves.
    bool first;
    void Line(const char* label, const std::string& value)
    {
        if (csv) {
            // Nine commas skip the nine columns before PhysicalFunctionSpecifics. Label and value
            // form a single field, so a comma in the value puts quotes around the whole
            // "label=value".
            if (!first)
                printf(",,,,,,,,,");
            printf("%s\n", CsvField(std::string(label) + "=" + value).c_str());
        } else {
            if (!first)
                printf("  | |                    |               |       |         | |   | |         |");
            printf("%-20s = %s\n", label, value.c_str());
        }
        first = false;
    }
};

// The attribute makes the compiler check the arguments against the format, which it would not do
// for a plain variadic function.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...)
{
    // Longer results are cut to 399 characters. The longest field passed in, 255 characters and
    // two quotes, fits. The text is returned by value and so outlives the static buffers it was
    // built from.
    char buf[400];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return buf;
}

void Dashes(const char* lead)
{
    // Fills the line up to column 136, so rules with different leads end at the same place. The
    // lead keeps the columns to its left open.
    std::string s(lead);
    if (s.size() < 136)
        s.append(136 - s.size(), '-');
    printf("%s\n", s.c_str());
}

// The leads repeat the column widths of the header and row formats in DumpTable(); a changed width
// there must be changed here and in Sink::Line() too.
const char* const kRuler = "  ";
const char* const kPortLead = "  | |                    |               |       |         ";
const char* const kFunctionLead = "  | |                    |               |       |         | |   ";
const char* const kSpecificsLead = "  | |                    |               |       |         | |   | |         |";

// Common lines and detail of one function, for the table and the CSV.
void FunctionSpecifics(PNI_PORTFN_COMMON* f, unsigned char version, bool csv)
{
    // The caller has just printed the function's enable flag and technology, so the first line
    // goes on in that row. The caller must also have located f through the walk, which checks that
    // the common fields lie within the image.
    Sink s{csv, true};
    char text[260];
    s.Line("bootOptionId", Fmt("0x%02X", f->BootOptionId()));
    s.Line("bootOptionName", Fmt("\"%s\"", Fixed(text, f->B() + 4, 10)));
    s.Line("speed", Fmt("\"%.10s\"", f->sSpeed(version)));
    s.Line("vlanId", f->sVlanId(version));
    // Three single bytes follow one another from this offset: bandwidth, rate limit, and a byte
    // whose lowest bit is the remote deploy flag.
    unsigned at = PNI_PORTFN_COMMON::ByteOffset(version);
    s.Line("bandwidth", Fmt("%u %%", f->B()[at]));
    s.Line("rateLimit", Fmt("%u %%", f->B()[at + 1]));
    s.Line("enableRemoteDeploy", Fmt("%u", f->B()[at + 2] & 1));
    if (LayoutOf(version) == kLayout11) {
        s.Line("PCIVendorDeviceID", Fmt("0x%08lX", static_cast<unsigned long>(f->Dword(22))));
        s.Line("PCISegBusDevFct", Fmt("0x%08lX", static_cast<unsigned long>(f->Dword(26))));
        // The same limit as in Size(): a common area of 34 bytes or more has its last dword at
        // bytes 30 to 33, and Size() has then checked for 34 bytes. With a shorter one, these
        // bytes would belong to the detail.
        if (f->CommonAreaLen() >= 34)
            s.Line("PCISubVendorDeviceID", Fmt("0x%08lX", static_cast<unsigned long>(f->Dword(30))));
    }
    // This rule divides the common lines from the detail and is drawn even if no detail follows;
    // DumpTable() relies on that when it decides on its own rule.
    if (!csv)
        Dashes(kSpecificsLead);
}

// Returns false when the detail is not available.
bool DetailSpecifics(PNI_PORTFN_COMMON* f, unsigned char version, void* top, bool csv)
{
    // Null means that the function head or the full detail size does not fit before top; nothing
    // has been printed then.
    unsigned char* d = static_cast<unsigned char*>(f->pFunctionDetail(version, top));
    if (d == nullptr)
        return false;
    // FunctionSpecifics() has already used up the row's first line, so every detail line needs its
    // own lead.
    Sink s{csv, false};
    char text[260];
    Tech t = TechOf(f->sTechnologyType(version));
    auto oprom = [&](unsigned at) { s.Line("opromVersion", Fmt("\"%s\"", Fixed(text, d + at, 32))); };
    auto addresses = [&](const PNI_PORTFN_NIC* n, unsigned countAt, bool roce) {
        // The low four bits count IPv4 addresses and the high four bits IPv6 addresses: 0x21 means
        // one IPv4 and two IPv6. Neither count can exceed 15, the number that DetailSize()
        // reserves room for.
        unsigned n4 = d[countAt] & 0x0F, n6 = d[countAt] >> 4;
        for (unsigned i = 0; i < n4; ++i)
            s.Line(Fmt("ipv4Address[%u]", i).c_str(),
                   roce ? static_cast<const PNI_PORTFN_ROCE*>(n)->sIPv4Address(i) : n->sIPv4Address(i));
        for (unsigned i = 0; i < n6; ++i)
            s.Line(Fmt("ipv6Address[%u]", i).c_str(),
                   roce ? static_cast<const PNI_PORTFN_ROCE*>(n)->sIPv6Address(i) : n->sIPv6Address(i));
    };
    switch (t) {
    case kNic:
    case kRoce:
        s.Line("mfgMACAddr", PNI::sMAC(d));
        s.Line("activeMACAddr", PNI::sMAC(d + 6));
        oprom(12);
        // RoCe keeps its type in byte 45, directly behind the count byte, where a NIC detail
        // already has its first address.
        if (t == kRoce)
            s.Line("RoCeType", Fmt("%u", d[45]));
        addresses(reinterpret_cast<const PNI_PORTFN_NIC*>(d), 44, t == kRoce);
        break;
    case kFc:
    case kFcoe:
        s.Line("mfgWWNN", Fixed(text, d, 16));
        s.Line("mfgWWPN", Fixed(text, d + 16, 16));
        s.Line("activeWWNN", Fixed(text, d + 32, 16));
        s.Line("activeWWPN", Fixed(text, d + 48, 16));
        if (t == kFcoe) {
            s.Line("mfgMACAddr", PNI::sMAC(d + 64));
            s.Line("activeMACAddr", PNI::sMAC(d + 70));
            oprom(76);
        } else {
            oprom(64);
        }
        break;
    case kIscsi:
        s.Line("mfgMACAddr", PNI::sMAC(d));
        s.Line("activeMACAddr", PNI::sMAC(d + 6));
        s.Line("iSCSIInitiator", Fmt("\"%s\"", Fixed(text, d + 12, 255)));
        oprom(267);
        break;
    case kIb:
        s.Line("mfgGUID", PNI::sGUID(d));
        s.Line("activeGUID", PNI::sGUID(d + 8));
        oprom(16);
        break;
    // Reached for technologies with a DetailSize() of 0, for which pFunctionDetail() can still
    // return a pointer. No detail byte is read through it.
    case kOther: printf("\n"); break;
    }
    return true;
}
}  // namespace

// ---- navigation ----

unsigned PNI::RemainingSize(void* position, void* top)
{
    // A position at or behind top counts as no room. Subtracting anyway would turn a negative
    // distance into a huge unsigned number and let every later size test pass.
    if (position == nullptr || top == nullptr || position >= top)
        return 0;
    return static_cast<unsigned>(static_cast<unsigned char*>(top) - static_cast<unsigned char*>(position));
}

unsigned char OEM_PNI_MULTIRECORD_HEADER::RecordChecksum(void* top) const
{
    // The data begin behind the six header bytes. If the recorded length reaches beyond top,
    // nothing is summed and the result is 0.
    const unsigned char* data = B() + 6;
    if (Remaining(data, top) < RecordLength())
        return 0;
    unsigned char s = 0;
    for (unsigned i = 0; i < RecordLength(); ++i)
        s = static_cast<unsigned char>(s + data[i]);
    // The negated sum makes data and checksum add up to 0 modulo 256: bytes 0xF0 and 0x20 sum to
    // 0x10, so the checksum is 0xF0.
    return static_cast<unsigned char>(-s);
}

unsigned char OEM_PNI_MULTIRECORD_HEADER::HeaderChecksum() const
{
    unsigned char s = 0;
    // Five bytes only, because the sixth is the stored header checksum itself.
    for (unsigned i = 0; i < 5; ++i)
        s = static_cast<unsigned char>(s + B()[i]);
    return static_cast<unsigned char>(-s);
}

PNI_MODULE_AREA* PNI::pPniModuleArea(unsigned short index, unsigned short size)
{
    // An index equal to the module count is allowed and gives the position behind the last module.
    // That pointer marks an end and must not be read as a module. The port and function lookups
    // follow the same rule.
    if (size < kHeadSize || index > NumberOfModules())
        return nullptr;
    void* top = pTop(size);
    unsigned char version = Version();
    unsigned char* pos = const_cast<unsigned char*>(B()) + kHeadSize;
    for (unsigned k = 0;; ++k) {
        // The end position, where k equals the count, needs no room, since a complete image may
        // finish exactly there.
        if (k < NumberOfModules() && RemainingSize(pos, top) < kModuleSize)
            return nullptr;
        PNI_MODULE_AREA* m = reinterpret_cast<PNI_MODULE_AREA*>(pos);
        if (k == index)
            return m;
        // Asking for the port one past the last gives the end of this module, which is where the
        // next one starts. With two ports, the call passes over port 0 and its functions, then
        // port 1 and its functions. Every lookup starts again from the front.
        pos = reinterpret_cast<unsigned char*>(m->pPniPortArea(m->NumberOfPorts(), version, top));
        if (pos == nullptr)
            return nullptr;
    }
}

PNI_PORT_AREA* PNI_MODULE_AREA::pPniPortArea(unsigned short index, unsigned char version, void* top)
{
    // The room must be tested first, since recordLen is itself part of the module and may be read
    // only once the module is known to lie before top.
    unsigned left = Remaining(this, top);
    if (left < kModuleSize || RecordLen() > left || index > NumberOfPorts())
        return nullptr;
    // The recorded length, not kModuleSize, leads to the first port, so a module record longer
    // than the fields known here is stepped over correctly.
    unsigned char* pos = const_cast<unsigned char*>(B()) + RecordLen();
    for (unsigned k = 0;; ++k) {
        if (k < NumberOfPorts() && Remaining(pos, top) < kPortSize)
            return nullptr;
        PNI_PORT_AREA* p = reinterpret_cast<PNI_PORT_AREA*>(pos);
        if (k == index)
            return p;
        // A port ends where its last function ends, so the function one past the last is the start
        // of the next port.
        pos = reinterpret_cast<unsigned char*>(p->pPniPortFunction(p->NumberOfPortFunctions(), version, top));
        if (pos == nullptr)
            return nullptr;
    }
}

PNI_PORTFN_COMMON* PNI_PORT_AREA::pPniPortFunction(unsigned short index, unsigned char version, void* top)
{
    unsigned left = Remaining(this, top);
    if (left < kPortSize || RecordLen() > left || index > NumberOfPortFunctions())
        return nullptr;
    unsigned char* pos = const_cast<unsigned char*>(B()) + RecordLen();
    for (unsigned k = 0;; ++k) {
        PNI_PORTFN_COMMON* f = reinterpret_cast<PNI_PORTFN_COMMON*>(pos);
        unsigned rest = Remaining(pos, top);
        // With fewer than 14 bytes left, Size() returns 0xFFFF, which is always more than rest
        // here, so a cut-off function head fails this one test as well.
        if (k < NumberOfPortFunctions() && f->Size(version, top) > rest)
            return nullptr;
        if (k == index)
            return f;
        // TotalRecordLen() counts units of four bytes: 20 means 80 bytes. A function may end
        // exactly at top, but one that claims more gives null, as nothing behind it can be
        // located.
        if (rest < 14 || rest < f->TotalRecordLen() * 4u)
            return nullptr;
        pos += f->TotalRecordLen() * 4u;
    }
}

unsigned short PNI_PORTFN_COMMON::Size(unsigned char version, void* top) const
{
    // The 14 bytes reach up to the technology field and include the lengths read below. The value
    // 0xFFFF stands for "does not fit" and is compared by the callers, not used as a size.
    if (Remaining(this, top) < 14)
        return 0xFFFF;
    // The version 11 fields end at byte 30, or at byte 34 with the optional last dword. Otherwise
    // they are wider texts and end with the three bytes at 36 to 38, hence 39.
    if (LayoutOf(version) == kLayout11)
        return CommonAreaLen() > 33 ? 34 : 30;
    return 39;
}

// Offset of the bandwidth byte; rate limit and remote deploy flag are the next two. Versions below
// 10 share the version 10 offset, just as Size() gives them its 39 bytes.
unsigned PNI_PORTFN_COMMON::ByteOffset(unsigned char version) { return LayoutOf(version) == kLayout11 ? 19 : 36; }

void* PNI_PORTFN_COMMON::pFunctionDetail(unsigned char version, void* top)
{
    // Must come before the technology is read, because that field lies behind the 14 bytes that
    // Size() looks for first.
    unsigned left = Remaining(this, top);
    if (Size(version, top) > left)
        return nullptr;
    unsigned size = DetailSize(sTechnologyType(version));
    // The detail starts where the common area ends. An iSCSI function with a common area of 30
    // bytes thus needs 30 + 299 = 329 bytes before top.
    if (left < CommonAreaLen() + size)
        return nullptr;
    return const_cast<unsigned char*>(B()) + CommonAreaLen();
}

// ---- walk of the renderings ----

namespace {

// One walk over modules, ports and port functions in image order: each area is
// found from where the one before it ends, so every level is walked once. The
// areas located are those of the index functions (pPniModuleArea, pPniPortArea,
// pPniPortFunction). An area of length 0 (a module or port recordLen, a
// function's totalRecordLen) cannot be stepped over: it is still returned, the
// walk ends behind it, and Malformed() tells.
class PniWalk {
public:
    // With an image shorter than its head, m_pos is null and no area can be located. The
    // initializers follow the order in which the members are declared.
    PniWalk(PNI* pni, unsigned short size)
        : m_top(pni->pTop(size)), m_version(pni->Version()), m_wModules(pni->NumberOfModules()),
          m_pos(size < kHeadSize ? nullptr : const_cast<unsigned char*>(pni->B()) + kHeadSize), m_pStart(pni->B())
    {
    }

    // The next module, after walking what is left of the current one.
    PNI_MODULE_AREA* NextModule()
    {
        // Ports and functions that the caller did not ask for still have to be passed, since the
        // next module begins only behind them.
        while (NextPort() != nullptr)
            continue;
        if (m_wModule >= m_wModules)
            return nullptr;
        if (Remaining(m_pos, m_top) < kModuleSize)
            return End();
        m_pModule = reinterpret_cast<PNI_MODULE_AREA*>(m_pos);
        m_wPorts = m_pModule->NumberOfPorts();
        m_wPort = 0;
        // Clears the counts of the previous module's last port, so that NextFunction() returns
        // null until NextPort() has been called.
        m_wFunctions = m_wFunction = 0;
        ++m_wModule;
        const unsigned left = Remaining(m_pModule, m_top);
        // A recordLen beyond top does not withhold the module, whose 56 bytes were found present;
        // it only leaves the place of everything behind it unknown.
        m_pos = m_pModule->RecordLen() > left ? nullptr : m_pos + m_pModule->RecordLen();
        // Has to follow the count updates and the move of m_pos: Malformed() derives the module
        // number and the omitted parts from the counts and then clears m_pos.
        if (m_pModule->RecordLen() == 0)
            Malformed(kModuleLevel, m_pModule);
        return m_pModule;
    }

    // The next port of the current module, after walking what is left of the current port.
    PNI_PORT_AREA* NextPort()
    {
        // Lets a caller leave a port's functions early, as SCD() does with a break, and still find
        // the next port.
        while (NextFunction() != nullptr)
            continue;
        if (m_wPort >= m_wPorts)
            return nullptr;
        // Also catches the null m_pos left by an overlong or zero-length area, because Remaining()
        // gives 0 for null.
        if (Remaining(m_pos, m_top) < kPortSize)
            return End();
        PNI_PORT_AREA* port = reinterpret_cast<PNI_PORT_AREA*>(m_pos);
        m_wFunctions = port->NumberOfPortFunctions();
        m_wFunction = 0;
        ++m_wPort;
        m_pos = port->RecordLen() > Remaining(port, m_top) ? nullptr : m_pos + port->RecordLen();
        if (port->RecordLen() == 0)
            Malformed(kPortLevel, port);
        return port;
    }

    // The next function of the current port.
    PNI_PORTFN_COMMON* NextFunction()
    {
        if (m_wFunction >= m_wFunctions)
            return nullptr;
        PNI_PORTFN_COMMON* fn = reinterpret_cast<PNI_PORTFN_COMMON*>(m_pos);
        const unsigned rest = Remaining(m_pos, m_top);
        // The null test stands first so that Size() is not called through a null pointer. An
        // overlong or zero-length area before this one leads here.
        if (m_pos == nullptr || fn->Size(m_version, m_top) > rest)
            return End();
        ++m_wFunction;
        const unsigned length = fn->TotalRecordLen() * 4u;
        // The function itself is returned even if its recorded length passes top; the walk then
        // ends with the next step that needs a position.
        m_pos = rest < 14 || rest < length ? nullptr : m_pos + length;
        if (length == 0)
            Malformed(kFunctionLevel, fn);
        return fn;
    }

    // Tells of zero lengths alone; a walk that ran out of bytes leaves it false. The answer is
    // final once NextModule() has returned null.
    bool Malformed() const { return m_level != kNone; }

    // The note on an area of length 0, without a line end; empty when there was none.
    std::string Note() const
    {
        char sz[200];
        switch (m_level) {
        case kNone: return std::string();
        case kModuleLevel: snprintf(sz, sizeof(sz), "module %u", m_wAtModule); break;
        case kPortLevel: snprintf(sz, sizeof(sz), "port %u of module %u", m_wAtPort, m_wAtModule); break;
        case kFunctionLevel:
            snprintf(sz, sizeof(sz), "port function %u of port %u of module %u", m_wAtFunction, m_wAtPort, m_wAtModule);
            break;
        }
        char line[300];
        snprintf(line, sizeof(line), "PNI data malformed: %s (byte %u) has length 0%s", sz, m_uAtByte,
                 m_bLeftOut ? ", the inventory behind it is not shown" : "");
        return line;
    }

private:
    enum Level { kNone, kModuleLevel, kPortLevel, kFunctionLevel };

    // Nothing more can be located: every later call returns null.
    std::nullptr_t End()
    {
        // Setting each counter to its total makes the caller's loops finish at all three levels,
        // and keeps the draining loops in NextModule() and NextPort() from going on. The null
        // result converts to whichever area pointer the calling method returns.
        m_pos = nullptr;
        m_wModule = m_wModules;
        m_wPort = m_wPorts;
        m_wFunction = m_wFunctions;
        return nullptr;
    }

    // Records the first zero-length area. Staying at its position would present the same bytes
    // again as the next area, so the walk gives up the position instead.
    void Malformed(Level level, const void* area)
    {
        m_pos = nullptr;
        if (m_level != kNone)
            return;
        m_level = level;
        // The counters were already advanced past the current areas, so one less is the index from
        // 0. For a module the port and function numbers wrap to 65535, but Note() does not print
        // them at that level.
        m_wAtModule = static_cast<unsigned short>(m_wModule - 1);
        m_wAtPort = static_cast<unsigned short>(m_wPort - 1);
        m_wAtFunction = static_cast<unsigned short>(m_wFunction - 1);
        m_uAtByte = static_cast<unsigned>(static_cast<const unsigned char*>(area) - m_pStart);
        // Something is left out when the area has parts of its own or is not
        // the last at its level and every level above.
        const bool laterModule = m_wModule < m_wModules, laterPort = m_wPort < m_wPorts;
        // A zero-length module without ports that is the second of two leaves nothing out:
        // m_wModule is 2 and equals m_wModules. If it announces a port, or is the first of two,
        // something is missing.
        switch (level) {
        case kModuleLevel: m_bLeftOut = m_wPorts > 0 || laterModule; break;
        case kPortLevel: m_bLeftOut = m_wFunctions > 0 || laterPort || laterModule; break;
        default: m_bLeftOut = m_wFunction < m_wFunctions || laterPort || laterModule; break;
        }
    }

    void* m_top;
    unsigned char m_version;
    unsigned short m_wModules;
    unsigned char* m_pos;  // where the next area of the walk begins; null when none can be located
    const unsigned char* m_pStart;
    PNI_MODULE_AREA* m_pModule = nullptr;
    // Pairs of total and progress: a counter holds how many areas of its level have been handed
    // out, so it equals the index of the next one.
    unsigned short m_wModule = 0, m_wPorts = 0, m_wPort = 0, m_wFunctions = 0, m_wFunction = 0;
    Level m_level = kNone;
    // Kept apart from the counters above, because End() overwrites those before the note is
    // printed.
    unsigned short m_wAtModule = 0, m_wAtPort = 0, m_wAtFunction = 0;
    unsigned m_uAtByte = 0;
    bool m_bLeftOut = false;
};

// Call it after the walk has finished, since a zero length becomes known only on reaching its
// area. Prints nothing for a walk without one.
void NoteLine(const PniWalk& walk, const char* lead, FILE* file = stdout)
{
    if (walk.Malformed())
        fprintf(file, "%s%s\n", lead, walk.Note().c_str());
}

}  // namespace

// ---- texts ----

const char* PNI_PORTFN_COMMON::sTechnologyType(unsigned char version) const
{
    // Holds the version 10 text of up to ten characters or a code such as "07h". The result also
    // drives TechOf() and DetailSize(), so changing a name here changes which detail is read.
    static char s_sz[16];
    switch (LayoutOf(version)) {
    // Version 10 stores the name as text, version 11 a one-byte code in the same place.
    case kLayout10: return Fixed(s_sz, B() + 14, 10);
    case kLayout11: {
        static const char* const kNames[] = {"NIC", "FC", "FCoE", "iSCSI", "IB", "SAS", "RoCe"};
        unsigned char code = B()[14];
        if (code < 7)
            return kNames[code];
        if (code == 0xFF)
            return "Unknown";
        snprintf(s_sz, sizeof(s_sz), "%02Xh", code);
        return s_sz;
    }
    default: return "?";
    }
}

const char* PNI_PORTFN_COMMON::sSpeed(unsigned char version) const
{
    static char s_sz[24];
    switch (LayoutOf(version)) {
    case kLayout10: return Fixed(s_sz, B() + 24, 10);
    case kLayout11: {
        // Two bytes, low byte first, hold a 14-bit value with a 2-bit unit on top. Bytes 0x0A 0x40
        // give value 10 and unit 1, "10 Gb/s"; with 0x80 as the second byte the unit is 2,
        // counting in tens, and the text is "100 Gb/s".
        unsigned value = B()[15] | (B()[16] & 0x3F) << 8;
        unsigned unit = B()[16] >> 6;
        // A value with all 14 bits set, or unit 3, means that no speed is given.
        if (value == 0x3FFF || unit == 3)
            return "NotDefined";
        snprintf(s_sz, sizeof(s_sz), unit == 0 ? "%u Mb/s" : "%u Gb/s", unit == 2 ? value * 10 : value);
        return s_sz;
    }
    default: return "?";
    }
}

const char* PNI_PORTFN_COMMON::sVlanId(unsigned char version) const
{
    static char s_sz[8];
    Layout l = LayoutOf(version);
    if (l == kUnsupported)
        return "NotDefined";
    unsigned at = l == kLayout10 ? 34 : 17;
    // Low byte first: 0x64 0x00 gives "0x0064". The two extreme values, 0xFFFF and 0, have texts
    // of their own and are never shown as numbers.
    unsigned v = B()[at] | B()[at + 1] << 8;
    if (v == 0xFFFF)
        return "NotDefined";
    if (v == 0)
        return "Disabled/Native";
    snprintf(s_sz, sizeof(s_sz), "0x%04X", v);
    return s_sz;
}

const char* PNI_PORT_AREA::sWoLBehaviour() const
{
    static const char* const kTexts[] = {"Disabled", "Enabled/BootSequence", "Enabled/ForceLANBoot", "ACPIControlled"};
    static char s_sz[8];
    // Codes from 4 up have no text and appear in hexadecimal, for example "04h".
    if (WoLBehaviour() < 4)
        return kTexts[WoLBehaviour()];
    snprintf(s_sz, sizeof(s_sz), "%02Xh", WoLBehaviour());
    return s_sz;
}

const char* PNI_MODULE_AREA::sModuleName(unsigned char version) const
{
    static char s_sz[24];
    switch (LayoutOf(version)) {
    // The name may run up to the firmware version, 3 + 21 = 24. In version 11 it stops at byte 22,
    // because bytes 22 and 23 hold the technology and type codes.
    case kLayout10: return Fixed(s_sz, B() + 3, 21);
    case kLayout11: return Fixed(s_sz, B() + 3, 19);
    default: return "?";
    }
}

const char* PNI_MODULE_AREA::sModuleTechnologyType(unsigned char version) const
{
    static char s_sz[8];
    switch (LayoutOf(version)) {
    // Version 10 has no such code; in that layout byte 22 belongs to the module name. The same
    // holds for byte 23 in sModuleType().
    case kLayout10: return "-";
    case kLayout11: {
        static const char* const kNames[] = {"CNA", "FC", "IB", "Eth", "SAS"};
        unsigned char code = B()[22];
        if (code < 5)
            return kNames[code];
        if (code == 0xFF)
            return "Unknown";
        snprintf(s_sz, sizeof(s_sz), "%02Xh", code);
        return s_sz;
    }
    default: return "?";
    }
}

const char* PNI_MODULE_AREA::sModuleType(unsigned char version) const
{
    static char s_sz[8];
    switch (LayoutOf(version)) {
    case kLayout10: return "-";
    case kLayout11: {
        static const char* const kNames[] = {"Onboard", "Mezzanine", "PCI-AddIn"};
        unsigned char code = B()[23];
        if (code < 3)
            return kNames[code];
        if (code == 0xFF)
            return "Unknown";
        snprintf(s_sz, sizeof(s_sz), "%02Xh", code);
        return s_sz;
    }
    default: return "?";
    }
}

const char* PNI_PORTFN_NIC::Address(unsigned char index, bool v6, unsigned countAt) const
{
    // The counts come from byte 44 in any case, while countAt only places the list. With 44 the
    // addresses start at byte 45, with 45 they start at 46, behind the type byte of RoCe.
    unsigned n4 = B()[44] & 0x0F, n6 = B()[44] >> 4;
    const unsigned char* first = B() + countAt + 1;
    if (!v6)
        return index < n4 ? PNI::sIPv4(const_cast<unsigned char*>(first + 4 * index)) : "";
    // IPv6 addresses follow the IPv4 addresses in use, without a gap. With one IPv4 address and
    // countAt 44, IPv6 address 1 starts at 45 + 4 + 16 = 65. An index beyond the count gives an
    // empty text.
    return index < n6 ? PNI::sIPv6(const_cast<unsigned char*>(first + 4 * n4 + 16 * index)) : "";
}

const char* PNI::sMAC(unsigned char* mac)
{
    // One buffer for every call, so two MAC addresses need two separate printf calls, as the
    // renderings do it.
    static char s_sz[20];
    snprintf(s_sz, sizeof(s_sz), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return s_sz;
}

const char* PNI::sGUID(unsigned char* guid)
{
    // Exactly enough: eight pairs of digits, seven spaces and the terminating zero make 24.
    static char s_sz[24];
    std::string s;
    for (int i = 0; i < 8; ++i) {
        char b[4];
        snprintf(b, sizeof(b), i ? " %02X" : "%02X", guid[i]);
        s += b;
    }
    snprintf(s_sz, sizeof(s_sz), "%s", s.c_str());
    return s_sz;
}

const char* PNI::sIPv4(unsigned char* a)
{
    static char s_sz[16];
    snprintf(s_sz, sizeof(s_sz), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return s_sz;
}

const char* PNI::sIPv6(unsigned char* a)
{
    // Eight groups of four digits, seven colons and the terminating zero make 40. Runs of zero
    // groups are written out in full, so the length does not vary.
    static char s_sz[40];
    std::string s;
    for (int i = 0; i < 8; ++i) {
        char b[6];
        snprintf(b, sizeof(b), i ? ":%02X%02X" : "%02X%02X", a[2 * i], a[2 * i + 1]);
        s += b;
    }
    snprintf(s_sz, sizeof(s_sz), "%s", s.c_str());
    return s_sz;
}

// ---- renderings ----

void PNI::Dump(unsigned short size)
{
    // The head is read at fixed offsets below, so a shorter image produces no output at all.
    if (size < kHeadSize)
        return;
    const unsigned char* b = B();
    void* top = pTop(size);
    unsigned char version = Version();
    const OEM_PNI_MULTIRECORD_HEADER* mr = reinterpret_cast<const OEM_PNI_MULTIRECORD_HEADER*>(b + 16);
    printf("    IPMI_FRU_COMMON_HEADER:\n");
    printf("      formatVersion         = 0x%02X\n", b[0]);
    printf("      internalUseAreaOffset = 0x%02X\n", b[1]);
    printf("      chassisInfoAreaOffset = 0x%02X\n", b[2]);
    printf("      boardAreaOffset       = 0x%02X\n", b[3]);
    printf("      productInfoAreaOffset = 0x%02X\n", b[4]);
    printf("      multiRecordAreaOffset = 0x%02X\n", b[5]);
    printf("      checksum              = 0x%02X\n", b[7]);
    printf("    OEM_INTERNAL_USE_AREA:\n");
    printf("      formatVersion            = 0x%02X\n", b[8]);
    printf("      areaSubtype              = 0x%02X\n", b[9]);
    printf("      oemMultirecordAreaOffset = 0x%02X\n", b[10]);
    printf("      oemMultirecordCount      = %u\n", b[11]);
    printf("      checksum                 = 0x%02X\n", b[15]);
    printf("    OEM_PNI_MULTIRECORD_HEADER:\n");
    printf("      recordTypeId        = 0x%02X\n", b[16]);
    printf("      recordFormatVersion = 0x%X\n", b[17] & 0x0F);
    printf("      endOfList           = %u\n", b[17] >> 7);
    printf("      recordLength        = 0x%04X\n", mr->RecordLength());
    // The stored checksum comes first, the computed one in brackets. The two are shown side by
    // side and not compared, so a mismatch does not stop the dump.
    printf("      recordChecksum      = 0x%02X (0x%02X)\n", b[20], mr->RecordChecksum(top));
    printf("      headerChecksum      = 0x%02X (0x%02X)\n", b[21], mr->HeaderChecksum());
    printf("    PNI_COMMON_AREA:\n");
    printf("      manufactureId   = 0x%02X 0x%02X 0x%02X\n", b[22], b[23], b[24]);
    printf("      subRecordTypeId = 0x%02X\n", b[25]);
    char text[260];
    PniWalk walk(this, size);
    // The nested loops rely on the walk returning null at the end of each level; no counting is
    // needed, and a cut-off image ends all three loops.
    while (PNI_MODULE_AREA* mod = walk.NextModule()) {
        printf("    PNI_MODULE_AREA:\n");
        AreaIdLines(mod, 6);
        printf("      recordLen            = 0x%02X\n", mod->RecordLen());
        printf("      portCount            = %u\n", mod->NumberOfPorts());
        printf("      moduleName           = \"%s\"\n", mod->sModuleName(version));
        printf("      moduleTechnologyType = %s\n", mod->sModuleTechnologyType(version));
        printf("      moduleType           = %s\n", mod->sModuleType(version));
        printf("      fwVersion            = \"%s\"\n", Fixed(text, mod->B() + 24, 32));
        while (PNI_PORT_AREA* port = walk.NextPort()) {
            printf("      PNI_PORT_AREA:\n");
            AreaIdLines(port, 8);
            printf("        recordLen            = 0x%02X\n", port->RecordLen());
            printf("        pfCount              = %u\n", port->NumberOfPortFunctions());
            printf("        wolBehaviour         = %s\n", port->sWoLBehaviour());
            while (PNI_PORTFN_COMMON* fn = walk.NextFunction()) {
                printf("        PNI_PORTFN_COMMON:\n");
                AreaIdLines(fn, 10);
                printf("          totalRecordLen       = 0x%02X\n", fn->TotalRecordLen());
                printf("          commonAreaLen        = 0x%02X\n", fn->CommonAreaLen());
                printf("          bootOptionId         = 0x%02X\n", fn->BootOptionId());
                printf("          bootOptionName       = \"%s\"\n", Fixed(text, fn->B() + 4, 10));
                printf("          technologyType       = \"%.10s\"\n", fn->sTechnologyType(version));
                printf("          speed                = \"%.10s\"\n", fn->sSpeed(version));
                printf("          vlanId               = %s\n", fn->sVlanId(version));
                unsigned at = PNI_PORTFN_COMMON::ByteOffset(version);
                printf("          bandwidth            = %u %%\n", fn->B()[at]);
                printf("          rateLimit            = %u %%\n", fn->B()[at + 1]);
                printf("          enableRemoteDeploy   = %u\n", fn->B()[at + 2] & 1);
                if (LayoutOf(version) == kLayout11) {
                    printf("          PCIVendorDeviceID    = 0x%08lX\n", static_cast<unsigned long>(fn->Dword(22)));
                    printf("          PCISegBusDevFct      = 0x%08lX\n", static_cast<unsigned long>(fn->Dword(26)));
                    if (fn->CommonAreaLen() > 33)
                        printf("          PCISubVendorDeviceID = 0x%08lX\n", static_cast<unsigned long>(fn->Dword(30)));
                }
                unsigned char* d = static_cast<unsigned char*>(fn->pFunctionDetail(version, top));
                // The common fields are already out; the walk keeps its own position, so a missing
                // detail does not affect finding the next function.
                if (d == nullptr)
                    continue;
                Tech t = TechOf(fn->sTechnologyType(version));
                if (t == kNic || t == kRoce) {
                    printf(t == kNic ? "        PNI_PORTFN_NIC:\n" : "        PNI_PORTFN_ROCE:\n");
                    printf("          mfgMACAddr     = %s\n", sMAC(d));
                    printf("          activeMACAddr  = %s\n", sMAC(d + 6));
                    printf("          opromVersion   = \"%s\"\n", Fixed(text, d + 12, 32));
                    printf("          ipv4           = %u\n", d[44] & 0x0F);
                    printf("          ipv6           = %u\n", d[44] >> 4);
                    if (t == kRoce)
                        printf("          RoCeType       = %u\n", d[45]);
                    const PNI_PORTFN_NIC* nic = reinterpret_cast<const PNI_PORTFN_NIC*>(d);
                    const PNI_PORTFN_ROCE* roce = reinterpret_cast<const PNI_PORTFN_ROCE*>(d);
                    for (unsigned i = 0; i < (d[44] & 0x0Fu); ++i)
                        printf("          ipv4Address[%u] = %s\n", i,
                               t == kRoce ? roce->sIPv4Address(i) : nic->sIPv4Address(i));
                    for (unsigned i = 0; i < (d[44] >> 4u); ++i)
                        printf("          ipv6Address[%u] = %s\n", i,
                               t == kRoce ? roce->sIPv6Address(i) : nic->sIPv6Address(i));
                } else if (t == kFc) {
                    printf("        PNI_PORTFN_FC:\n");
                    printf("          mfgWWNN      = %s\n", Fixed(text, d, 16));
                    printf("          mfgWWPN      = %s\n", Fixed(text, d + 16, 16));
                    printf("          activeWWNN   = %s\n", Fixed(text, d + 32, 16));
                    printf("          activeWWPN   = %s\n", Fixed(text, d + 48, 16));
                    printf("          opromVersion = \"%s\"\n", Fixed(text, d + 64, 32));
                } else if (t == kFcoe) {
                    printf("        PNI_PORTFN_FCOE:\n");
                    printf("          mfgWWNN       = %s\n", Fixed(text, d, 16));
                    printf("          mfgWWPN       = %s\n", Fixed(text, d + 16, 16));
                    printf("          activeWWNN    = %s\n", Fixed(text, d + 32, 16));
                    printf("          activeWWPN    = %s\n", Fixed(text, d + 48, 16));
                    printf("          mfgMACAddr    = %s\n", sMAC(d + 64));
                    printf("          activeMACAddr = %s\n", sMAC(d + 70));
                    printf("          opromVersion  = \"%s\"\n", Fixed(text, d + 76, 32));
                } else if (t == kIscsi) {
                    printf("        PNI_PORTFN_ISCSI:\n");
                    printf("          mfgMACAddr     = %s\n", sMAC(d));
                    printf("          activeMACAddr  = %s\n", sMAC(d + 6));
                    printf("          iSCSIInitiator = \"%s\"\n", Fixed(text, d + 12, 255));
                    printf("          opromVersion   = \"%s\"\n", Fixed(text, d + 267, 32));
                } else if (t == kIb) {
                    printf("        PNI_PORTFN_IB:\n");
                    printf("          mfgGUID      = %s\n", sGUID(d));
                    printf("          activeGUID   = %s\n", sGUID(d + 8));
                    printf("          opromVersion = \"%s\"\n", Fixed(text, d + 16, 32));
                }
            }
        }
    }
    // The outer loop has ended, so the walk knows by now whether it met a zero-length area.
    NoteLine(walk, "    ");
    printf("\n");
}

void PNI::DumpTable(unsigned short size)
{
    if (size < kHeadSize)
        return;
    void* top = pTop(size);
    unsigned char version = Version();
    char text[40];
    Dashes(kRuler);
    printf("  |                MODULE                                  |PORT |         FUNCTION\n");
    Dashes(kRuler);
    printf("  |E|ModuleName          |FirmwareVersion|Technol|Type     |E|WoL|E|TechnType|PhysicalFunctionSpecifics\n");
    Dashes(kRuler);
    PniWalk walk(this, size);
    // The count only numbers the rounds; a null from the walk ends the loop earlier when the image
    // stops short of its announced modules.
    for (unsigned m = 0; m < NumberOfModules(); ++m) {
        PNI_MODULE_AREA* mod = walk.NextModule();
        if (mod == nullptr)
            break;
        // Width and precision together pad and cut each cell to its column. The three text methods
        // have a static buffer each and Fixed() uses text, so their results can stand in one call.
        printf("  |%u|%-20.20s|%-15.15s|%-7.7s|%-9.9s|", mod->Enable(), mod->sModuleName(version),
               Fixed(text, mod->B() + 24, 32), mod->sModuleTechnologyType(version), mod->sModuleType(version));
        unsigned ports = 0;
        for (unsigned p = 0; p < mod->NumberOfPorts(); ++p) {
            PNI_PORT_AREA* port = walk.NextPort();
            if (port == nullptr)
                break;
            // The first port continues the module's row; later ports start a new row and need the
            // module columns filled by the lead. The functions below do the same with fns.
            if (ports++)
                printf("%s|", kPortLead);
            printf("%u|%3u|", port->Enable(), port->WoLBehaviour());
            unsigned fns = 0;
            for (unsigned f = 0; f < port->NumberOfPortFunctions(); ++f) {
                PNI_PORTFN_COMMON* fn = walk.NextFunction();
                if (fn == nullptr)
                    break;
                if (fns++)
                    printf("%s|", kFunctionLead);
                printf("%u|%-9.9s|", fn->Enable(), fn->sTechnologyType(version));
                FunctionSpecifics(fn, version, false);
                bool detail = DetailSpecifics(fn, version, top, false);
                // Divides two functions of a port. Without a detail, the rule at the end of
                // FunctionSpecifics() already does so, and a second one would double it.
                if (detail && f + 1 < port->NumberOfPortFunctions())
                    Dashes(kFunctionLead);
            }
            // The row is still open after the port cells, as it is normally ended by the first
            // line of FunctionSpecifics(). The test on ports below closes a module row in the same
            // way.
            if (fns == 0)
                printf("\n");
            if (p + 1 < mod->NumberOfPorts())
                Dashes(kPortLead);
        }
        if (ports == 0)
            printf("\n");
        Dashes(kRuler);
    }
    NoteLine(walk, "  ");
    printf("\n");
}

void PNI::DumpCsv(unsigned short size)
{
    if (size < kHeadSize)
        return;
    void* top = pTop(size);
    unsigned char version = Version();
    char text[40];
    // Ten columns: five for the module, two for the port, two for the function and one for the
    // specifics. The runs of commas below must match this split.
    printf("E,ModuleName,FirmwareVersion,Technol,Type,E,WoL,E,TechnType,PhysicalFunctionSpecifics\n");
    PniWalk walk(this, size);
    for (unsigned m = 0; m < NumberOfModules(); ++m) {
        PNI_MODULE_AREA* mod = walk.NextModule();
        if (mod == nullptr)
            break;
        printf("%u,%s,%s,%s,%s,", mod->Enable(), CsvField(mod->sModuleName(version)).c_str(),
               CsvField(Fixed(text, mod->B() + 24, 32)).c_str(), CsvField(mod->sModuleTechnologyType(version)).c_str(),
               CsvField(mod->sModuleType(version)).c_str());
        unsigned ports = 0;
        for (unsigned p = 0; p < mod->NumberOfPorts(); ++p) {
            PNI_PORT_AREA* port = walk.NextPort();
            if (port == nullptr)
                break;
            // Five empty module cells for a further port; a further function of the same port
            // takes seven, the port's two included.
            if (ports++)
                printf(",,,,,");
            printf("%u,%u,", port->Enable(), port->WoLBehaviour());
            unsigned fns = 0;
            for (unsigned f = 0; f < port->NumberOfPortFunctions(); ++f) {
                PNI_PORTFN_COMMON* fn = walk.NextFunction();
                if (fn == nullptr)
                    break;
                if (fns++)
                    printf(",,,,,,,");
                printf("%u,%s,", fn->Enable(), CsvField(Fmt("%.10s", fn->sTechnologyType(version))).c_str());
                // Each specifics line becomes a CSV row of its own, so one function covers several
                // rows, with the left cells filled in the first of them only.
                FunctionSpecifics(fn, version, true);
                DetailSpecifics(fn, version, top, true);
            }
            if (fns == 0)
                printf("\n");
        }
        if (ports == 0)
            printf("\n");
    }
    // The rows stay CSV: the note goes to standard error.
    fflush(stdout);
    // The flush before it keeps the note behind the rows when both streams go to the same
    // destination.
    NoteLine(walk, "", stderr);
    printf("\n");
}

void PNI::SCD(FILE* file, unsigned short size)
{
    if (file == nullptr || size < kHeadSize)
        return;
    void* top = pTop(size);
    unsigned char version = Version();
    char text[260];
    PniWalk walk(this, size);
    // The index becomes the suffix of the keys, while the port number is part of the key name:
    // port 0 of module 1 writes PNIPort0NICMAC.1.
    for (unsigned m = 0; m < NumberOfModules(); ++m) {
        PNI_MODULE_AREA* mod = walk.NextModule();
        if (mod == nullptr)
            break;
        fprintf(file, "  PNIModuleName.%u=\"%s\"\n", m, mod->sModuleName(version));
        if (version == 11) {
            fprintf(file, "  PNIModuleTechnologyType.%u=%s\n", m, mod->sModuleTechnologyType(version));
            fprintf(file, "  PNIModuleType.%u=%s\n", m, mod->sModuleType(version));
        }
        fprintf(file, "  PNIModuleFirmwareVersion.%u=\"%s\"\n", m, Fixed(text, mod->B() + 24, 32));
        for (unsigned p = 0; p < mod->NumberOfPorts(); ++p) {
            PNI_PORT_AREA* port = walk.NextPort();
            if (port == nullptr)
                break;
            for (unsigned f = 0; f < port->NumberOfPortFunctions(); ++f) {
                PNI_PORTFN_COMMON* fn = walk.NextFunction();
                if (fn == nullptr)
                    break;
                // May point into the static buffer of sTechnologyType(). The pFunctionDetail()
                // call below fills that buffer again, but from the same function, so the text
                // still holds when TechOf() reads it.
                const char* tech = fn->sTechnologyType(version);
                // The same condition under which LayoutOf() gives kLayout11. In version 10 the
                // bytes from 22 on belong to the technology and speed texts.
                if (version > 10) {
                    fprintf(file, "  PNIPort%u%sPCIVendorDeviceID.%u=0x%08lX\n", p, tech, m,
                            static_cast<unsigned long>(fn->Dword(22)));
                    fprintf(file, "  PNIPort%u%sPCISegBusDevFct.%u=0x%08lX\n", p, tech, m,
                            static_cast<unsigned long>(fn->Dword(26)));
                    if (fn->CommonAreaLen() > 33)
                        fprintf(file, "  PNIPort%u%sPCISubVendorDeviceID.%u=0x%08lX\n", p, tech, m,
                                static_cast<unsigned long>(fn->Dword(30)));
                }
                unsigned char* d = static_cast<unsigned char*>(fn->pFunctionDetail(version, top));
                if (d == nullptr)
                    break;
                char t2[260];
                // Offsets are the same as in DetailSpecifics(), and DetailSize() covers them; a
                // key for a further field must stay within that size.
                switch (TechOf(tech)) {
                case kNic:
                    fprintf(file, "  PNIPort%uNICMAC.%u=%s\n", p, m, sMAC(d));
                    fprintf(file, "  PNIPort%uNICOprom.%u=\"%s\"\n", p, m, Fixed(text, d + 12, 32));
                    break;
                case kFc:
                    fprintf(file, "  PNIPort%uFCWWNN.%u=\"%s\"\n", p, m, Fixed(text, d, 16));
                    fprintf(file, "  PNIPort%uFCWWPN.%u=\"%s\"\n", p, m, Fixed(t2, d + 16, 16));
                    fprintf(file, "  PNIPort%uFCOprom.%u=\"%s\"\n", p, m, Fixed(text, d + 64, 32));
                    break;
                case kFcoe:
                    fprintf(file, "  PNIPort%uFCoEWWNN.%u=\"%s\"\n", p, m, Fixed(text, d, 16));
                    fprintf(file, "  PNIPort%uFCoEWWPN.%u=\"%s\"\n", p, m, Fixed(t2, d + 16, 16));
                    fprintf(file, "  PNIPort%uFCoEMAC.%u=%s\n", p, m, sMAC(d + 64));
                    fprintf(file, "  PNIPort%uFCoEOprom.%u=\"%s\"\n", p, m, Fixed(text, d + 76, 32));
                    break;
                case kIscsi:
                    fprintf(file, "  PNIPort%uiSCSIMAC.%u=%s\n", p, m, sMAC(d));
                    fprintf(file, "  PNIPort%uiSCSIOprom.%u=\"%s\"\n", p, m, Fixed(text, d + 267, 32));
                    break;
                case kIb:
                    fprintf(file, "  PNIPort%uIBGUID.%u=\"%s\"\n", p, m, sGUID(d));
                    fprintf(file, "  PNIPort%uIBOprom.%u=\"%s\"\n", p, m, Fixed(text, d + 16, 32));
                    break;
                case kRoce:
                    fprintf(file, "  PNIPort%uRoCeMAC.%u=%s\n", p, m, sMAC(d));
                    fprintf(file, "  PNIPort%uRoCeOprom.%u=\"%s\"\n", p, m, Fixed(text, d + 12, 32));
                    break;
                case kOther: break;
                }
            }
        }
        // An empty line closes the module's group of keys, also when the walk found none of its
        // ports.
        fprintf(file, "\n");
    }
    // A comment line, so that the report stays a key file.
    if (walk.Malformed())
        fprintf(file, "  ; %s\n\n", walk.Note().c_str());
}
