/*
 * Converts a FRU inventory image between raw bytes and an in-memory model, and prints the model.
 * FRU::ScanRawData clears the model, checks the common header and follows its offsets, handing
 * areas and records to their own ScanRawData; the first error ends the scan and keeps what was
 * read before it. FRU::BuildRawData lays the parts out in a chosen order and completes the header
 * last. Checksums make the bytes of a block add up to 0 modulo 256. The Dump methods write columns
 * to stdout and key=value lines to other streams.
 */
#include "IpmiFru.h"

#include <cstring>

#include "BmcOutput.h"
#include "BmcText.h"

namespace {
const uint32_t kFruEpoch = 820454400;  // 1996-01-01 00:00:00 in seconds since 1970

// Byte sum modulo 256. A block that contains its own checksum byte passes when this gives 0; the
// checksum to store is the negated sum of the other bytes.
unsigned char Sum(const unsigned char* p, unsigned n)
{
    unsigned char s = 0;
    for (unsigned i = 0; i < n; ++i)
        s = static_cast<unsigned char>(s + p[i]);
    return s;
}

// Compares the stream itself, so stdout redirected to a file still gets the console layout.
bool Console(FILE* file) { return file == stdout; }

// Console line: eight blanks, the name padded to 25 columns, the value.
void NameLine(FILE* file, const char* name, const char* text)
{
    // A name longer than 25 characters gets no padding. The width is held at 0 because printf
    // takes a negative one as left-justified with its absolute value and would still pad.
    int pad = 25 - static_cast<int>(strlen(name));
    fprintf(file, "        %s%*s%s\n", name, pad > 0 ? pad : 0, "", text);
}
}  // namespace

// ---- FRU_FIELD ----

void FRU_FIELD::Clear()
{
    TypeCode = 0;
    Length = 0;
    memset(Data, 0, sizeof(Data));
}

// The first byte holds the type in bits 7:6 and the length in bits 5:0: C5h means type 3 with 5
// data bytes. The size argument counts the bytes left, this one included. When the field does not
// fit, TypeCode and Length already have their new values while Data keeps the old bytes.
unsigned short FRU_FIELD::ScanRawData(unsigned char* data, unsigned short size)
{
    if (size == 0)
        return FRU_RET_FIELD_EXCEEDS_AREA;
    TypeCode = data[0] >> 6;
    Length = data[0] & 0x3F;
    if (Length + 1u > size)
        return FRU_RET_FIELD_EXCEEDS_AREA;
    memcpy(Data, data + 1, Length);
    return FRU_RET_OK;
}

unsigned short FRU_FIELD::BuildRawData(unsigned char* out, unsigned short size)
{
    if (Length + 1u > size)
        return FRU_RET_FIELD_EXCEEDS_AREA;
    // The length has only six bits in the type/length byte; 64 would run into the type bits.
    if (Length > FRU_MAX_FIELD_BYTES)
        return FRU_RET_FIELD_LENGTH_INVALID;
    out[0] = static_cast<unsigned char>((TypeCode & 3) << 6 | Length);
    memcpy(out + 1, Data, Length);
    return FRU_RET_OK;
}

char* FRU_FIELD::GetAsString(char* buffer, unsigned short size)
{
    // A null buffer or a zero size comes back untouched; otherwise the text is terminated, and cut
    // short if the buffer is too small.
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = 0;
    unsigned n = Length > FRU_MAX_FIELD_BYTES ? FRU_MAX_FIELD_BYTES : Length;
    unsigned pos = 0;
    switch (TypeCode) {
    case 0:
        for (unsigned i = 0; i < n; ++i) {
            // The first byte takes 4 characters and later ones 5 with their comma; one more is
            // kept for the terminator. The break below leaves just the loop, so a short buffer
            // ends after a whole byte and not in the middle of one.
            unsigned need = i ? 5 : 4;
            if (pos + need + 1 > size)
                break;
            pos += snprintf(buffer + pos, size - pos, i ? ",0x%02X" : "0x%02X", Data[i]);
        }
        break;
    case 1: {
        // Indexed by nibble: 10 is a blank, 11 a minus, 12 a point, 13 to 15 blanks. Data 1B 25
        // (hex) gives "1-25".
        static const char kBcd[] = "0123456789 -.   ";
        for (unsigned i = 0; i < n && pos + 3 <= size; ++i) {
            buffer[pos++] = kBcd[Data[i] >> 4];
            buffer[pos++] = kBcd[Data[i] & 0x0F];
        }
        buffer[pos] = 0;
        break;
    }
    case 3:
        // Bytes below 20h become blanks, so a zero byte inside the data does not end the text
        // early.
        for (unsigned i = 0; i < n && pos + 1 < size; ++i)
            buffer[pos++] = Data[i] < 0x20 ? ' ' : static_cast<char>(Data[i]);
        buffer[pos] = 0;
        break;
    default:  // 6-bit packed ASCII is not rendered
        break;
    }
    return buffer;
}

// Stores text as an 8-bit field of at most 63 bytes; the rest is dropped. Null and empty text both
// give length 0, which BuildRawData() writes as the single byte C0h.
void FRU_FIELD::SetAsString(char* text)
{
    Clear();
    TypeCode = 3;
    if (text == nullptr)
        return;
    unsigned n = 0;
    for (const char* p = text; *p && n < FRU_MAX_FIELD_BYTES; ++p) {
        // A backslash followed by the digit 0 in the text stands for one zero byte, so two
        // characters are consumed and one byte is stored.
        if (p[0] == '\\' && p[1] == '0') {
            Data[n++] = 0;
            ++p;
        } else {
            Data[n++] = static_cast<unsigned char>(*p);
        }
    }
    // The text "A" is thus stored as 41 00 with length 2, and GetAsString() returns it with a
    // blank at the end.
    if (n == 1)  // a type/length byte of C1h would read as the end marker
        Data[n++] = 0;
    Length = static_cast<unsigned short>(n);
}

// 0 is also the answer for an empty or non-binary field, so the caller cannot tell that from a
// stored 0.
unsigned char FRU_FIELD::GetAsByte() { return TypeCode == 0 && Length > 0 ? Data[0] : 0; }

void FRU_FIELD::SetAsByte(unsigned char value)
{
    // Clear() also sets TypeCode to 0, the binary type that GetAsByte() asks for.
    Clear();
    Length = 1;
    Data[0] = value;
}

// Reads a little-endian number from a binary field of 3 or more bytes: A0 05 00 (hex) gives 1440.
// Three bytes are accepted because the manufacturing date has that size; bytes after the fourth
// are ignored.
unsigned int FRU_FIELD::GetAsDWord()
{
    if (TypeCode != 0 || Length < 3)
        return 0;
    unsigned int v = Data[0] | Data[1] << 8 | Data[2] << 16;
    // The cast comes before the shift because a byte of 80h or more, moved up 24 bits, does not
    // fit a signed int.
    if (Length >= 4)
        v |= static_cast<unsigned int>(Data[3]) << 24;
    return v;
}

void FRU_FIELD::SetAsDWord(unsigned int value)
{
    Clear();
    Length = 4;
    for (int i = 0; i < 4; ++i)
        Data[i] = static_cast<unsigned char>(value >> (8 * i));
}

const char* FRU_FIELD::GetAsDateTimeString()
{
    if (TypeCode != 0 || Length != 3)
        return "";
    // The field counts minutes: 1440 becomes 86400 seconds after the epoch, 820540800. The largest
    // 24-bit count gives 1827087300, which still fits 32 bits.
    return stime(GetAsDWord() * 60u + kFruEpoch);
}

void FRU_FIELD::SetAsDateTime()
{
    uint32_t now = time_rtc(nullptr);
    // A clock at or before the start of 1996 stores 0, since the unsigned subtraction would wrap
    // around. Seconds beyond the last full minute are dropped.
    uint32_t minutes = now > kFruEpoch ? (now - kFruEpoch) / 60 : 0;
    Clear();
    Length = 3;
    for (int i = 0; i < 3; ++i)
        Data[i] = static_cast<unsigned char>(minutes >> (8 * i));
}

void FRU_FIELD::Dump(FILE* file, const char* name)
{
    if (file == nullptr || Length == 0)
        return;
    // 63 binary bytes need 4 + 62 * 5 = 314 characters, so 316 holds the longest field with its
    // terminator.
    char text[316 + 32];
    GetAsString(text, 316);
    char line[sizeof(text) + 8];
    // The test looks at type and length alone, so a binary field of 3 bytes gets a date behind its
    // hex bytes whatever slot it is in.
    if (TypeCode == 0 && Length == 3)
        snprintf(line, sizeof(line), "%s, \"%s\"", text, GetAsDateTimeString());
    else if (TypeCode == 3)
        snprintf(line, sizeof(line), "\"%s\"", text);
    else
        snprintf(line, sizeof(line), "%s", text);
    // The key=value layout has tags for two types, B for binary and S for 8-bit text; BCD and
    // 6-bit fields write no line there.
    if (Console(file))
        NameLine(file, name, line);
    else if (TypeCode == 0)
        fprintf(file, "    %s=B,%s\n", name, line);
    else if (TypeCode == 3)
        fprintf(file, "    %s=S,%s\n", name, line);
}

// ---- FRU_INFOAREA ----

void FRU_INFOAREA::Clear()
{
    // Members are reset one by one because the area has virtual methods, and a memset over the
    // object would wipe its vtable pointer. What the derived areas add, such as ChassisType, is
    // reset by FRU::Clear().
    Present = 0;
    FormatVersion = 1;
    NumberOfFields = 0;
    for (FRU_FIELD& f : Fields)
        f.Clear();
}

// Parses what the three areas share: format version, length, checksum and the list of fields.
// firstField is the offset of the first type/length byte, 3 for chassis and product and 6 for
// board; the caller reads the bytes between the length and that offset itself.
unsigned short FRU_INFOAREA::ScanRawData(unsigned char* data, unsigned short size, unsigned short firstField)
{
    if (size < firstField || size < 2)
        return FRU_RET_AREA_LENGTH_INVALID;
    // The length byte counts units of 8 bytes, so 3 means a 24-byte area, checksum and padding
    // included.
    unsigned length = data[1] * 8u;
    if (length > size || length < 8 || length < firstField)
        return FRU_RET_AREA_LENGTH_INVALID;
    if (!FRUIgnoreChecksum && Sum(data, length) != 0)
        return FRU_RET_AREA_CHECKSUM_INVALID;
    // Set before the fields are read: if a field fails later, the area stays present with the
    // NumberOfFields that were complete.
    Present = 1;
    FormatVersion = data[0];
    unsigned pos = firstField;
    NumberOfFields = 0;
    while (NumberOfFields < FRU_MAX_FIELDS) {
        // The smallest valid rest is two bytes, the end marker and the checksum.
        if (pos + 2 > length)
            return FRU_RET_FIELD_EXCEEDS_AREA;
        // C1h has to be tested before the field is parsed, where it would read as 8-bit text of
        // length 1.
        if (data[pos] == 0xC1)
            return FRU_RET_OK;
        // The area's last byte is its checksum and is kept out of the field's reach. In an 8-byte
        // area with firstField 3, the field at offset 3 gets 8 - 3 - 1 = 4 bytes, itself included.
        unsigned short ret =
            Fields[NumberOfFields].ScanRawData(data + pos, static_cast<unsigned short>(length - pos - 1));
        if (ret)
            return ret;
        pos += Fields[NumberOfFields].Length + 1u;
        ++NumberOfFields;
    }
    // Reached after FRU_MAX_FIELDS fields; the scan then ends without looking for an end marker,
    // and further fields are ignored.
    return FRU_RET_OK;
}

// Writes the shared part of an area. The caller must have filled the bytes from offset 2 up to
// firstField beforehand, because the checksum computed here covers them. On success, written
// receives the padded length.
unsigned short FRU_INFOAREA::BuildRawData(unsigned char* out, unsigned short size, unsigned short firstField,
                                          unsigned short* written)
{
    if (size < firstField)
        return FRU_RET_AREA_EXCEEDS_RAWDATA;
    FormatVersion = 1;
    out[0] = 1;
    unsigned pos = firstField;
    for (unsigned i = 0; i < NumberOfFields && i < FRU_MAX_FIELDS; ++i) {
        if (pos + 2 > size)
            return FRU_RET_FIELD_EXCEEDS_AREA;
        // Two bytes are held back from the field for the end marker and the checksum.
        unsigned short ret = Fields[i].BuildRawData(out + pos, static_cast<unsigned short>(size - pos - 2));
        if (ret)
            return ret;
        pos += Fields[i].Length + 1u;
    }
    if (pos + 2 > size)
        return FRU_RET_AREA_EXCEEDS_RAWDATA;
    out[pos++] = 0xC1;
    // This zero is padding, or the place of the checksum if the area ends here. One field C2 41 00
    // at offset 3 puts C1h at 6 and this byte at 7; the area is then 8 bytes long and needs no
    // more padding.
    out[pos++] = 0x00;
    while (pos % 8) {
        if (pos >= size)
            return FRU_RET_AREA_EXCEEDS_RAWDATA;
        out[pos++] = 0;
    }
    // The length has to fit one byte of 8-byte units, which limits an area to 2040 bytes.
    if (pos / 8 > 255)
        return FRU_RET_AREA_EXCEEDS_RAWDATA;
    out[1] = static_cast<unsigned char>(pos / 8);
    // The checksum goes into the last byte and covers the length byte, so out[1] must be set
    // before it.
    out[pos - 1] = static_cast<unsigned char>(-Sum(out, pos - 1));
    if (written)
        *written = static_cast<unsigned short>(pos);
    return FRU_RET_OK;
}

void FRU_INFOAREA::DumpHeader(FILE* file)
{
    if (file == nullptr)
        return;
    if (Console(file)) {
        fprintf(file, "      %s:\n", sAreaName());
        fprintf(file, "        FormatVersion            0x%02X\n", FormatVersion);
    } else {
        fprintf(file, "  ; %s:\n", sAreaName());
    }
}

void FRU_INFOAREA::DumpFields(FILE* file)
{
    // The index doubles as the slot number, and the virtual sFieldName() gives it the name used by
    // the area at hand.
    for (unsigned short i = 0; i < NumberOfFields && i < FRU_MAX_FIELDS; ++i)
        Fields[i].Dump(file, sFieldName(i));
}

// ---- the three areas ----

const char* FRU_CHASSISINFOAREA::sAreaName() { return "Chassis Info Area"; }

const char* FRU_CHASSISINFOAREA::sFieldName(unsigned short slot)
{
    static const char* const kNames[] = {"ChassisPartNumber", "ChassisSerialNumber"};
    if (slot < 2)
        return kNames[slot];
    // Custom fields are numbered from 0 after the two fixed slots, so slot 2 becomes
    // ChassisCustomInfoField0. The static buffer is overwritten by the next custom name.
    static char s_sz[40];
    snprintf(s_sz, sizeof(s_sz), "ChassisCustomInfoField%u", slot - 2u);
    return s_sz;
}

const char* FRU_CHASSISINFOAREA::sChassisType() { return sChassisType(ChassisType); }

const char* FRU_CHASSISINFOAREA::sChassisType(unsigned char type)
{
    static const char* const kTypes[] = {"NotImplemented",
                                         "Other",
                                         "Unknown",
                                         "Desktop",
                                         "LowProfileDesktop",
                                         "PizzaBox",
                                         "MiniTower",
                                         "Tower",
                                         "Portable",
                                         "LapTop",
                                         "Notebook",
                                         "HandHeld",
                                         "DockingStation",
                                         "AllInOne",
                                         "SubNotebook",
                                         "SpaceSaving",
                                         "LunchBox",
                                         "MainServerChassis",
                                         "ExpansionChassis",
                                         "SubChassis",
                                         "BusExpansionChassis",
                                         "PeripheralChassis",
                                         "RAIDChassis",
                                         "RackMountChassis",
                                         "SealedCasePC",
                                         "MultiSystem",
                                         "CompactPCI",
                                         "AdvancedTCA",
                                         "Blade",
                                         "BladeEnclosure"};
    // The bound follows the table size; types past its end read the same as type 0.
    return type < sizeof(kTypes) / sizeof(kTypes[0]) ? kTypes[type] : "NotImplemented";
}

void FRU_CHASSISINFOAREA::Dump(FILE* file)
{
    // An area that was not scanned or marked present prints nothing, not even its heading.
    if (file == nullptr || !Present)
        return;
    DumpHeader(file);
    if (Console(file))
        fprintf(file, "        %s              %u = 0x%02X = %s\n", sFieldNameChassisType(), ChassisType, ChassisType,
                sChassisType());
    else
        fprintf(file, "    %s=%u, \"%s\"\n", sFieldNameChassisType(), ChassisType, sChassisType());
    DumpFields(file);
    fprintf(file, "\n");
}

const char* FRU_BOARDINFOAREA::sAreaName() { return "Board Info Area"; }

const char* FRU_BOARDINFOAREA::sFieldName(unsigned short slot)
{
    static const char* const kNames[] = {"BoardManufacturer", "BoardProductName", "BoardSerialNumber",
                                         "BoardPartNumber", "BoardFRUFileId"};
    // The first five slots have fixed names; slot 5 becomes BoardCustomInfoField0.
    if (slot < 5)
        return kNames[slot];
    static char s_sz[40];
    snprintf(s_sz, sizeof(s_sz), "BoardCustomInfoField%u", slot - 5u);
    return s_sz;
}

void FRU_BOARDINFOAREA::Dump(FILE* file)
{
    if (file == nullptr || !Present)
        return;
    DumpHeader(file);
    if (Console(file))
        fprintf(file, "        LanguageCode             0x%02X\n", LanguageCode);
    // This value sits outside Fields because it has no type/length byte in the image. As a 3-byte
    // binary field it prints with its date.
    ManufacturingDateTime.Dump(file, sFieldNameManufacturingDateTime());
    DumpFields(file);
    fprintf(file, "\n");
}

const char* FRU_PRODUCTINFOAREA::sAreaName() { return "Product Info Area"; }

const char* FRU_PRODUCTINFOAREA::sFieldName(unsigned short slot)
{
    static const char* const kNames[] = {"ManufacturerName", "ProductName",         "ProductPartModelNumber",
                                         "ProductVersion",   "ProductSerialNumber", "AssetTag",
                                         "ProductFRUFileId"};
    // The first seven slots have fixed names; slot 7 becomes ProductCustomInfoField0.
    if (slot < 7)
        return kNames[slot];
    static char s_sz[40];
    snprintf(s_sz, sizeof(s_sz), "ProductCustomInfoField%u", slot - 7u);
    return s_sz;
}

void FRU_PRODUCTINFOAREA::Dump(FILE* file)
{
    if (file == nullptr || !Present)
        return;
    DumpHeader(file);
    if (Console(file))
        fprintf(file, "        LanguageCode             0x%02X\n", LanguageCode);
    DumpFields(file);
    fprintf(file, "\n");
}

// ---- FRU_RECORD ----

void FRU_RECORD::Clear()
{
    TypeId = 0;
    Format = 0;
    Length = 0;
    memset(Data, 0, sizeof(Data));
}

// A record starts with five bytes: type, format, length, data checksum and header checksum. TypeId
// and Format are stored before the checks, so they change even when the record is refused.
unsigned short FRU_RECORD::ScanRawData(unsigned char* data, unsigned short size)
{
    if (size < 5)
        return FRU_RET_RECORD_LENGTH_INVALID;
    TypeId = data[0];
    Format = data[1];
    unsigned length = data[2];
    // The header is checked before its length is used to reach the data.
    if (!FRUIgnoreChecksum && Sum(data, 5) != 0)
        return FRU_RET_RECORD_CHECKSUM_INVALID;
    if ((Format & 0x0F) == 1) {
        // Length in 8-byte units including the header; 0 or above 32 does not fit 0-255 data bytes.
        if (length == 0 || length * 8 - 5 > FRU_MAX_RECORD_BYTES)
            return FRU_RET_RECORD_LENGTH_INVALID;
        // A length byte of 2 means 16 bytes in all, leaving 11 data bytes. From here on the length
        // counts data bytes, whatever the format.
        length = length * 8 - 5;
    }
    if (length + 5 > size)
        return FRU_RET_RECORD_LENGTH_INVALID;
    // The data checksum is in the header, at byte 3, so it is added to the sum of the data.
    if (!FRUIgnoreChecksum && static_cast<unsigned char>(Sum(data + 5, length) + data[3]) != 0)
        return FRU_RET_RECORD_CHECKSUM_INVALID;
    Length = static_cast<unsigned char>(length);
    memcpy(Data, data + 5, length);
    return FRU_RET_OK;
}

// Writes the five header bytes and the data. Length counts data bytes, so the format version is
// set to 2, because ScanRawData() would take the length of a version 1 record as 8-byte units. The
// end-of-list bit is kept.
unsigned short FRU_RECORD::BuildRawData(unsigned char* out, unsigned short size)
{
    if (Length + 5u > size)
        return FRU_RET_RECORD_EXCEEDS_RAWDATA;
    Format = static_cast<unsigned char>((Format & 0x80) | 0x02);
    out[0] = TypeId;
    out[1] = Format;
    out[2] = Length;
    memcpy(out + 5, Data, Length);
    // The data checksum comes first because the header checksum covers it. Type C0h, format 82h
    // and data 01 02 give FDh here and BFh in the next byte.
    out[3] = static_cast<unsigned char>(-Sum(Data, Length));
    out[4] = static_cast<unsigned char>(-Sum(out, 4));
    return FRU_RET_OK;
}

const char* FRU_RECORD::sTypeId() { return sTypeId(TypeId); }

const char* FRU_RECORD::sTypeId(unsigned char typeId)
{
    switch (typeId) {
    case 0x00: return "PowerSupplyInfo";
    case 0x01: return "DCOutput";
    case 0x02: return "DCLoad";
    case 0x03: return "ManagementAccess";
    default: return typeId >= 0xC0 ? "OEMRecord" : "?";
    }
}

const char* FRU_RECORD::sRecordName(unsigned short index)
{
    static char s_sz[16];
    // Records are counted from 0 in the array and from 1 in the output. "Record65536", the longest
    // name possible, fits the buffer.
    snprintf(s_sz, sizeof(s_sz), "Record%u", index + 1u);
    return s_sz;
}

void FRU_RECORD::Dump(FILE* file, unsigned short index)
{
    if (file == nullptr)
        return;
    const char* name = sRecordName(index);
    int len = static_cast<int>(strlen(name));
    if (Console(file)) {
        // The suffix TypeID takes 6 of the 25 name columns and Data takes 4, so both values line
        // up with those of the fields.
        int pad = 25 - len - 6;
        fprintf(file, "        %sTypeID%*s0x%02X = %s\n", name, pad > 0 ? pad : 0, "", TypeId, sTypeId());
        pad = 25 - len - 4;
        fprintf(file, "        %sData%*s", name, pad > 0 ? pad : 0, "");
        for (unsigned i = 0; i < Length; ++i)
            fprintf(file, i ? ",0x%02X" : "0x%02X", Data[i]);
        fprintf(file, "\n");
    } else {
        fprintf(file, "    %s=0x%02X", name, TypeId);
        for (unsigned i = 0; i < Length; ++i)
            fprintf(file, ",0x%02X", Data[i]);
        fprintf(file, "\n");
    }
}

// ---- FRU ----

FRU::FRU() { Clear(); }

// Sets the model to an empty image: no area present, no records, and a manufacturing date of three
// zero bytes. The date gets Length 3 because it is a fixed part of the board area. The built
// length is left alone.
void FRU::Clear()
{
    FormatVersion = 1;
    InternalUseLength = 0;
    memset(InternalUse, 0, sizeof(InternalUse));
    Chassis.Clear();
    Chassis.ChassisType = 0;
    Board.Clear();
    Board.LanguageCode = 25;
    Board.ManufacturingDateTime.Clear();
    Board.ManufacturingDateTime.Length = 3;
    Product.Clear();
    Product.LanguageCode = 25;
    NumberOfRecords = 0;
    for (FRU_RECORD& r : Records)
        r.Clear();
}

unsigned short FRU::ScanRawData(unsigned char* data, unsigned short size)
{
    // Clearing first keeps parts of an earlier image from surviving in areas the new one lacks.
    Clear();
    if (data == nullptr || size == 0)
        return FRU_RET_INVALID_RAWDATA_LENGTH;
    // Tested before the size, so data beginning with 0 reports a bad header even when it is
    // shorter than 8 bytes.
    if (data[0] == 0)
        return FRU_RET_COMMON_HEADER_INVALID;
    if (size < 8)
        return FRU_RET_INVALID_RAWDATA_LENGTH;
    if (!FRUIgnoreChecksum && Sum(data, 8) != 0)
        return FRU_RET_COMMON_HEADER_INVALID;
    FormatVersion = data[0];

    // Header bytes 1 to 5 are offsets in units of 8 bytes, and 0 means that the part is absent.
    if (data[1]) {
        unsigned start = data[1] * 8u;
        if (start >= size)
            return FRU_RET_INVALID_AREA_POSITION;
        // This area has no length of its own, so it runs to the nearest area that starts at or
        // after it, or to the end of the data. With offsets 1 here and 10 for the chassis, that is
        // (10 - 1) * 8 = 72 bytes.
        unsigned length = size - start;
        for (int i = 2; i <= 5; ++i)
            if (data[i] >= data[1] && (data[i] - data[1]) * 8u < length)
                length = (data[i] - data[1]) * 8u;
        // A longer area is cut to the size of the buffer without an error.
        if (length > FRU_MAX_INTERNAL_USE)
            length = FRU_MAX_INTERNAL_USE;
        memcpy(InternalUse, data + start, length);
        InternalUseLength = static_cast<unsigned short>(length);
    }
    if (data[2]) {
        unsigned start = data[2] * 8u;
        // The chassis type is read before the area's own scan has checked any size, so its three
        // leading bytes must be there.
        if (start + 3 > size)
            return FRU_RET_INVALID_AREA_POSITION;
        Chassis.ChassisType = data[start + 2];
        unsigned short ret = Chassis.ScanRawData(data + start, static_cast<unsigned short>(size - start), 3);
        if (ret)
            return ret;
    }
    if (data[3]) {
        unsigned start = data[3] * 8u;
        if (start + 6 > size)
            return FRU_RET_INVALID_AREA_POSITION;
        Board.LanguageCode = data[start + 2];
        // The date is rebuilt as a 3-byte binary field, the only form GetAsDateTimeString()
        // accepts.
        Board.ManufacturingDateTime.Clear();
        Board.ManufacturingDateTime.Length = 3;
        memcpy(Board.ManufacturingDateTime.Data, data + start + 3, 3);
        unsigned short ret = Board.ScanRawData(data + start, static_cast<unsigned short>(size - start), 6);
        if (ret)
            return ret;
    }
    if (data[4]) {
        unsigned start = data[4] * 8u;
        if (start + 3 > size)
            return FRU_RET_INVALID_AREA_POSITION;
        Product.LanguageCode = data[start + 2];
        unsigned short ret = Product.ScanRawData(data + start, static_cast<unsigned short>(size - start), 3);
        if (ret)
            return ret;
    }
    if (data[5]) {
        unsigned pos = data[5] * 8u;
        // The list has no count; it ends at the record with bit 7 set in Format. After
        // FRU_MAX_RECORDS records the scan stops with success even without that bit.
        for (unsigned n = 0; n < FRU_MAX_RECORDS; ++n) {
            if (pos >= size)
                return FRU_RET_INVALID_AREA_POSITION;
            unsigned short ret = Records[n].ScanRawData(data + pos, static_cast<unsigned short>(size - pos));
            if (ret)
                return ret;
            ++NumberOfRecords;
            // Length already counts data bytes, so this also steps over version 1 records: 11 + 5
            // = 16 for a length byte of 2.
            pos += Records[n].Length + 5u;
            if (Records[n].Format & 0x80)
                return FRU_RET_OK;
        }
    }
    return FRU_RET_OK;
}

// Writes the parts in the order of the letters I, C, B, P and M, for internal use, chassis, board,
// product and multi records; a null order means "ICBPM". Other letters and absent parts are
// skipped, and a part whose letter is missing is left out. BuiltLength() gives the end of the
// result.
unsigned short FRU::BuildRawData(unsigned char* out, unsigned short size, char* order)
{
    m_BuiltLength = 0;
    if (out == nullptr || size < 8)
        return FRU_RET_INVALID_RAWDATA_LENGTH;
    // Parts that are not placed keep offset 0, which a scan reads as absent. Bytes 0, 6 and 7 are
    // written after the loop, so an error return leaves them as they were.
    memset(out + 1, 0, 5);
    unsigned pos = 8;
    const char* walk = order ? order : "ICBPM";
    for (; *walk; ++walk) {
        char letter = *walk;
        bool known = letter == 'I' || letter == 'C' || letter == 'B' || letter == 'P' || letter == 'M';
        if (!known)
            continue;
        if ((letter == 'I' && InternalUseLength == 0) || (letter == 'C' && !Chassis.Present) ||
            (letter == 'B' && !Board.Present) || (letter == 'P' && !Product.Present) ||
            (letter == 'M' && NumberOfRecords == 0))
            continue;
        // An offset byte holds at most 255 units of 8 bytes.
        if (pos / 8 > 255)
            return FRU_RET_AREA_EXCEEDS_RAWDATA;
        unsigned char offset = static_cast<unsigned char>(pos / 8);
        unsigned short written = 0;
        unsigned short ret = 0;
        switch (letter) {
        case 'I': {
            out[1] = offset;
            unsigned length = InternalUseLength > FRU_MAX_INTERNAL_USE ? FRU_MAX_INTERNAL_USE : InternalUseLength;
            if (pos >= size || pos + length > size)
                return FRU_RET_AREA_EXCEEDS_RAWDATA;
            memcpy(out + pos, InternalUse, length);
            // The built length ends at the last data byte, while pos moves on to a multiple of 8
            // for the next offset: 10 bytes at 8 give a built length of 18 and pos 24.
            m_BuiltLength = static_cast<unsigned short>(pos + length);
            pos += (length + 7) / 8 * 8;
            // Continues the loop over the letters, passing by the common step after the switch,
            // since written stays 0 for this part.
            continue;
        }
        case 'C':
            out[2] = offset;
            if (pos + 3 > size)
                return FRU_RET_AREA_EXCEEDS_RAWDATA;
            // The type byte has to be in place before BuildRawData() runs, as the area checksum
            // covers it; language code and date follow the same rule below.
            out[pos + 2] = Chassis.ChassisType;
            ret = Chassis.BuildRawData(out + pos, static_cast<unsigned short>(size - pos), 3, &written);
            break;
        case 'B':
            out[3] = offset;
            if (pos + 6 > size)
                return FRU_RET_AREA_EXCEEDS_RAWDATA;
            out[pos + 2] = Board.LanguageCode;
            memcpy(out + pos + 3, Board.ManufacturingDateTime.Data, 3);
            ret = Board.BuildRawData(out + pos, static_cast<unsigned short>(size - pos), 6, &written);
            break;
        case 'P':
            out[4] = offset;
            if (pos + 3 > size)
                return FRU_RET_AREA_EXCEEDS_RAWDATA;
            out[pos + 2] = Product.LanguageCode;
            ret = Product.BuildRawData(out + pos, static_cast<unsigned short>(size - pos), 3, &written);
            break;
        case 'M':
            out[5] = offset;
            for (unsigned n = 0; n < NumberOfRecords && n < FRU_MAX_RECORDS; ++n) {
                bool last = n + 1 == NumberOfRecords || n + 1 == FRU_MAX_RECORDS;
                // Rewrites the flag in the model too, so just the last record ends the list,
                // whatever was scanned or set before. BuildRawData() adds the format version.
                Records[n].Format = last ? 0x80 : 0x00;
                if (pos >= size)
                    return FRU_RET_AREA_EXCEEDS_RAWDATA;
                ret = Records[n].BuildRawData(out + pos, static_cast<unsigned short>(size - pos));
                if (ret)
                    return ret;
                pos += Records[n].Length + 5u;
                // Updated record by record, so after an error it marks the end of the last
                // complete one.
                m_BuiltLength = static_cast<unsigned short>(pos);
            }
            continue;
        }
        if (ret)
            return ret;
        pos += written;
        m_BuiltLength = static_cast<unsigned short>(pos);
    }
    FormatVersion = 1;
    out[0] = 1;
    out[6] = 0;
    // Covers the offsets, so it can only be computed once all parts are placed. With no part at
    // all the header is 01, six zeros and FFh.
    out[7] = static_cast<unsigned char>(-Sum(out, 7));
    // Without any part, the image is just the 8-byte header.
    if (m_BuiltLength < 8)
        m_BuiltLength = 8;
    return FRU_RET_OK;
}

const char* FRU::sRet(unsigned short code)
{
    static const char* const kTexts[] = {"Ok",
                                         "CommonHeaderInvalid",
                                         "AreaLengthInvalid",
                                         "AreaChecksumInvalid",
                                         "FieldExceedsArea",
                                         "FieldLengthInvalid",
                                         "AreaExceedsRawdata",
                                         "RecordLengthInvalid",
                                         "RecordChecksumInvalid",
                                         "RecordExceedsRawdata",
                                         "InvalidRawdataLength",
                                         "InvalidAreaPosition"};
    // The texts stand in the order of the FRU_RET_ values; an unknown code gives an empty string.
    return code < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[code] : "";
}

void FRU::Dump(FILE* file)
{
    if (file == nullptr)
        return;
    bool console = Console(file);
    if (console) {
        fprintf(file, "      Common Header:\n");
        fprintf(file, "        FormatVersion            0x%02X\n\n", FormatVersion);
    }
    // The first byte is printed as a format version and apart from the rest, so the loops below
    // begin at 1.
    if (InternalUseLength) {
        if (console) {
            fprintf(file, "      Internal Use Area:\n");
            fprintf(file, "        FormatVersion            0x%02X\n", InternalUse[0]);
            fprintf(file, "        Data                     ");
            for (unsigned i = 1; i < InternalUseLength; ++i)
                fprintf(file, i > 1 ? ",0x%02X" : "0x%02X", InternalUse[i]);
            fprintf(file, "\n\n");
        } else {
            fprintf(file, "  ; Internal Use Area:\n");
            fprintf(file, "    InternalUseArea=0x%02X", InternalUse[0]);
            for (unsigned i = 1; i < InternalUseLength; ++i)
                fprintf(file, ",0x%02X", InternalUse[i]);
            fprintf(file, "\n    InternalUseAreaStr=0x%02X,\"", InternalUse[0]);
            for (unsigned i = 1; i < InternalUseLength; ++i) {
                // The second line shows the same bytes as text, with an underscore for those
                // outside printable ASCII.
                unsigned char c = InternalUse[i];
                fputc(c >= 0x20 && c <= 0x7E ? c : '_', file);
            }
            fprintf(file, "\"\n\n");
        }
    }
    Chassis.Dump(file);
    Board.Dump(file);
    Product.Dump(file);
    if (NumberOfRecords) {
        fprintf(file, console ? "      Multi Record Area:\n" : "  ; Multi Record Area:\n");
        for (unsigned short i = 0; i < NumberOfRecords && i < FRU_MAX_RECORDS; ++i)
            Records[i].Dump(file, i);
        fprintf(file, "\n");
    }
}
