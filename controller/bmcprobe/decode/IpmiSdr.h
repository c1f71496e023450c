// SDR record views: laid over the raw bytes of a record in its 65-byte slot,
// no constructor, no ownership. Offsets count from the record id.
#pragma once

#include <cstdint>

// One record slot: the first 64 bytes of a record and room for the id-string terminator.
const unsigned kSdrStoredBytes = 64;
const unsigned kSdrSlotBytes = 65;
// The record header: record id, SDR version, record type and the length of the rest.
const unsigned kSdrHeaderBytes = 5;
const unsigned kSdrLengthAt = 4;

struct IPMI_SDR {
    unsigned char m_abFirst;

    const unsigned char* Bytes() const { return &m_abFirst; }
    unsigned char* Bytes() { return &m_abFirst; }
    unsigned char Byte(unsigned i) const { return Bytes()[i]; }
    unsigned short Word(unsigned i) const { return static_cast<unsigned short>(Byte(i) | Byte(i + 1) << 8); }

    unsigned short RecordId() const { return Word(0); }
    unsigned char SdrVersion() const { return Byte(2); }
    unsigned char RecordType() const { return Byte(3); }
    unsigned char RecordLength() const { return Byte(4); }
    // The SDR version with its nibbles swapped is 15h or more.
    bool IsIpmi15Layout() const;

    const char* sRecordType() const;
    const char* sIDString();
    // The shared id-string rule: "?" unless 8-bit ASCII of at most 16 bytes;
    // writes the terminator behind the string.
    static const char* sIDString(unsigned char typeLength, unsigned char* string);
    static const char* sEntityID(unsigned short entity);
    static const char* sSensorType(unsigned short type);
    static const char* sDeviceType(unsigned short type);
    static const char* sDeviceTypeModifier(unsigned short type, unsigned short modifier);
    void Dump() const;

protected:
    const char* IdStringAt(unsigned char ownType, unsigned typeLengthAt);
};

// Names of the maker's OEM sensor types C0h-F2h; "Unknown" for the rest.
const char* OtSensorTypeName(unsigned short type);

const unsigned char SDR_FULL_SENSOR = 0x01;
const unsigned char SDR_COMPACT_SENSOR = 0x02;
const unsigned char SDR_EVENT_ONLY = 0x03;
const unsigned char SDR_GENERIC_LOCATOR = 0x10;
const unsigned char SDR_FRU_LOCATOR = 0x11;
const unsigned char SDR_MC_LOCATOR = 0x12;
const unsigned char SDR_OEM = 0xC0;

// Position of the id-string type/length byte; every string with its terminator ends inside the slot.
const unsigned kIdFull = 47;
const unsigned kIdCompact = 31;
const unsigned kIdEventOnly = 16;
const unsigned kIdLocator = 15;
static_assert(kIdFull + 1 + 16 < kSdrSlotBytes, "id string of a full record stays inside the slot");
