/*
 * Keeps an in-memory inventory of system functions and the memory, IRQ, DMA and port resources
 * tied to them, plus PCI and component records, in seven linked lists sorted by numeric key. A
 * scan marks old records as unused, runs the PCI scan, then reads /proc/interrupts, /proc/dma and
 * /proc/ioports to add devices for resources that no record in use holds yet. Creating a record
 * reuses one with the same key, so the lists and pointers into them survive a rescan. Creation
 * does not link a new record: the caller fills it in and then passes it to the sorted insert. The
 * lists, the walk cursor and the ISA numbering are file-wide state without a lock; just the first
 * scan of a walk is guarded to run once.
 */
#include "LegacyResources.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "CDebug.h"

namespace {

// Shared by all cleared texts and recognised by its address, so it must never reach free() or
// realloc().
char s_EmptyText[] = "";

// Compares the first count key values in order, and the first difference decides: {1, 2, 9} sorts
// before {1, 3, 0}.
int CompareKeys(const LegacyRecord* a, const LegacyRecord* b, int count)
{
    for (int i = 0; i < count; ++i) {
        if (a->key[i] < b->key[i])
            return -1;
        if (a->key[i] > b->key[i])
            return 1;
    }
    return 0;
}

int Compare3(const LegacyRecord* a, const LegacyRecord* b) { return CompareKeys(a, b, 3); }
int Compare4(const LegacyRecord* a, const LegacyRecord* b) { return CompareKeys(a, b, 4); }
int Compare5(const LegacyRecord* a, const LegacyRecord* b) { return CompareKeys(a, b, 5); }

// Each list has its head, the number of key values that count, and a comparator, which must use
// that same number because FindRecord fills in just that many. Child lists need five: the four of
// the owning function plus a running child number.
LegacyList s_Functions = {nullptr, 4, Compare4};
LegacyList s_Pcis = {nullptr, 3, Compare3};
LegacyList s_Memories = {nullptr, 5, Compare5};
LegacyList s_Irqs = {nullptr, 5, Compare5};
LegacyList s_Dmas = {nullptr, 5, Compare5};
LegacyList s_Ports = {nullptr, 5, Compare5};
LegacyList s_Components = {nullptr, 3, Compare3};

// Position of the one walk made through GetNextSystemFunction. All callers share it, so walks must
// not overlap.
LegacyFunction* s_pCursor = nullptr;
std::once_flag s_ScanOnce;
// Last number given to an ISA function; it becomes the fourth key value.
int64_t s_IsaSequence = 0;

// True just for heap text, which may be freed or grown. Null and the shared empty text are not
// owned.
bool IsOwned(const CountedText& t) { return t.text && t.text != s_EmptyText; }

void ReleaseText(CountedText& t)
{
    if (IsOwned(t))
        free(t.text);
    t.text = nullptr;
    t.length = 0;
}

// Fields back to the defaults of a new record of T, keeping the common part.
template <typename T>
void ResetFields(T* record)
{
    // The common part holds the key and the next link, so putting it back keeps the record at its
    // place in the sorted list. Rebuilding in the same memory also keeps pointers to the record
    // valid.
    LegacyRecord common = *record;
    record->~T();
    new (record) T();
    static_cast<LegacyRecord&>(*record) = common;
}

// One overload per record type that has heap data. They must run before ResetFields, which
// overwrites the pointers and would leak the memory.
void FreeTexts(LegacyFunction* r)
{
    ReleaseText(r->description);
    ReleaseText(r->name);
    ReleaseText(r->vendorName);
    ReleaseText(r->deviceFilePath);
    free(r->hardwareAddress.bytes);
    r->hardwareAddress = CountedBytes();
}
void FreeTexts(LegacyPci* r)
{
    ReleaseText(r->vendorName);
    ReleaseText(r->subVendorName);
    ReleaseText(r->deviceName);
}
void FreeTexts(LegacyIrq* r) { ReleaseText(r->deviceName); }
void FreeTexts(LegacyComponent* r)
{
    ReleaseText(r->names);
    ReleaseText(r->description);
    ReleaseText(r->ids);
}
// Chosen for record types without an overload of their own, such as LegacyDma. A type that gains a
// text field needs its own overload here and in TextDefaults, or this one is silently picked.
void FreeTexts(LegacyRecord*) {}

// Gives a fresh record empty texts in place of null pointers, so readers can use them as strings
// before anything is set.
void TextDefaults(LegacyFunction* r)
{
    TextClear(r->description);
    TextClear(r->name);
    TextClear(r->vendorName);
    TextClear(r->deviceFilePath);
}
void TextDefaults(LegacyPci* r)
{
    TextClear(r->vendorName);
    TextClear(r->subVendorName);
    TextClear(r->deviceName);
}
void TextDefaults(LegacyIrq* r) { TextClear(r->deviceName); }
void TextDefaults(LegacyComponent* r)
{
    TextClear(r->names);
    TextClear(r->description);
    TextClear(r->ids);
}
void TextDefaults(LegacyRecord*) {}

// Returns a record for the key, marked in use, or null when memory runs out. A record already in
// the list is emptied and reused where it is; a new one is not linked yet, so the caller must
// still insert it.
template <typename T>
T* CreateRecord(LegacyList& list, const int64_t key[5])
{
    T* record = static_cast<T*>(FindRecord(list, 0, key, false));
    if (record) {
        FreeTexts(record);
        ResetFields(record);
    } else {
        record = new (std::nothrow) T();
        if (!record)
            return nullptr;
        // All five values are copied, even where the list compares fewer, so key must always point
        // to five.
        memcpy(record->key, key, sizeof record->key);
        record->compare = list.compare;
    }
    TextDefaults(record);
    record->inUse = true;
    return record;
}

// Builds the child's key from its owner. For an owner with key {k, 1, 0, 3} whose counter for this
// kind stands at 2, the new child gets {k, 1, 0, 3, 3}.
template <typename T>
T* CreateChild(LegacyList& list, LegacyFunction* owner, LegacyChild kind)
{
    // Key used without an owner. It is the same on each such call, so once a record with it is in
    // the list, the next call reuses that record.
    int64_t key[5] = {0, 1, 0, 1, 1};
    if (owner) {
        memcpy(key, owner->key, 4 * sizeof key[0]);
        // Counted up before use, so children are numbered from 1, separately for each kind.
        key[4] = ++owner->children[kind];
    }
    T* record = CreateRecord<T>(list, key);
    if (record)
        record->owner = owner;
    return record;
}

struct IsaEntry {
    const char* name;
    const char* description;
    int32_t classNumber;
};

// Matched by exact, case-sensitive name when a new ISA function is made. Names must stay unique,
// since the search runs to the end and the last match would win.
const IsaEntry kIsaDevices[] = {
    {"acpi", "ACPI controller", 12},
    {"cascade", "Cascade controllers", 12},
    {"cpe_hndlr", "IA64 Machine Check Abort", 12},
    {"cmc_hndlr", "IA64 Machine Check Abort", 12},
    {"dma", "ISA DMA", 12},
    {"dma1", "ISA DMA", 12},
    {"dma2", "ISA DMA", 12},
    {"dma page reg", "ISA DMA", 12},
    {"e1000", "Ethernet controller", 6},
    {"fpu", "Co-processor", 12},
    {"ide0", "IDE controller", 1},
    {"ide1", "IDE controller", 1},
    {"IPI", "IPI controller", 1},
    {"keyboard", "Keyboard controller", 10},
    {"mca_rdzv", "IA64 Machine Check Abort", 12},
    {"mca_wkup", "IA64 Machine Check Abort", 12},
    {"parallel", "Parallel port", 8},
    {"parallel(auto)", "Parallel port", 8},
    {"perfmon", "IA64 Performance Monitor", 8},
    {"pic1", "ISA PIC", 12},
    {"pic2", "ISA PIC", 12},
    {"rtc", "ISA system timer", 12},
    {"rtc0", "ISA system timer", 12},
    {"serial", "Serial port", 5},
    {"serial(auto)", "Serial port", 5},
    {"timer", "ISA system timer", 12},
    {"usb-ohci", "Universal Serial Bus (USB)", 5},
    {"usb-uhci", "Universal Serial Bus (USB)", 5},
    {"vga+", "VGA compatible device", 7},
    {"PS/2", "Mouse controller", 9},
    {"PS/2 Mouse", "Mouse controller", 9},
    {"parport0", "Parallel port", 8},
    {"vesafb", "VESA framebuffer device", 7},
    {"i8042", "i8042 PS/2 keyboard/mouse controller", 10},
};

// Looks for a function whose stored name is a prefix of the given one, not the reverse. With "rtc"
// in the list, "rtc0" finds it and adds its resources there; with just "rtc0" stored, "rtc" finds
// nothing. The first match in key order wins.
LegacyFunction* FindFunctionByNamePrefix(const char* name)
{
    for (LegacyRecord* r = s_Functions.head; r; r = r->next) {
        LegacyFunction* f = static_cast<LegacyFunction*>(r);
        // An empty name would be a prefix of every name.
        if (f->name.length != 0 && strncmp(f->name.text, name, f->name.length) == 0)
            return f;
    }
    return nullptr;
}

// Returns the first record in key order, in use or not, so callers test inUse themselves.
LegacyIrq* FirstIrqOfNumber(int number)
{
    for (LegacyRecord* r = s_Irqs.head; r; r = r->next) {
        LegacyIrq* irq = static_cast<LegacyIrq*>(r);
        if (irq->number == number)
            return irq;
    }
    return nullptr;
}

LegacyDma* FirstDmaOfChannel(int channel)
{
    for (LegacyRecord* r = s_Dmas.head; r; r = r->next) {
        LegacyDma* dma = static_cast<LegacyDma*>(r);
        if (dma->channel == channel)
            return dma;
    }
    return nullptr;
}

// Adds the device and hands back its new IRQ record (when an IRQ was given).
bool AddIsaDeviceRecords(const char* name, int irq, int dma, uint32_t portStart, uint32_t portEnd,
                         LegacyIrq** irqRecord)
{
    // A negative irq or dma, or a portStart of 0xFFFFFFFF, means the device has no such resource.
    // False means a record could not be allocated; those inserted before that stay in the lists.
    if (irqRecord)
        *irqRecord = nullptr;
    // Reusing a function lets one device collect its IRQ, DMA channel and ports from separate
    // files. Its description and class are then left as they are.
    LegacyFunction* f = FindFunctionByNamePrefix(name);
    if (!f) {
        f = FunctionRecordCreate(kLegacyKindIsa, 1, 0, ++s_IsaSequence);
        if (!f)
            return false;
        TextSet(f->name, name);
        const IsaEntry* entry = nullptr;
        for (const IsaEntry& e : kIsaDevices)
            if (strcmp(e.name, name) == 0)
                entry = &e;
        if (entry) {
            TextSet(f->description, entry->description);
            f->classNumber = entry->classNumber;
        } else if (strcmp(name, "aha152x") == 0) {
            TextSet(f->description, "SCSI controller");
            f->classNumber = 1;
        } else {
            TextSet(f->description, "Unknown Device");
            f->classNumber = 0;
        }
        f->slotNumber = -1;
        // Inserted before the children are made, so the function can be found even if one of them
        // fails.
        InsertRecordSorted(s_Functions, f);
    }
    if (irq >= 0) {
        LegacyIrq* r = IrqRecordCreate(f);
        if (!r)
            return false;
        r->kind = 1;
        r->trigger = 2;
        r->sharing = 2;
        r->number = irq;
        TextSet(r->deviceName, name);
        InsertRecordSorted(s_Irqs, r);
        if (irqRecord)
            *irqRecord = r;
    }
    if (dma >= 0) {
        LegacyDma* r = DmaRecordCreate(f);
        if (!r)
            return false;
        r->channel = dma;
        r->kind = 2;
        r->width = dma <= 3 ? 2 : 3;
        InsertRecordSorted(s_Dmas, r);
    }
    if (portStart != 0xFFFFFFFFu) {
        LegacyPort* r = PortRecordCreate(f);
        if (!r)
            return false;
        r->base = portStart;
        // Both ends belong to the range: 0x60 to 0x6f gives 0x6f + 1 - 0x60 = 16 ports.
        r->length = portEnd + 1 - portStart;
        r->kind = 2;
        InsertRecordSorted(s_Ports, r);
    }
    return true;
}

// The interface name "eth" and one or two digits inside a device column.
bool EthernetNameIn(const char* column, std::string& name)
{
    // Goes on to the next "eth" when no digit follows, so "ethernet eth0" gives "eth0". At most
    // two digits are kept: "eth10-rx" gives "eth10". On false, name is left unchanged.
    for (const char* p = strstr(column, "eth"); p; p = strstr(p + 1, "eth")) {
        if (isdigit(static_cast<unsigned char>(p[3]))) {
            size_t n = isdigit(static_cast<unsigned char>(p[4])) ? 5 : 4;
            name.assign(p, n);
            return true;
        }
    }
    return false;
}

// Adds an ISA device for each numbered interrupt that no record in use holds. A file that can't be
// opened counts as nothing to collect and returns true; false means that adding a device failed,
// though the remaining lines are still read.
bool CollectInterrupts()
{
    const char* path = "/proc/interrupts";
    JTX_TRACE(2, "Collect ISA (=non-PCI) devices from %s ....\n", path);
    FILE* f = fopen(path, "re");
    if (!f)
        return true;
    bool ok = true;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        int irq = 0;
        char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        char* end = nullptr;
        long value = strtol(p, &end, 10);
        // Drops the CPU heading and rows with a name in place of a number, such as "NMI:", as well
        // as values that don't fit an int.
        if (end == p || *end != ':' || value < 0 || value > 0x7FFFFFFF)
            continue;
        irq = static_cast<int>(value);
        p = end + 1;
        // The per-CPU counters.
        for (;;) {
            while (*p == ' ' || *p == '\t')
                ++p;
            char* q = p;
            while (isdigit(static_cast<unsigned char>(*q)))
                ++q;
            // Only a token made wholly of digits is a counter. In "14: 100 20 IO-APIC-edge ide0"
            // the loop passes 100 and 20 and stops at the controller type.
            if (q == p || (*q != ' ' && *q != '\t' && *q != '\n' && *q != '\0'))
                break;
            p = q;
        }
        char type[256] = "";
        int used = 0;
        // %n stores how many characters were consumed, leading blanks included, so p lands just
        // behind the type. The width of 255 leaves room for the terminator in type.
        if (sscanf(p, "%255s%n", type, &used) == 1)
            p += used;
        std::string column(p, strnlen(p, 512));
        while (!column.empty() && (column.back() == '\n' || column.back() == '\r'))
            column.pop_back();
        size_t start = column.find_first_not_of(" \t");
        column = start == std::string::npos ? std::string() : column.substr(start);
        if (column.empty()) {
            JTX_TRACE(3, "Device column for IRQ %d is empty, entry ignored\n", irq);
            continue;
        }
        std::string nic;
        if (EthernetNameIn(column.c_str(), nic)) {
            column = nic;
            // An IRQ record may exist already without a device name. Each one with this number
            // gets the interface name, unless its owner has a class other than network.
            for (LegacyRecord* r = s_Irqs.head; r; r = r->next) {
                LegacyIrq* rec = static_cast<LegacyIrq*>(r);
                if (rec->number != irq || rec->deviceName.length != 0)
                    continue;
                if (rec->owner && rec->owner->classNumber != kIsaClassNetwork)
                    continue;
                TextSet(rec->deviceName, column.c_str());
                JTX_TRACE(3, "Add device %s for NIC with IRQ %d\n", column.c_str(), irq);
            }
        }
        // Checked after the naming above, so records already present still get their interface
        // name although no ISA device is added for the IRQ.
        LegacyIrq* first = FirstIrqOfNumber(irq);
        if (first && first->inUse)
            continue;
        JTX_TRACE(3, "Assign IRQ %d for device '%s'\n", irq, column.c_str());
        LegacyIrq* added = nullptr;
        if (!AddIsaDeviceRecords(column.c_str(), irq, -1, 0xFFFFFFFFu, 0xFFFFFFFFu, &added))
            ok = false;
        // The record was created with trigger 2; just this exact type text changes it to 3.
        if (added && strcmp(type, "IO-APIC-level") == 0)
            added->trigger = 3;
    }
    fclose(f);
    return ok;
}

// Reads lines such as " 4: cascade", which gives channel 4 and the name "cascade". As with the
// interrupts, a file that can't be opened is no failure, and a channel held by a record in use is
// skipped.
bool CollectDma()
{
    const char* path = "/proc/dma";
    JTX_TRACE(2, "Collect ISA (=non-PCI) devices from %s ....\n", path);
    FILE* f = fopen(path, "re");
    if (!f)
        return true;
    bool ok = true;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        char* end = nullptr;
        long channel = strtol(p, &end, 10);
        if (end == p || end[0] != ':' || end[1] != ' ' || channel < -0x7FFFFFFF || channel > 0x7FFFFFFF)
            continue;
        p = end + 2;
        while (*p == ' ' || *p == '\t')
            ++p;
        size_t n = strcspn(p, "\f\n\r\v");
        if (n == 0)
            continue;
        if (n > 255)
            n = 255;
        std::string name(p, n);
        LegacyDma* first = FirstDmaOfChannel(static_cast<int>(channel));
        if (first && first->inUse)
            continue;
        JTX_TRACE(3, "Assign DMA %d to %s\n", static_cast<int>(channel), name.c_str());
        // A negative channel would be taken as "no DMA" and add a function without any resource.
        if (channel >= 0 &&
            !AddIsaDeviceRecords(name.c_str(), -1, static_cast<int>(channel), 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr))
            ok = false;
    }
    fclose(f);
    return ok;
}

// Does two jobs: it adjusts port records already in use to the ranges the kernel lists, and adds
// ISA devices for ranges that none of them covers.
bool CollectIoPorts()
{
    const char* path = "/proc/ioports";
    JTX_TRACE(2, "Collect ISA (=non-PCI) devices from %s ....\n", path);
    FILE* f = fopen(path, "re");
    if (!f)
        return true;
    bool ok = true;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        // Nested ranges are indented in this file, so only the outermost ones are handled.
        if (isspace(static_cast<unsigned char>(line[0])))
            continue;
        char* p = line;
        char* end = nullptr;
        unsigned long long start = strtoull(p, &end, 16);
        if (end == p || *end != '-')
            continue;
        p = end + 1;
        unsigned long long last = strtoull(p, &end, 16);
        if (end == p || strncmp(end, " : ", 3) != 0 || start > 0xFFFFFFFFull || last > 0xFFFFFFFFull)
            continue;
        p = end + 3;
        std::string name(p, strnlen(p, 512));
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        // Runs before the name filters below, so a range named "PCI..." can still update a record.
        bool claimed = false;
        for (LegacyRecord* r = s_Ports.head; r && !claimed; r = r->next) {
            LegacyPort* port = static_cast<LegacyPort*>(r);
            // The sum is made in 64 bits so that a range ending at the top of the 32-bit space
            // doesn't wrap to 0. A record of length 0 matches just its own base.
            bool contains = port->length > 0 ? port->base <= start && start < uint64_t(port->base) + port->length
                                             : port->base == start;
            if (!contains || !port->inUse)
                continue;
            port->base = static_cast<uint32_t>(start);
            // Lengths are capped at 256: 0x1000 to 0x103f gives 64, while 0x1000 to 0x1fff gives
            // 256. A reversed range also ends up as 256.
            uint64_t length = last + 1 - start;
            port->length = static_cast<uint32_t>(last >= start && length < 256 ? length : 256);
            claimed = true;
        }
        if (claimed)
            continue;
        if (name.compare(0, 3, "PCI") == 0) {
            JTX_TRACE(3, "Skip I/O port range %04x-%04x for %s\n", unsigned(start), unsigned(last), name.c_str());
            continue;
        }
        if (name.compare(0, 5, "Intel") == 0) {
            JTX_TRACE(3, "Skipped I/O port range '%04x-%04x : %s'\n", unsigned(start), unsigned(last), name.c_str());
            continue;
        }
        JTX_TRACE(3, "Assign I/O port range %04x-%04x to %s\n", unsigned(start), unsigned(last), name.c_str());
        // AddIsaDeviceRecords would read this start value as "no ports", and a reversed range
        // would make its length calculation wrap.
        if (start == 0xFFFFFFFFull || start > last)
            continue;
        if (!AddIsaDeviceRecords(name.c_str(), -1, -1, static_cast<uint32_t>(start), static_cast<uint32_t>(last),
                                 nullptr))
            ok = false;
    }
    fclose(f);
    return ok;
}

// Lists the records that the scan did not mark in use again. It changes nothing and returns early
// when tracing is off.
void TraceUnused()
{
    if (!Debug.m_bOn)
        return;
    for (LegacyRecord* r = s_Functions.head; r; r = r->next)
        if (!r->inUse)
            Debug.Trace(3, "Unused Function %d.%d.%d.%d!\n", int(r->key[0]), int(r->key[1]), int(r->key[2]),
                        int(r->key[3]));
    for (LegacyRecord* r = s_Pcis.head; r; r = r->next)
        if (!r->inUse)
            Debug.Trace(3, "Unused Pci %d.%d.%d!\n", int(r->key[0]), int(r->key[1]), int(r->key[2]));
    // These four lists have five-part keys, so each format must take exactly five ints.
    struct {
        LegacyList* list;
        const char* format;
    } children[] = {
        {&s_Memories, "Unused Memory %d.%d.%d.%d.%d!\n"},
        {&s_Irqs, "Unused Irq %d.%d.%d.%d.%d!\n"},
        {&s_Dmas, "Unused Dma %d.%d.%d.%d.%d!\n"},
        {&s_Ports, "Unused Port %d.%d.%d.%d.%d!\n"},
    };
    for (auto& c : children)
        for (LegacyRecord* r = c.list->head; r; r = r->next)
            if (!r->inUse)
                Debug.Trace(3, c.format, int(r->key[0]), int(r->key[1]), int(r->key[2]), int(r->key[3]),
                            int(r->key[4]));
    for (LegacyRecord* r = s_Components.head; r; r = r->next)
        if (!r->inUse)
            Debug.Trace(3, "Unused Component %d.%d.%d!\n", int(r->key[0]), int(r->key[1]), int(r->key[2]));
}

}  // namespace

// Leaves the shared empty text behind, while TextFree leaves a null pointer.
void TextClear(CountedText& t)
{
    ReleaseText(t);
    t.text = s_EmptyText;
}

void TextFree(CountedText& t) { ReleaseText(t); }

void TextSet(CountedText& t, const char* source) { TextSetN(t, source, source ? static_cast<int>(strlen(source)) : 0); }

// Copies at most n characters, stopping earlier at a terminator. A null source or a failed
// allocation leaves a null text of length 0; an empty source or n below 1 leaves the shared empty
// text. The old text is freed first, so source must not point into it.
void TextSetN(CountedText& t, const char* source, int n)
{
    ReleaseText(t);
    if (!source)
        return;
    if (!*source || n < 1) {
        t.text = s_EmptyText;
        return;
    }
    size_t length = strnlen(source, static_cast<size_t>(n));
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy)
        return;
    memcpy(copy, source, length);
    copy[length] = '\0';
    t.text = copy;
    t.length = static_cast<uint32_t>(length);
}

// Text that is not on the heap can't be grown, so that case becomes a plain set. As realloc may
// move the block, source must not point into t.
void TextAppend(CountedText& t, const char* source)
{
    if (!IsOwned(t)) {
        TextSet(t, source);
        return;
    }
    if (!source || !*source)
        return;
    size_t add = strlen(source);
    char* grown = static_cast<char*>(realloc(t.text, t.length + add + 1));
    // A failed realloc leaves the old block valid, so t keeps its former text and length.
    if (!grown)
        return;
    // The extra byte copies the terminator: adding "cd" to "ab" writes 3 bytes at offset 2 of a
    // 5-byte block.
    memcpy(grown + t.length, source, add + 1);
    t.text = grown;
    t.length += static_cast<uint32_t>(add);
}

// Replaces the bytes with a private copy. A null source, zero length or failed allocation leaves
// null and length 0. Source must not be the buffer of b, which is freed first.
void BytesSet(CountedBytes& b, const uint8_t* source, uint32_t length)
{
    free(b.bytes);
    b = CountedBytes();
    if (!source || length == 0)
        return;
    b.bytes = static_cast<uint8_t*>(malloc(length));
    if (!b.bytes)
        return;
    memcpy(b.bytes, source, length);
    b.length = length;
}

LegacyList& LegacyFunctions() { return s_Functions; }
LegacyList& LegacyPcis() { return s_Pcis; }
LegacyList& LegacyMemories() { return s_Memories; }
LegacyList& LegacyIrqs() { return s_Irqs; }
LegacyList& LegacyDmas() { return s_Dmas; }
LegacyList& LegacyPorts() { return s_Ports; }
LegacyList& LegacyComponents() { return s_Components; }

// The trailing 0 just fills the five-value array; functions are compared by the first four.
LegacyFunction* FunctionRecordCreate(int64_t kind, int64_t a, int64_t b, int64_t c)
{
    const int64_t key[5] = {kind, a, b, c, 0};
    return CreateRecord<LegacyFunction>(s_Functions, key);
}

LegacyPci* PciRecordCreate(int64_t bus1, int64_t device, int64_t function1)
{
    const int64_t key[5] = {bus1, device, function1, 0, 0};
    return CreateRecord<LegacyPci>(s_Pcis, key);
}

LegacyMemory* MemoryRecordCreate(LegacyFunction* owner)
{
    return CreateChild<LegacyMemory>(s_Memories, owner, kChildMemory);
}

LegacyIrq* IrqRecordCreate(LegacyFunction* owner) { return CreateChild<LegacyIrq>(s_Irqs, owner, kChildIrq); }
LegacyDma* DmaRecordCreate(LegacyFunction* owner) { return CreateChild<LegacyDma>(s_Dmas, owner, kChildDma); }
LegacyPort* PortRecordCreate(LegacyFunction* owner) { return CreateChild<LegacyPort>(s_Ports, owner, kChildPort); }

LegacyComponent* ComponentRecordCreate(int64_t kind, int64_t a, int64_t b)
{
    const int64_t key[5] = {kind, a, b, 0, 0};
    return CreateRecord<LegacyComponent>(s_Components, key);
}

// Links the record behind those with a smaller or equal key, so its key must be final by now.
// Between keys 1 and 3, a record with key 2 goes in the middle.
void InsertRecordSorted(LegacyList& list, LegacyRecord* record)
{
    if (!record)
        return;
    LegacyRecord** link = &list.head;
    while (*link && list.compare(*link, record) <= 0) {
        // A reused record is already linked. Linking it again could make it point to itself, and
        // every walk over the list would then never end.
        if (*link == record)
            return;
        link = &(*link)->next;
    }
    if (*link == record)
        return;
    record->next = *link;
    *link = record;
}

// With keys 1, 3 and 5 in the list, looking for 3 gives 3 in mode 0 (exact), 5 in mode 1 (first
// above) and 3 in mode -1 (last not above). Looking for 2 gives null, 3 and 1. With usedOnly,
// records not in use are passed over. The key needs at least keyCount values.
LegacyRecord* FindRecord(LegacyList& list, int mode, const int64_t* key, bool usedOnly)
{
    if (!key)
        return nullptr;
    LegacyRecord probe;
    memcpy(probe.key, key, list.keyCount * sizeof probe.key[0]);
    LegacyRecord* last = nullptr;
    for (LegacyRecord* r = list.head; r; r = r->next) {
        if (usedOnly && !r->inUse)
            continue;
        int c = list.compare(r, &probe);
        if (mode == 0 && c == 0)
            return r;
        // The list is sorted, so no later record can match once one lies above the key.
        if (c > 0)
            return mode == 1 ? r : mode == -1 ? last : nullptr;
        last = r;
    }
    return mode == -1 ? last : nullptr;
}

// Records are only marked unused here, not removed, so pointers to them stay valid and creating
// the same key again revives them.
void ScanSystemResources()
{
    // PCI keys start with the bus and hold no kind, so these are reset without the ISA test below.
    for (LegacyRecord* r = s_Pcis.head; r; r = r->next)
        r->inUse = false;
    // Child keys begin with their owner's kind, so the resources of ISA functions keep their mark
    // along with the functions.
    for (LegacyList* list : {&s_Functions, &s_Memories, &s_Irqs, &s_Dmas, &s_Ports, &s_Components})
        for (LegacyRecord* r = list->head; r; r = r->next)
            if (r->key[0] != kLegacyKindIsa)
                r->inUse = false;
    // Must come before the ISA collectors, which skip resources held by records in use and would
    // otherwise add ISA devices for them.
    ScanPciFunctions();
    CollectIsaDevices();
    TraceUnused();
    QelLFBusGetMACInformation();
}

// Pass 0 to start a walk, which runs the scan on the first such call, and any other value to step
// on. After the last record it returns null until a new walk is started. Records not in use are
// returned too.
LegacyFunction* GetNextSystemFunction(int next)
{
    if (next == 0) {
        std::call_once(s_ScanOnce, ScanSystemResources);
        s_pCursor = static_cast<LegacyFunction*>(s_Functions.head);
    } else if (s_pCursor) {
        s_pCursor = static_cast<LegacyFunction*>(s_pCursor->next);
    }
    return s_pCursor;
}

// The null check comes first because the name is compared and copied as a string further down.
bool AddIsaDevice(const char* name, int irq, int dma, uint32_t portStart, uint32_t portEnd)
{
    return name && AddIsaDeviceRecords(name, irq, dma, portStart, portEnd, nullptr);
}

bool CollectIsaDevices()
{
    // The first device without a matching function gets number 1 again, giving the key
    // {kLegacyKindIsa, 1, 0, 1}.
    s_IsaSequence = 0;
    bool ok = CollectInterrupts();
    // The call stands left of && so that it runs even when an earlier collector failed.
    ok = CollectDma() && ok;
    ok = CollectIoPorts() && ok;
    return ok;
}

// Needs both the owner's class and the exact device name to match, so IRQ records without an owner
// never do. Returns 0 for a null name or when nothing matches.
int FindIrqOfNamedDevice(const char* name, int32_t classNumber)
{
    if (!name)
        return 0;
    for (LegacyRecord* r = s_Irqs.head; r; r = r->next) {
        LegacyIrq* irq = static_cast<LegacyIrq*>(r);
        if (irq->owner && irq->owner->classNumber == classNumber && irq->deviceName.length != 0 &&
            strcmp(irq->deviceName.text, name) == 0)
            return irq->number;
    }
    return 0;
}
