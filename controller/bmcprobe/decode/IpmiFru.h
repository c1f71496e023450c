// FRU inventory image (Platform Management FRU Information Storage Definition
// 1.0): the in-memory model, parsing, building and text dumps.
#pragma once

#include <cstdint>
#include <cstdio>

// FRUIgnoreChecksum (BmcOutput.h), nonzero, skips the header, area, record header and record data checksum tests.
#include "BmcOutput.h"

// FRU::sRet() uses these values as indexes into its table, so a new code goes at the end together
// with its text. The scan and build code treats nonzero as failure and passes the codes of inner
// calls up unchanged.
enum {
    FRU_RET_OK = 0,
    FRU_RET_COMMON_HEADER_INVALID = 1,
    FRU_RET_AREA_LENGTH_INVALID = 2,
    FRU_RET_AREA_CHECKSUM_INVALID = 3,
    FRU_RET_FIELD_EXCEEDS_AREA = 4,
    FRU_RET_FIELD_LENGTH_INVALID = 5,
    FRU_RET_AREA_EXCEEDS_RAWDATA = 6,
    FRU_RET_RECORD_LENGTH_INVALID = 7,
    FRU_RET_RECORD_CHECKSUM_INVALID = 8,
    FRU_RET_RECORD_EXCEEDS_RAWDATA = 9,
    FRU_RET_INVALID_RAWDATA_LENGTH = 10,
    FRU_RET_INVALID_AREA_POSITION = 11,
};

// Slots per area, fixed and custom fields together.
const unsigned short FRU_MAX_FIELDS = 15;
// The largest value of the six length bits, so a scanned field fits Data without a further check.
const unsigned short FRU_MAX_FIELD_BYTES = 63;
// Scanning and building both cut the internal use area to this size.
const unsigned short FRU_MAX_INTERNAL_USE = 256;
const unsigned short FRU_MAX_RECORDS = 20;
// The largest value a one-byte length can hold.
const unsigned short FRU_MAX_RECORD_BYTES = 255;

// One field with its type/length byte split into two members. There is no constructor, so Clear(),
// a setter or a successful scan has to come before the first use. Bytes of Data past Length have
// no meaning after a scan, which does not reset them.
struct FRU_FIELD {
    unsigned char TypeCode;  // 0 binary, 1 BCD plus, 2 6-bit packed, 3 8-bit
    unsigned short Length;   // 0-63
    unsigned char Data[FRU_MAX_FIELD_BYTES];

    void Clear();
    unsigned short ScanRawData(unsigned char* data, unsigned short size);
    unsigned short BuildRawData(unsigned char* out, unsigned short size);
    char* GetAsString(char* buffer, unsigned short size);
    void SetAsString(char* text);
    unsigned char GetAsByte();
    void SetAsByte(unsigned char value);
    unsigned int GetAsDWord();
    void SetAsDWord(unsigned int value);
    const char* GetAsDateTimeString();
    void SetAsDateTime();
    void Dump(FILE* file, const char* name);
};

// Common part of the chassis, board and product areas: the field list and its checksum. The
// derived areas supply the names and hold the values stored ahead of the fields. Members are
// undefined until Clear() runs, which the FRU constructor sees to for its three areas.
struct FRU_INFOAREA {
    virtual const char* sAreaName() = 0;
    virtual const char* sFieldName(unsigned short slot) = 0;

    // Set by a scan. Code that fills an area by hand must set it, or FRU::BuildRawData() and
    // Dump() leave the area out.
    unsigned short Present;
    unsigned char FormatVersion;
    // Not updated when a field is changed through an accessor. Slots at or above this count are
    // neither built nor dumped, so it must be raised past the last slot in use.
    unsigned short NumberOfFields;
    FRU_FIELD Fields[FRU_MAX_FIELDS];

    void Clear();
    unsigned short ScanRawData(unsigned char* data, unsigned short size, unsigned short firstField);
    unsigned short BuildRawData(unsigned char* out, unsigned short size, unsigned short firstField,
                                unsigned short* written);
    void DumpHeader(FILE* file);
    void DumpFields(FILE* file);

protected:
    // Hands out a slot whether or not NumberOfFields covers it; null past the last one.
    FRU_FIELD* Slot(unsigned short slot) { return slot < FRU_MAX_FIELDS ? &Fields[slot] : nullptr; }
};

// Slots 0 and 1 are the fixed fields, custom fields start at 2. ChassisType is written ahead of
// them, at offset 2 of the area.
struct FRU_CHASSISINFOAREA : FRU_INFOAREA {
    unsigned char ChassisType;

    const char* sAreaName() override;
    const char* sFieldName(unsigned short slot) override;
    static const char* sFieldNameChassisType() { return "ChassisType"; }
    const char* sChassisType();
    static const char* sChassisType(unsigned char type);
    FRU_FIELD* ChassisPartNumber() { return Slot(0); }
    FRU_FIELD* ChassisSerialNumber() { return Slot(1); }
    // The range is tested before adding, because n + 2 is cut to 16 bits when passed on: 65534
    // would come out as slot 0. The highest valid n is 12, for slot 14.
    FRU_FIELD* CustomInfo(unsigned short n) { return n < FRU_MAX_FIELDS - 2 ? Slot(n + 2) : nullptr; }
    void Dump(FILE* file);
};

// Slots 0 to 4 are the fixed fields. Language code and date take offsets 2 to 5 of the area, so
// the fields begin at 6.
struct FRU_BOARDINFOAREA : FRU_INFOAREA {
    unsigned char LanguageCode;
    FRU_FIELD ManufacturingDateTime;  // binary, 3 bytes: minutes since 1996-01-01

    const char* sAreaName() override;
    const char* sFieldName(unsigned short slot) override;
    static const char* sFieldNameManufacturingDateTime() { return "ManufacturingDateTime"; }
    FRU_FIELD* BoardManufacturer() { return Slot(0); }
    FRU_FIELD* BoardProductName() { return Slot(1); }
    FRU_FIELD* BoardSerialNumber() { return Slot(2); }
    FRU_FIELD* BoardPartNumber() { return Slot(3); }
    // Up to n = 9, which is slot 14.
    FRU_FIELD* CustomInfo(unsigned short n) { return n < FRU_MAX_FIELDS - 5 ? Slot(n + 5) : nullptr; }
    void Dump(FILE* file);
};

// Slots 0 to 6 are the fixed fields, and LanguageCode is stored at offset 2 of the area.
struct FRU_PRODUCTINFOAREA : FRU_INFOAREA {
    unsigned char LanguageCode;

    const char* sAreaName() override;
    const char* sFieldName(unsigned short slot) override;
    FRU_FIELD* ManufacturerName() { return Slot(0); }
    FRU_FIELD* ProductName() { return Slot(1); }
    FRU_FIELD* ProductPartModelNumber() { return Slot(2); }
    FRU_FIELD* ProductVersion() { return Slot(3); }
    FRU_FIELD* ProductSerialNumber() { return Slot(4); }
    // Up to n = 7, which is slot 14.
    FRU_FIELD* CustomInfo(unsigned short n) { return n < FRU_MAX_FIELDS - 7 ? Slot(n + 7) : nullptr; }
    void Dump(FILE* file);
};

// One multi record without its two checksums, which are tested on scanning and computed anew on
// building.
struct FRU_RECORD {
    unsigned char TypeId;
    unsigned char Format;  // bit 7 end of list, bits 3:0 record format version
    unsigned char Length;  // data bytes
    unsigned char Data[FRU_MAX_RECORD_BYTES];

    void Clear();
    unsigned short ScanRawData(unsigned char* data, unsigned short size);
    unsigned short BuildRawData(unsigned char* out, unsigned short size);
    const char* sTypeId();
    static const char* sTypeId(unsigned char typeId);
    static const char* sRecordName(unsigned short index);
    void Dump(FILE* file, unsigned short index);
};

// The whole image, with all parts held inside the object. The constructor clears it, so it can be
// filled or scanned at once. The areas have virtual methods, so reset it with Clear() and not with
// memset.
struct FRU {
    unsigned char FormatVersion;
    unsigned short InternalUseLength;
    unsigned char InternalUse[FRU_MAX_INTERNAL_USE];
    FRU_CHASSISINFOAREA Chassis;
    FRU_BOARDINFOAREA Board;
    FRU_PRODUCTINFOAREA Product;
    // Counts the records in use from index 0; it must be set by hand when records are added
    // without a scan.
    unsigned short NumberOfRecords;
    FRU_RECORD Records[FRU_MAX_RECORDS];

    FRU();
    void Clear();
    unsigned short ScanRawData(unsigned char* data, unsigned short size);
    unsigned short BuildRawData(unsigned char* out, unsigned short size, char* order);
    // End of the last part placed by the last BuildRawData (0 before any part).
    unsigned short BuiltLength() const { return m_BuiltLength; }
    static const char* sRet(unsigned short code);
    void Dump(FILE* file);

private:
    unsigned short m_BuiltLength = 0;
};
