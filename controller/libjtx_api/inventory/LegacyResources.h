// The record-based picture of the host's resources: seven process-wide
// ordered lists (functions, PCI functions, memory ranges, IRQs, DMA channels,
// I/O port ranges, components), filled once per process by one scan over
// /proc/bus/pci, /proc/interrupts, /proc/dma, /proc/ioports and the network
// interfaces. Records are never freed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A length and a heap text; an empty text is one shared literal.
struct CountedText {
    uint32_t length = 0;
    char* text = nullptr;
};

void TextClear(CountedText& t);
void TextFree(CountedText& t);
void TextSet(CountedText& t, const char* source);
void TextSetN(CountedText& t, const char* source, int n);
void TextAppend(CountedText& t, const char* source);
inline const char* TextGet(const CountedText& t) { return t.text ? t.text : ""; }

struct CountedBytes {
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
};

void BytesSet(CountedBytes& b, const uint8_t* source, uint32_t length);

struct LegacyRecord;
struct LegacyFunction;
typedef int (*LegacyCompare)(const LegacyRecord* a, const LegacyRecord* b);

// The common part: the key, the in-use flag, the list's comparison, the link
// and, for memory, IRQ, DMA and port records, the owning function.
struct LegacyRecord {
    int64_t key[5] = {};
    bool inUse = false;
    LegacyCompare compare = nullptr;
    LegacyRecord* next = nullptr;
    LegacyFunction* owner = nullptr;
};

enum LegacyChild { kChildMemory, kChildIrq, kChildDma, kChildPort, kChildKinds };

const int64_t kLegacyKindIsa = 2;
const int64_t kLegacyKindPci = 5;
const int32_t kIsaClassNetwork = 6;

struct LegacyFunction : LegacyRecord {
    uint32_t children[kChildKinds] = {};  // numbers given to the children so far
    int32_t classNumber = 0;
    CountedText description;
    CountedText name;
    CountedText vendorName;
    int32_t slotNumber = 0;
    CountedBytes hardwareAddress;
    CountedText deviceFilePath;
};

struct LegacyPci : LegacyRecord {
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint8_t revision = 0;
    uint8_t baseClass = 255;
    uint8_t subClass = 0;
    uint8_t progIf = 0;
    uint8_t bist = 3;
    uint8_t interruptPin = 0;
    uint8_t interruptLine = 0;
    int32_t bridgeBus = -1;
    uint8_t bridgeKind = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
    CountedText vendorName;
    CountedText subVendorName;
    CountedText deviceName;
};

struct LegacyMemory : LegacyRecord {
    uint32_t kind = 1;
    uint32_t base = 0;
    uint32_t baseHigh = 0;
    uint32_t length = 0;
};

struct LegacyIrq : LegacyRecord {
    uint32_t kind = 3;
    uint32_t trigger = 1;
    uint32_t sharing = 3;
    int32_t number = -1;
    CountedText deviceName;
};

struct LegacyDma : LegacyRecord {
    int32_t channel = -1;
    uint32_t kind = 1;
    uint32_t width = 1;
};

struct LegacyPort : LegacyRecord {
    uint32_t base = 0xFFFFFFFFu;
    uint32_t length = 0;
    uint32_t kind = 3;
};

struct LegacyComponent : LegacyRecord {
    int32_t slotNumber = -1;
    CountedText names;        // vendor name - device name
    CountedText description;  // class description
    CountedText ids;          // vendor / device
};

struct LegacyList {
    LegacyRecord* head;
    uint32_t keyCount;
    LegacyCompare compare;
};

LegacyList& LegacyFunctions();
LegacyList& LegacyPcis();
LegacyList& LegacyMemories();
LegacyList& LegacyIrqs();
LegacyList& LegacyDmas();
LegacyList& LegacyPorts();
LegacyList& LegacyComponents();

// Creation re-uses the record of an equal key (defaults again, in use) or
// allocates one; it does not insert. Null on allocation failure. A child made
// without an owner gets the key 0, 1, 0, 1, 1.
LegacyFunction* FunctionRecordCreate(int64_t kind, int64_t a, int64_t b, int64_t c);
LegacyPci* PciRecordCreate(int64_t bus1, int64_t device, int64_t function1);
LegacyMemory* MemoryRecordCreate(LegacyFunction* owner);
LegacyIrq* IrqRecordCreate(LegacyFunction* owner);
LegacyDma* DmaRecordCreate(LegacyFunction* owner);
LegacyPort* PortRecordCreate(LegacyFunction* owner);
LegacyComponent* ComponentRecordCreate(int64_t kind, int64_t a, int64_t b);

// Before the first record that compares greater; a record already in its
// place is not inserted again.
void InsertRecordSorted(LegacyList& list, LegacyRecord* record);
// mode 0: equal to key; 1: the first greater; -1: the last not greater (the
// last record when none is greater). usedOnly skips records not in use.
LegacyRecord* FindRecord(LegacyList& list, int mode, const int64_t* key, bool usedOnly);

void ScanSystemResources();
// next 0: the first function record, scanning once per process first;
// next 1: the record after the one returned last.
LegacyFunction* GetNextSystemFunction(int next);

bool AddIsaDevice(const char* name, int irq, int dma, uint32_t portStart, uint32_t portEnd);
bool CollectIsaDevices();
int FindIrqOfNamedDevice(const char* name, int32_t classNumber);

// The legacy PCI scan and its name sources.
struct FcController {
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
    uint32_t host = 0;
    uint8_t portName[8] = {};  // most significant byte first
};

struct LspciName {
    uint16_t vendorId;
    uint16_t deviceId;
    std::string name;
};

const char kAdapterIniFolder[] = "/etc/lfmagt";
const char kAdapterIniName[] = "Adapter.ini";
const char kAdapterIniPath[] = "/etc/lfmagt/Adapter.ini";
const char kLspciProgram[] = "/sbin/lspci";
const char kVmwarePci[] = "/proc/vmware/pci";

bool ScanPciFunctions();
bool ReadAdapterIniNames(uint32_t vendor, uint32_t device, uint32_t subsystem, std::string* deviceName,
                         std::string* vendorName);
void LoadLspciNames();
bool LspciDeviceName(uint16_t vendor, uint16_t device, char* buffer, uint32_t size);
const std::vector<LspciName>& LspciNameList();
// Rebuilds the FC controller list, at most once in 120 seconds.
void ScanFCC();
const std::vector<FcController>& ListOfFCControllers();
// Domain, bus, device, function and host of ".../dddd:bb:dd.f/hostN/...",
// read 13 characters before the first "host"; false when that lies before
// the start of the path or a field is missing.
bool FcHostPathRead(const char* path, FcController& out);
bool IsFCController(uint32_t segment, uint32_t bus, uint32_t device, uint32_t function, uint8_t* buffer, uint32_t size);
bool FindFCPortName(uint32_t bus, uint32_t device, uint32_t function, uint64_t* out);

// Network interface addresses into the function records.
struct VmwareNic {
    std::string device;
    std::string pci;
    std::string driver;
};

void QelLFBusGetMACInformation();
int VmwareIrqOfNic(const char* name);
const std::vector<VmwareNic>& VmwareNicList();
