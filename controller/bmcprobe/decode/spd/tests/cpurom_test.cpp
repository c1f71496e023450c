// CPU information ROM decoder over hand-built R4 and R5 images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CpuRom.h"

namespace {
typedef std::vector<unsigned char> Image;

// Indexed by area number, with the header as area 0; each size includes the area's checksum byte.
// Zero means that the revision has no such area: R4 has no area 8.
const unsigned short kR4Sizes[9] = {14, 8, 15, 13, 6, 56, 4, 12, 0};
const unsigned short kR5Sizes[9] = {14, 13, 15, 34, 8, 18, 6, 11, 9};

// Sets the last byte of the area at `at` to the two's complement of the others.
void Seal(Image& b, size_t at, size_t size)
{
    unsigned sum = 0;
    for (size_t i = at; i + 1 < at + size; ++i)
        sum += b[i];
    b[at + size - 1] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

// Bytes 1 and 2 hold the EEPROM size, high byte first: 0100h is 256. The area offsets from byte 3
// on stay zero, which marks each area as absent until a test sets one. The checksum is left to
// Seal.
Image Header(unsigned char revision, size_t size)
{
    Image b(size, 0);
    b[0] = revision;
    b[1] = 0x01;
    b[2] = 0x00;
    return b;
}

std::string Scd(unsigned char* data, unsigned short size, unsigned short index = 0)
{
    char* text = nullptr;
    size_t length = 0;
    FILE* fp = open_memstream(&text, &length);
    CPUROM rom;
    rom.SCD(fp, index, data, size);
    // Closing the stream completes the text and its length, so both may be read only after this.
    // The buffer then belongs to the caller, hence the free below.
    fclose(fp);
    std::string s(text, length);
    free(text);
    return s;
}

TEST(CpuRom, ShortImagesAndUnknownRevisions)
{
    // One byte short of the 14-byte header: SCD prints nothing, and ScanData fails and leaves no
    // areas behind.
    Image b = Header(5, 13);
    EXPECT_EQ(Scd(b.data(), 13), "");
    EXPECT_EQ(Scd(nullptr, 100), "");
    CPUROM rom;
    EXPECT_EQ(rom.ScanData(b.data(), 13), -1);
    EXPECT_EQ(rom.Size(0), 0);
    EXPECT_EQ(rom.pArea(0), nullptr);

    // A long enough image of an unknown revision is accepted but has no fields, although byte 3
    // points at an area.
    b = Header(6, 64);
    b[3] = 0x20;
    EXPECT_EQ(Scd(b.data(), 64), "\n");
    EXPECT_EQ(rom.ScanData(b.data(), 64), 0);
    EXPECT_EQ(rom.NumberOfFields(0), 0);
    EXPECT_EQ(rom.sFieldName(0, 0), nullptr);
}

TEST(CpuRom, HeaderOnly)
{
    Image b = Header(5, 14);
    Seal(b, 0, 14);
    // Taken after sealing, so the stored and the computed checksum are the same, and the expected
    // line shows the value twice.
    const unsigned char sum = b[13];
    char checksum[32];
    snprintf(checksum, sizeof(checksum), "0x%02X,0x%02X", sum, sum);
    const std::string expected = std::string("  ; HEADER\n") + "    DataFormatRevision.3=0x05\n" +
                                 "    EEPROMSize.3=256\n" + "    ProcessorDataAddress.3=0x00\n" +
                                 "    ProcessorCoreDataAddress.3=0x00\n" + "    ProcessorUncoreDataAddress.3=0x00\n" +
                                 "    PackageDataAddress.3=0x00\n" + "    PartNumberDataAddress.3=0x00\n" +
                                 "    ThermalReferenceDataAddress.3=0x00\n" + "    FeatureDataAddress.3=0x00\n" +
                                 "    OtherDataAddress.3=0x00\n" + "    Checksum.3=" + checksum + "\n\n";
    // The index 3 is the suffix of every field name in the expected text.
    EXPECT_EQ(Scd(b.data(), 14, 3), expected);
}

TEST(CpuRom, AreasMustLieInsideTheImage)
{
    Image b = Header(5, 64);
    b[3] = 0x20;
    memcpy(&b[0x20], "QS1234", 6);
    b[0x26] = 0x02;
    // The cores sit above the two thread bits: 31h reads as 12 cores with 1 thread each.
    b[0x27] = (12 << 2) | 1;
    // The bus speed is two bytes, high byte first, and is shown here as hex digits: 0C80h prints
    // as C80 MHz.
    b[0x28] = 0x0C;
    b[0x29] = 0x80;
    Seal(b, 0x20, 13);
    // The header is sealed last because the area offset in byte 3 counts towards its checksum.
    Seal(b, 0, 14);
    const std::string out = Scd(b.data(), 64);
    EXPECT_NE(out.find("  ; PROCESSOR_DATA\n    SSpec_QDFNumber.0=\"QS1234\"\n    Sample_Production.0=2\n"
                       "    NumberOfThreadsPerCore.0=1\n    NumberOfCores.0=12\n    SystemBusSpeed.0=C80 MHz\n"
                       "    Checksum.0="),
              std::string::npos)
        << out;
    CPUROM rom;
    rom.ScanData(b.data(), 64);
    EXPECT_EQ(rom.NumberOfFields(1), 6);
    EXPECT_EQ(rom.Checksum(1), rom.CalculatedChecksum(1));

    // 20h + 13 passes the end of a 40-byte image: the area is left out.
    const std::string shorter = Scd(b.data(), 40);
    EXPECT_EQ(shorter.find("PROCESSOR_DATA"), std::string::npos) << shorter;
    // The same object is scanned again on purpose: area 1, found a moment ago, must be gone and
    // not left over from the longer image.
    rom.ScanData(b.data(), 40);
    EXPECT_EQ(rom.pArea(1), nullptr);
    EXPECT_EQ(rom.NumberOfFields(1), 0);
    // FFFFh marks an absent area; it cannot be mistaken for a checksum, which is one byte.
    EXPECT_EQ(rom.Checksum(1), 0xFFFF);
    EXPECT_EQ(rom.CalculatedChecksum(1), 0xFFFF);
    rom.ScanData(b.data(), 45);  // 20h + 13 = 45: just inside
    EXPECT_NE(rom.pArea(1), nullptr);
}

TEST(CpuRom, EveryAreaEndingAtTheImageEnd)
{
    // Each area placed so that its checksum is the image's last byte, in an
    // image allocated to that size: a field read past the area would be caught.
    for (unsigned char revision : {4, 5}) {
        const unsigned short* sizes = revision == 4 ? kR4Sizes : kR5Sizes;
        for (unsigned short area = 1; area < 9; ++area) {
            if (sizes[area] == 0)
                continue;
            const size_t size = 0x40 + sizes[area];
            Image b = Header(revision, size);
            // The offset of area n is in byte 2 + n: byte 3 for area 1, byte 10 for area 8.
            b[3 + area - 1] = 0x40;
            // Letters in every byte, so text fields print. The last byte is a letter too and no
            // checksum is sealed: the area must still be found and listed.
            for (size_t i = 0x40; i < size; ++i)
                b[i] = static_cast<unsigned char>(0x41 + i % 26);
            const std::string out = Scd(b.data(), static_cast<unsigned short>(size));
            CPUROM rom;
            rom.ScanData(b.data(), static_cast<unsigned short>(size));
            EXPECT_NE(out.find(std::string("  ; ") + rom.sArea(area) + "\n"), std::string::npos)
                << int(revision) << "/" << area << "\n"
                << out;
            EXPECT_EQ(rom.Size(area), sizes[area]);
            // The checksum is the last field in every area, and the index after it gives null.
            EXPECT_EQ(rom.sFieldName(area, rom.NumberOfFields(area) - 1), std::string("Checksum"));
            EXPECT_EQ(rom.sFieldName(area, rom.NumberOfFields(area)), nullptr);
        }
    }
}

TEST(CpuRom, R4Values)
{
    Image b = Header(4, 128);
    b[4] = 0x20;   // core data
    b[9] = 0x40;   // feature data
    b[10] = 0x60;  // other data: no such area in R4
    unsigned char* c = &b[0x20];
    // The model number is split over two bytes: 01 from the low bits here and 01 from the top bits
    // of the next byte make 0101b, or 5.
    c[0] = 0x80 | (0x6 << 2) | 0x1;  // type 2, family 6, model high bits 01
    c[1] = 0x40 | (0x3 << 2);        // model low bits 01, stepping 3
    c[2] = 0x01;
    // The extended family is split as well: 01h << 2 from the byte before plus the top two bits
    // here, 10b, gives 6.
    c[3] = 0x80 | (0xA << 2);  // extended family 6, extended model A
    // 0320h, high byte first, is shown in decimal as 800 MHz, unlike the hex digits of the
    // processor data's bus speed.
    c[4] = 0x03;
    c[5] = 0x20;
    c[6] = 0x80;  // multiprocessor support 2
    c[13] = 95;
    Seal(b, 0x20, 15);
    unsigned char* f = &b[0x40];
    f[0] = 0xBF;
    f[1] = 0xEB;
    f[2] = 0xFB;
    f[3] = 0xFF;
    f[5] = (10 << 2) | 2;
    Seal(b, 0x40, 12);
    // Changed after sealing, so the computed value is still f[11] ^ 1, which the expected text
    // below puts second.
    f[11] ^= 1;  // a wrong checksum: both shown, the fields still printed
    CPUROM rom;
    ASSERT_EQ(rom.ScanData(b.data(), 128), 0);
    EXPECT_STREQ(rom.sFieldValue(2, 0), "2");
    EXPECT_STREQ(rom.sFieldValue(2, 1), "0x6");
    EXPECT_STREQ(rom.sFieldValue(2, 2), "0x5");
    EXPECT_STREQ(rom.sFieldValue(2, 3), "0x3");
    EXPECT_STREQ(rom.sFieldValue(2, 4), "0x6");
    EXPECT_STREQ(rom.sFieldValue(2, 5), "0xA");
    EXPECT_STREQ(rom.sFieldValue(2, 6), "800 MHz");
    // The literal is split because a hex escape takes in every hex digit that follows, and the C
    // would become part of the number.
    EXPECT_STREQ(rom.sFieldValue(2, 7), "RSVD");
    EXPECT_STREQ(rom.sFieldValue(2, 11), "95 \xF8"
                                         "C");
    EXPECT_STREQ(rom.sFieldValue(7, 0), "0xBFEBFBFF");
    EXPECT_STREQ(rom.sFieldValue(7, 2), "2");
    EXPECT_STREQ(rom.sFieldValue(7, 3), "10");
    char both[16];
    snprintf(both, sizeof(both), "0x%02X,0x%02X", f[11], f[11] ^ 1);
    EXPECT_STREQ(rom.sFieldValue(7, 7), both);
    EXPECT_EQ(rom.NumberOfFields(8), 0);
    EXPECT_EQ(rom.Size(8), 0);
    EXPECT_EQ(rom.Checksum(8), 0xFFFF);
    const std::string out = Scd(b.data(), 128);
    EXPECT_NE(out.find("    TemperatureTarget.0=0x00\n    Checksum.0=" + std::string(both) + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("OTHER_DATA"), std::string::npos);
    // 9 is one past the last area number.
    EXPECT_STREQ(CPUROM::sArea(9), "?");
}

TEST(CpuRom, R5Values)
{
    // Nothing is sealed in this image, and ScanData still returns 0: a wrong checksum does not
    // stop the decoding.
    Image b = Header(5, 160);
    b[6] = 0x20;   // package data
    b[8] = 0x30;   // thermal reference data
    b[9] = 0x40;   // feature data
    b[10] = 0x60;  // other data
    memcpy(&b[0x20], "A1B2", 4);
    b[0x24] = 0x07;
    // R5 shows the temperature by its hex digits, 5F, where R4 printed a byte of 95 in decimal.
    b[0x32] = 0x5F;
    b[0x33] = 0x00;
    b[0x34] = 0x91;
    b[0x46] = 0x02;
    // Gives 00h, 11h, 22h up to 77h, a different value in each byte, so a wrong byte order would
    // show in the result.
    for (int i = 0; i < 8; ++i)
        b[0x60 + i] = static_cast<unsigned char>(0x10 * i + i);
    CPUROM rom;
    ASSERT_EQ(rom.ScanData(b.data(), 160), 0);
    EXPECT_STREQ(rom.sFieldValue(4, 0), "\"A1B2\"");
    EXPECT_STREQ(rom.sFieldValue(4, 1), "0x07");
    EXPECT_STREQ(rom.sFieldValue(6, 2), "5F \xF8"
                                        "C");
    EXPECT_STREQ(rom.sFieldValue(6, 3), "91 W");
    EXPECT_STREQ(rom.sFieldValue(7, 3), "Scalable4Socket");
    EXPECT_STREQ(rom.sFieldValue(8, 0), "0x0011223344556677");
    EXPECT_EQ(rom.NumberOfFields(8), 2);
    EXPECT_EQ(rom.NumberOfFields(3), 0);  // offset 0: absent
}

}  // namespace
