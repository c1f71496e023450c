// FRU inventory image model: parsing, building, field texts and dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "IpmiFru.h"
#include "ZqProgram.h"

// Builds FRU images byte by byte and checks the FRU model against them. Area, Record and Image
// work out lengths, offsets and checksums; Parse feeds the result to ScanRawData, and the tests
// then read the model, have BuildRawData write an image back, or compare the text that Capture
// collects from Dump. Broken images come from a sound one by changing a few bytes and, where the
// checksum is not what is being tested, computing it again, so that the expected return code comes
// from the intended check. FRUIgnoreChecksum is global to the process, so the test that sets it
// also puts it back to 0.
typedef std::vector<unsigned char> Bytes;

namespace {
std::string ToHex(const unsigned char* p, size_t n)
{
    std::string s;
    // Room for two hex digits and the terminating zero.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof(b), "%02X", p[i]);
        s += b;
    }
    return s;
}

// Returns the byte that brings the sum of the n bytes starting at from to 0 modulo 256. For the
// header 01 00 00 00 01 00 00 the sum is 2, so the result is FEh.
unsigned char Csum(const Bytes& b, size_t from, size_t n)
{
    unsigned char s = 0;
    for (size_t i = from; i < from + n; ++i)
        s = static_cast<unsigned char>(s + b[i]);
    return static_cast<unsigned char>(-s);
}

// An info area: fixed bytes, fields of 8-bit text, C1h, fill to 8 and checksum.
Bytes Area(Bytes fixed, const std::vector<std::string>& fields, bool endMarker = true)
{
    Bytes a = fixed;
    for (const std::string& f : fields) {
        // The top two bits mark 8-bit text and the low six hold the length, so a text may have at
        // most 63 bytes. A text of a single byte gives C1h, the same value as the end marker.
        a.push_back(static_cast<unsigned char>(0xC0 | f.size()));
        a.insert(a.end(), f.begin(), f.end());
    }
    if (endMarker)
        a.push_back(0xC1);
    // Stops one byte short of a multiple of 8, which leaves the last place for the checksum. Three
    // fixed bytes, "ABC" with its length byte and C1h make 8 bytes; the fill goes on to 15 and the
    // checksum makes it 16.
    while ((a.size() + 1) % 8)
        a.push_back(0);
    a.push_back(0);
    // The length, in units of 8 bytes, has to be in place before the checksum is taken, because
    // the checksum covers it.
    a[1] = static_cast<unsigned char>(a.size() / 8);
    a.back() = Csum(a, 0, a.size() - 1);
    return a;
}

// Makes a five-byte record header followed by the data. A lengthByte of FFh stands for the real
// data size; another value is stored as given, which version 1 records need because they count
// differently.
Bytes Record(unsigned char type, unsigned char format, const Bytes& data, unsigned char lengthByte = 0xFF)
{
    Bytes r = {type, format, lengthByte == 0xFF ? static_cast<unsigned char>(data.size()) : lengthByte, 0, 0};
    r.insert(r.end(), data.begin(), data.end());
    r[3] = Csum(r, 5, data.size());
    // Covers the first four header bytes, the data checksum among them, so it must come after
    // r[3].
    r[4] = Csum(r, 0, 4);
    return r;
}

// Header plus parts; offsets of parts given as 0 are left out.
Bytes Image(const Bytes& internal, const Bytes& chassis, const Bytes& board, const Bytes& product, const Bytes& records)
{
    Bytes img(8, 0);
    img[0] = 1;
    const Bytes* parts[] = {&internal, &chassis, &board, &product, &records};
    for (int i = 0; i < 5; ++i) {
        if (parts[i]->empty())
            continue;
        // Offsets are stored in units of 8 bytes. This is exact only because each part before was
        // filled up to such a boundary.
        img[1 + i] = static_cast<unsigned char>(img.size() / 8);
        img.insert(img.end(), parts[i]->begin(), parts[i]->end());
        // The records come last and are not filled, so an image can end exactly with, or inside,
        // its last record.
        while (i < 4 && img.size() % 8)
            img.push_back(0);
    }
    img[7] = Csum(img, 0, 7);
    return img;
}

// All five parts: 8 header bytes, then 8 internal, 32 chassis, 48 board, 40 product and 17 record
// bytes, 153 in all. The stored offsets are 1, 2, 6, 12 and 17. The empty fifth board text keeps
// its place, so bc0 and bc1 are the fields with index 5 and 6.
Bytes FullImage()
{
    Bytes internal = {0x01, 'I', 'U', 0x00, 0x7F, 'z', 0, 0};
    Bytes chassis = Area({0x01, 0, 0x17}, {"CPN-1", "CSN-2", "ccustom"});
    Bytes board = Area({0x01, 0, 0x19, 0x01, 0x00, 0x00}, {"Maker", "Board X", "BSN123", "BPN-9", "", "bc0", "bc1"});
    Bytes product = Area({0x01, 0, 0x19}, {"Maker", "Prod", "PPN", "V1", "PSN77", "Tag", ""});
    Bytes recs = Record(0xC1, 0x02, {1, 2, 3});
    // The 80h in the format byte marks the last record; the record before it has only the version,
    // 2.
    Bytes r2 = Record(0xC0, 0x82, {0xAA, 0xBB, 0xCC, 0xDD});
    recs.insert(recs.end(), r2.begin(), r2.end());
    return Image(internal, chassis, board, product, recs);
}

// Returns the code of ScanRawData. The copy is freed on return, so whatever a test reads from the
// model afterwards can no longer come from the image.
unsigned short Parse(FRU& fru, const Bytes& b)
{
    // Exact-size heap copy so that ASan catches any read past the image.
    std::unique_ptr<unsigned char[]> p(new unsigned char[b.size() ? b.size() : 1]);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for 0
    // bytes.
    if (!b.empty())
        memcpy(p.get(), b.data(), b.size());
    return fru.ScanRawData(p.get(), static_cast<unsigned short>(b.size()));
}

std::string Text(FRU_FIELD* f)
{
    char buf[320];
    return f->GetAsString(buf, sizeof(buf));
}

std::string Capture(FRU& fru, bool console)
{
    FILE* f = tmpfile();
    if (console) {
        // The console form is chosen by the stdout stream itself.
        fflush(stdout);
        FILE* saved = stdout;
        // Only the stream variable is swapped, not the descriptor: inside Dump the argument equals
        // stdout while the bytes go to the temporary file. This needs a C library, such as glibc,
        // in which stdout can be assigned.
        stdout = f;
        fru.Dump(stdout);
        stdout = saved;
    } else {
        fru.Dump(f);
    }
    fflush(f);
    rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}
}  // namespace

TEST(FruParse, FullImageIntoModel)
{
    FRU fru;
    ASSERT_EQ(0, Parse(fru, FullImage()));
    EXPECT_EQ(8, fru.InternalUseLength);
    EXPECT_EQ(0x17, fru.Chassis.ChassisType);
    EXPECT_STREQ("RackMountChassis", fru.Chassis.sChassisType());
    EXPECT_EQ(3, fru.Chassis.NumberOfFields);
    EXPECT_EQ("CSN-2", Text(fru.Chassis.ChassisSerialNumber()));
    EXPECT_EQ("ccustom", Text(fru.Chassis.CustomInfo(0)));
    EXPECT_EQ(7, fru.Board.NumberOfFields);
    EXPECT_EQ("BPN-9", Text(fru.Board.BoardPartNumber()));
    EXPECT_STREQ("BoardCustomInfoField1", fru.Board.sFieldName(6));
    // The stored bytes 01 00 00 are a count of minutes from the start of 1996, lowest byte first,
    // hence one minute past midnight.
    EXPECT_STREQ("1996-01-01 00:01:00", fru.Board.ManufacturingDateTime.GetAsDateTimeString());
    EXPECT_EQ("PSN77", Text(fru.Product.ProductSerialNumber()));
    EXPECT_EQ(nullptr, fru.Product.CustomInfo(8));
    ASSERT_EQ(2, fru.NumberOfRecords);
    EXPECT_EQ(3, fru.Records[0].Length);
    EXPECT_STREQ("OEMRecord", fru.Records[1].sTypeId());
}

// Every prefix of a valid image parses without reading past it; only the whole image is 0.
TEST(FruParse, EveryCutOfTheImage)
{
    Bytes img = FullImage();
    for (size_t n = 0; n < img.size(); ++n) {
        FRU fru;
        Bytes cut(img.begin(), img.begin() + n);
        EXPECT_NE(0, Parse(fru, cut)) << n;
    }
}

TEST(FruParse, BadImages)
{
    struct Case {
        const char* name;
        Bytes image;
        unsigned short ret;
    };
    Bytes product = Area({0x01, 0, 0x19}, {"A"});
    Bytes ok = Image({}, {}, {}, product, {});
    // Changes one byte of the 16-byte sound image. In it byte 4 is the product offset, byte 7 the
    // header checksum and byte 9 the area length. With fixHeader a changed header still passes its
    // checksum and fails for the value itself.
    auto with = [&](size_t at, unsigned char v, bool fixHeader) {
        Bytes b = ok;
        b[at] = v;
        if (fixHeader)
            b[7] = Csum(b, 0, 7);
        return b;
    };
    Bytes badArea = ok;
    // Byte 12 is the letter of the product text, so only the area checksum is wrong.
    badArea[12] ^= 1;
    Bytes sixteen;
    {
        std::vector<std::string> f(16, "xy");
        sixteen = Image({}, {}, {}, Area({0x01, 0, 0x19}, f), {});
    }
    // Without C1h the six fill bytes follow directly on the text, up to the checksum.
    Bytes noEnd = Image({}, {}, {}, Area({0x01, 0, 0x19}, {"ABCDE"}, false), {});
    Bytes fieldPast = Area({0x01, 0, 0x19}, {"AB"});
    fieldPast[3] = 0xC6;  // claims 6 bytes inside an 8-byte area
    fieldPast.back() = 0;
    fieldPast.back() = Csum(fieldPast, 0, fieldPast.size() - 1);
    // Six bytes without the end bit. One such record gives 11, while twenty in a row are accepted
    // and all kept.
    Bytes r = Record(0x01, 0x02, {9});
    Bytes twenty;
    for (int i = 0; i < 20; ++i)
        twenty.insert(twenty.end(), r.begin(), r.end());
    Bytes recBad = Record(0x01, 0x82, {9, 8});
    // Byte 6 is the second data byte, so the header checksum still holds and the data checksum
    // fails.
    recBad[6] ^= 1;
    // Version 1 counts header and data in units of 8: 33 * 8 = 264 = 5 + 259, and 259 is more than
    // a one-byte data length can hold.
    Bytes v1Long = Record(0x01, 0x81, Bytes(259, 0), 33);

    const Case cases[] = {
        {"first byte 0", with(0, 0, true), 1},
        {"seven bytes", Bytes(ok.begin(), ok.begin() + 7), 10},
        {"header checksum", with(7, ok[7] ^ 1, false), 1},
        {"area checksum", badArea, 3},
        {"area length 0", with(9, 0, false), 2},
        {"area length past data", with(9, 3, false), 2},
        {"area offset past data", with(4, 9, true), 11},
        {"field past area", Image({}, {}, {}, fieldPast, {}), 4},
        {"fields fill area without end", noEnd, 4},
        {"16 fields keep 15", sixteen, 0},
        {"records without end bit", Image({}, {}, {}, {}, r), 11},
        {"20 records without end bit", Image({}, {}, {}, {}, twenty), 0},
        {"record checksum", Image({}, {}, {}, {}, recBad), 8},
        {"record longer than data", Image({}, {}, {}, {}, Bytes(r.begin(), r.end() - 1)), 7},
        {"version 1 record above 255 bytes", Image({}, {}, {}, {}, v1Long), 7},
    };
    for (const Case& c : cases) {
        FRU fru;
        EXPECT_EQ(c.ret, Parse(fru, c.image)) << c.name;
    }
    FRU fru;
    ASSERT_EQ(0, Parse(fru, sixteen));
    EXPECT_EQ(15, fru.Product.NumberOfFields);
    ASSERT_EQ(0, Parse(fru, Image({}, {}, {}, {}, twenty)));
    EXPECT_EQ(20, fru.NumberOfRecords);

    // Only EXPECT is used until the flag is back at 0: an ASSERT that failed here would leave the
    // test early and switch checksums off for the tests after it.
    FRUIgnoreChecksum = 1;
    EXPECT_EQ(0, Parse(fru, with(7, ok[7] ^ 1, false)));
    EXPECT_EQ(0, Parse(fru, badArea));
    FRUIgnoreChecksum = 0;
    EXPECT_STREQ("InvalidAreaPosition", FRU::sRet(11));
    EXPECT_STREQ("", FRU::sRet(12));
}

TEST(FruParse, Version1RecordLengthInUnitsOf8)
{
    // 2 units of 8 are 16 bytes; less the 5 header bytes, 11 remain as data.
    Bytes rec = Record(0x01, 0x81, Bytes(11, 7), 2);
    FRU fru;
    ASSERT_EQ(0, Parse(fru, Image({}, {}, {}, {}, rec)));
    EXPECT_EQ(11, fru.Records[0].Length);
}

TEST(FruBuild, ProductAreaExactBytes)
{
    FRU fru;
    fru.Product.Present = 1;
    fru.Product.NumberOfFields = 1;
    char abc[] = "ABC";
    fru.Product.Fields[0].SetAsString(abc);
    unsigned char out[64];
    // A fill other than 0 shows that the zeros in the expected bytes were written by the build.
    memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(0, fru.BuildRawData(out, sizeof(out), nullptr));
    // Three fixed bytes, C3h with "ABC" and C1h take 8 bytes, so the checksum needs a second block
    // and the length byte is 2. The area bytes before the checksum add up to 66h modulo 256, which
    // gives 9Ah.
    EXPECT_EQ("01000000010000FE"
              "010219C3414243C1000000000000009A",
              ToHex(out, 24));
    EXPECT_EQ(24, fru.BuiltLength());
}

TEST(FruBuild, RoundTripAndErrors)
{
    FRU src;
    Bytes img = FullImage();
    ASSERT_EQ(0, Parse(src, img));
    unsigned char out[512];
    char order[] = "ICBPM";
    ASSERT_EQ(0, src.BuildRawData(out, sizeof(out), order));
    FRU back;
    ASSERT_EQ(0, back.ScanRawData(out, src.BuiltLength()));
    // Compares the two models through their dumps, so a field that was lost or changed on the way
    // appears as differing text.
    EXPECT_EQ(Capture(src, false), Capture(back, false));
    // Records come back with version 2 and the end bit on the last one.
    EXPECT_EQ(0x02, back.Records[0].Format);
    EXPECT_EQ(0x82, back.Records[1].Format);

    // Every output size short of the image fails with a build error, never writing past it.
    for (unsigned n = 0; n < src.BuiltLength(); ++n) {
        std::unique_ptr<unsigned char[]> p(new unsigned char[n ? n : 1]);
        unsigned short ret = src.BuildRawData(p.get(), static_cast<unsigned short>(n), order);
        EXPECT_TRUE(ret == 10 || ret == 4 || ret == 6 || ret == 9) << n << " " << ret;
    }
    FRU bad;
    bad.Product.Present = 1;
    bad.Product.NumberOfFields = 1;
    // One more than the six length bits can hold.
    bad.Product.Fields[0].Length = 64;
    EXPECT_EQ(5, bad.BuildRawData(out, sizeof(out), nullptr));
}

TEST(FruBuild, ParsesInIpmiFru)
{
    FRU src;
    ASSERT_EQ(0, Parse(src, FullImage()));
    unsigned char out[512];
    ASSERT_EQ(0, src.BuildRawData(out, sizeof(out), nullptr));
    char path[] = "/tmp/fru_built_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(src.BuiltLength(), write(fd, out, src.BuiltLength()));
    close(fd);
    zqtest::ProgramResult r = zqtest::RunProgram({"ipmi-fru", std::string("--fru-file=") + path});
    // Removed before the checks, so that a failure leaves no file behind.
    unlink(path);
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    for (const char* want : {"Rack Mount Chassis", "CPN-1", "CSN-2", "ccustom", "Maker", "Board X", "BSN123", "BPN-9",
                             "Prod", "PPN", "PSN77", "Tag", "01/01/96 - 00:01"})
        EXPECT_NE(std::string::npos, r.sOutput.find(want)) << want << "\n" << r.sOutput;
}

TEST(FruField, Texts)
{
    FRU_FIELD f;
    char a[] = "A";
    f.SetAsString(a);
    // A zero byte is added to a one-character text, as a length of 1 would give the type/length
    // byte C1h, the end marker.
    EXPECT_EQ(2, f.Length);
    EXPECT_EQ(0, f.Data[1]);
    // The text holds a backslash and the digit 0, which are stored together as one zero byte;
    // GetAsString shows that byte as a space.
    char a0b[] = "A\\0B";
    f.SetAsString(a0b);
    EXPECT_EQ("410042", ToHex(f.Data, f.Length));
    EXPECT_EQ("A B", Text(&f));

    f.Clear();
    f.Length = 3;
    f.Data[0] = 1;
    // The first byte is not printable, so the field is shown as a list of bytes. Clear must have
    // removed the earlier 42h from the third byte.
    EXPECT_EQ("0x01,0x00,0x00", Text(&f));
    EXPECT_STREQ("1996-01-01 00:01:00", f.GetAsDateTimeString());
    EXPECT_EQ(1u, f.GetAsDWord());
    char small[10];
    // "0x01,0x00" has 9 characters and needs 10 with its zero; a size of 9 therefore leaves only
    // the first whole item.
    EXPECT_STREQ("0x01", f.GetAsString(small, 9));

    f.TypeCode = 1;
    f.Data[0] = 0x12;
    f.Data[1] = 0xAB;
    f.Data[2] = 0xCF;
    // Type code 1 gives one character per half byte: A is a space, B a minus, C a point, and F
    // also comes out as a space.
    EXPECT_EQ("12 -. ", Text(&f));
    f.TypeCode = 2;
    EXPECT_EQ("", Text(&f));

    f.SetAsDWord(0x11223344);
    EXPECT_EQ(0x11223344u, f.GetAsDWord());
    f.SetAsByte(0x5A);
    EXPECT_EQ(0x5A, f.GetAsByte());
    f.SetAsDateTime();
    EXPECT_EQ(3, f.Length);
    // 15000000 minutes are about 28.5 years from the start of 1996.
    EXPECT_GT(f.GetAsDWord(), 15000000u);  // after 2024
}

TEST(FruDump, ConsoleAndReport)
{
    FRU fru;
    Bytes chassis = Area({0x01, 0, 0x00}, {"CP"});
    Bytes board = Area({0x01, 0, 0x19, 0x01, 0x00, 0x00}, {"M"});
    // The text "M" only reserved two bytes; they now become type code 1 with length 1 and the byte
    // 12h.
    board[6] = 0x41;  // BCD plus "12"
    board[7] = 0x12;
    board.back() = 0;
    board.back() = Csum(board, 0, board.size() - 1);
    Bytes img = Image({0x01}, chassis, board, {}, Record(0xC0, 0x82, {0xAB}));
    ASSERT_EQ(0, Parse(fru, img));
    // The scan counts the filled area of 8 bytes; with 1 no data byte is left and both forms print
    // an empty value.
    fru.InternalUseLength = 1;  // only the format version byte
    EXPECT_STREQ("Record10", FRU_RECORD::sRecordName(9));

    EXPECT_EQ("      Common Header:\n"
              "        FormatVersion            0x01\n\n"
              "      Internal Use Area:\n"
              "        FormatVersion            0x01\n"
              "        Data                     \n\n"
              "      Chassis Info Area:\n"
              "        FormatVersion            0x01\n"
              "        ChassisType              0 = 0x00 = NotImplemented\n"
              "        ChassisPartNumber        \"CP\"\n\n"
              "      Board Info Area:\n"
              "        FormatVersion            0x01\n"
              "        LanguageCode             0x19\n"
              "        ManufacturingDateTime    0x01,0x00,0x00, \"1996-01-01 00:01:00\"\n"
              "        BoardManufacturer        12\n\n"
              "      Multi Record Area:\n"
              "        Record1TypeID            0xC0 = OEMRecord\n"
              "        Record1Data              0xAB\n\n",
              Capture(fru, true));
    // The report form leaves out the manufacturer, which is not 8-bit text here, although the
    // console form shows it as 12.
    EXPECT_EQ("  ; Internal Use Area:\n"
              "    InternalUseArea=0x01\n"
              "    InternalUseAreaStr=0x01,\"\"\n\n"
              "  ; Chassis Info Area:\n"
              "    ChassisType=0, \"NotImplemented\"\n"
              "    ChassisPartNumber=S,\"CP\"\n\n"
              "  ; Board Info Area:\n"
              "    ManufacturingDateTime=B,0x01,0x00,0x00, \"1996-01-01 00:01:00\"\n\n"
              "  ; Multi Record Area:\n"
              "    Record1=0xC0,0xAB\n\n",
              Capture(fru, false));
}
