// The lifecycle-management function list and the controller's internal event log (iEL).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
const unsigned short kVantraLabelMax = 64;
// One lifecycle-management function, 68 bytes as the controller sends them.
struct IPMI_COMM_OSTREL_VANTRA_FUNCTION {
    uint8_t bImageType;
    uint8_t bIndex;
    uint8_t bLabelLength;
    char szEntryLabel[kVantraLabelMax + 1];

    void Dump(unsigned short heading) const;
};
static_assert(offsetof(IPMI_COMM_OSTREL_VANTRA_FUNCTION, szEntryLabel) == 3, "Vantra function label");
static_assert(sizeof(IPMI_COMM_OSTREL_VANTRA_FUNCTION) == 68, "Vantra function record");

// The internal event log information.
struct IPMI_COMM_OSTREL_IEL_INFO {
    uint8_t bVersion;
    uint8_t bFragmentLength;
    uint8_t abMaxFragments[2];
    uint8_t abLastClear[4];
    uint8_t bMode;
    uint8_t abEntries[2];
    uint8_t abStartEntry[2];
    uint8_t abLastEntry[2];
    uint8_t abFreeFragments[2];
    uint8_t abRemovedFragments[2];
    uint8_t abUsedFragments[2];

    unsigned short NumberOfEntries() const { return static_cast<unsigned short>(abEntries[0] | abEntries[1] << 8); }
    unsigned short StartEntryIndex() const
    {
        return static_cast<unsigned short>(abStartEntry[0] | abStartEntry[1] << 8);
    }
    void Dump() const;
};
static_assert(offsetof(IPMI_COMM_OSTREL_IEL_INFO, bMode) == 8, "iEL info mode");
static_assert(offsetof(IPMI_COMM_OSTREL_IEL_INFO, abUsedFragments) == 19, "iEL info used fragments");
static_assert(sizeof(IPMI_COMM_OSTREL_IEL_INFO) == 21, "iEL info");

// One log entry in layout version 2: the head, then the data.
const unsigned short kIelEntryDumpMax = 50;
struct IPMI_COMM_OSTREL_IEL_ENTRY_V2 {
    uint8_t abNextEntry[2];
    uint8_t abErrorDetail[2];
    uint8_t abErrorClass[2];
    uint8_t abDateTime[4];
    uint8_t abDataBytes[2];
    uint8_t abData[1];

    // size: the bytes present from the start of the entry.
    void Dump(size_t size) const;
};
static_assert(offsetof(IPMI_COMM_OSTREL_IEL_ENTRY_V2, abDataBytes) == 10, "iEL entry data count");
static_assert(offsetof(IPMI_COMM_OSTREL_IEL_ENTRY_V2, abData) == 12, "iEL entry data");
const unsigned short kIelEntryHead = offsetof(IPMI_COMM_OSTREL_IEL_ENTRY_V2, abData);

// One log entry interpreted as text, 275 bytes.
const unsigned short kIelTextMax = 255;
struct IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT {
    uint8_t abEntryIndex[2];
    uint8_t abErrorDetail[2];
    uint8_t abErrorClass[2];
    uint8_t abTimestamp[4];
    uint8_t bSeverity;  // bits 6:4 severity, bit 7 component status signal, bit 3 automatic service call
    uint8_t bPageGroup;
    uint8_t abNextEntry[2];
    uint8_t abLanguage[2];
    uint8_t abTotalText[2];
    uint8_t bTextLength;
    uint8_t bRequestId;
    char acText[kIelTextMax];

    unsigned short NextEntryIndex() const { return static_cast<unsigned short>(abNextEntry[0] | abNextEntry[1] << 8); }
    static const char* sSeverity(unsigned char severity);
    static const char* sPageGroup(unsigned char group);
    void Dump() const;
    void DumpList(bool heading) const;
};
static_assert(offsetof(IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT, bSeverity) == 10, "iEL text severity");
static_assert(offsetof(IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT, bTextLength) == 18, "iEL text length");
static_assert(offsetof(IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT, acText) == 20, "iEL text");
static_assert(sizeof(IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT) == 275, "iEL entry as text");
#pragma pack(pop)
