/*
 * Checks how raw image information records become text and how two BIOS ids are ordered. The
 * converters return a pointer to the text and may use the passed CString as storage, so the checks
 * look at the returned pointer. The tagged ToString shows the same id, date and time formats
 * inside its own lines, which is why those formats are tested on their own first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CCUefiImageInfo.h"

namespace {

// Bytes not given stay zero, so Id({0x80}) is 80 followed by zeros. The list must not be longer
// than the id's byte array.
UEFI_BIOS_ID Id(std::initializer_list<int> bytes)
{
    UEFI_BIOS_ID id = {};
    int i = 0;
    for (int b : bytes)
        id.b[i++] = static_cast<UINT8>(b);
    return id;
}

TEST(ImageInfo, IdsDatesAndTables)
{
    CString cs;
    const UEFI_BIOS_ID id = Id({1, 2, 3, 4, 5, 6, 7, 99});
    // The eighth byte, 99, does not appear in the text.
    EXPECT_STREQ(CCUefiImageInfo::UefiBiosID2Str(&id, cs), "V1.2.3.4 R5.6.7");
    const UEFI_FEATURE_ID f = {{1, 2, 3, 4}};
    // The first two bytes run together as "12", and the number in brackets reads the four bytes as
    // little-endian.
    EXPECT_STREQ(CCUefiImageInfo::UefiFeatureID2Str(&f, cs), "12.3.4 (0x04030201)");
    const UEFI_SERVICE_RELEASE_ID s = {{2, 5, 1}};
    EXPECT_STREQ(CCUefiImageInfo::UefiServiceReleaseID2Str(&s, cs), "25.1");
    // Dates and times hold decimal digits as hex digits: 0x20230915 splits into 2023, 09 and 15.
    EXPECT_STREQ(CCUefiImageInfo::BuildDate2Str(0x20230915, cs), "15.09.2023");
    EXPECT_STREQ(CCUefiImageInfo::BuildTime2Str(0x00143059, cs), "14:30:59");
    // A hex digit above 9 is not refused. The low digit A prints as 10 after the high digit 0,
    // which gives "010".
    EXPECT_STREQ(CCUefiImageInfo::BuildTime2Str(0x0000000A, cs), "00:00:010");
    EXPECT_STREQ(CCUefiImageInfo::ImageType2Str(0x0101), "Flash-update");
    EXPECT_STREQ(CCUefiImageInfo::ImageType2Str(10), "<undefined>");
    EXPECT_STREQ(CCUefiImageInfo::CryptoAlgorithm2Str(0x0016), "CRC32");
    EXPECT_STREQ(CCUefiImageInfo::CryptoAlgorithm2Str(7), "<undefined>");

    const unsigned maker = CCUefiImageInfo::MakerPciVendorId();
    EXPECT_STREQ(CCUefiImageInfo::BiosVendorCreator2Str(maker | 1u << 16, cs),
                 "Creator=Quorvel Technology Solutions (QLT), Vendor=Phoenix");
    // Picks an id that is certain to differ from the maker's, whatever that is.
    EXPECT_STREQ(CCUefiImageInfo::BiosVendorCreator2Str(maker == 1 ? 2 : 1, cs), "Creator=<undefined>, Vendor=AMI");
    // An unknown vendor makes the returned text "<undefined>", while cs keeps the half-built line.
    // Callers must use the returned pointer and not cs.
    EXPECT_STREQ(CCUefiImageInfo::BiosVendorCreator2Str(maker | 5u << 16, cs), "<undefined>");
    EXPECT_STREQ(cs, "Creator=Quorvel Technology Solutions (QLT), Vendor=");
}

TEST(ImageInfo, BiosCompareIsUnsignedOverTheFirstSevenBytes)
{
    // The last row tells unsigned from signed bytes: as signed values 0x80 is -128 and would sort
    // below 0x7F.
    struct Case {
        UEFI_BIOS_ID a, b;
        int expected;
    } cases[] = {
        {Id({1, 2, 3, 4, 5, 6, 7}), Id({1, 2, 3, 4, 5, 6, 8}), -1},
        {Id({1, 2, 3, 4, 5, 6, 8}), Id({1, 2, 3, 4, 5, 6, 7}), 1},
        {Id({1, 2, 3, 4, 5, 6, 7, 1}), Id({1, 2, 3, 4, 5, 6, 7, 2}), 0},
        {Id({0x80}), Id({0x7F}), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCUefiImageInfo::BiosCompare(&c.a, &c.b), c.expected);
}

TEST(ImageInfo, TaggedValues)
{
    CString cs;
    UINT32 flash = 8388608;
    EXPECT_STREQ(CCUefiImageInfo::ToString(7, &flash, cs), "FLASH_SIZE       = 8192 kB\n");
    // Tag 3 reads exactly the 7 bytes of its record.
    UINT8* seven = new UINT8[7]{1, 2, 3, 4, 5, 6, 7};
    // The 7 bytes are widened to a 64-bit number with a zero on top.
    EXPECT_STREQ(CCUefiImageInfo::ToString(3, seven, cs), "BIOS_ID          = 0x0007060504030201 'V1.2.3.4 R5.6.7'\n");
    delete[] seven;
    // Texts are read up to 128 bytes, even without a terminator.
    char* name = new char[128];
    memset(name, 'n', 128);
    EXPECT_EQ(strlen(CCUefiImageInfo::ToString(9, name, cs)), strlen("UPDATE_FILE_NAME = ''\n") + 128);
    delete[] name;
    char mc[] = "m.bin";
    EXPECT_STREQ(CCUefiImageInfo::ToString(10, mc, cs), "MICROCODE_FILENAME='m.bin'\n");
    // The date comes first and the time second.
    UINT32 stamp[2] = {0x20230915, 0x00143059};
    EXPECT_STREQ(CCUefiImageInfo::ToString(6, stamp, cs),
                 "BIOS_TIMESTAMP   = '15.09.2023; 14:30:59' (date=0x20230915, time=0x00143059)\n");
    // Zeroed first, so fields not set below print as zeros. The id text of 15 characters is padded
    // to 18.
    IMAGE_HISTORY h = {};
    h.ulActive = 1;
    h.BiosID = Id({1, 2, 3, 4, 5, 6, 7});
    h.ulImageType = 1;
    EXPECT_STREQ(CCUefiImageInfo::ToString(11, &h, cs),
                 "IMAGE_HISTORY    = ulActive=1, ullBiosID='V1.2.3.4 R5.6.7   ' (0x07060504030201), "
                 "FeatureID=0x00000000, ServiceReleaseID=0x00000000, Build Date/Time='00.00.0000; 00:00:00' "
                 "(date=0x00000000, time=0x00000000), ulImageType=1\n");
    MICRO_CODE_PATCH m = {0x906EA, 2, 0xB4, 100};
    EXPECT_STREQ(CCUefiImageInfo::ToString(16, &m, cs),
                 "MICROCODE_PATCH  = ulCpuId=0x000906ea, ulProcessorFlags=0x00000002, ulUpdateRevision=0x000000b4, "
                 "ulPatchSize=100\n");
    // Covers tag 0, gaps between known tags and a tag above them. The tag number is part of the
    // answer.
    for (uint32_t tag : {0u, 12u, 15u, 19u}) {
        EXPECT_EQ(std::string(CCUefiImageInfo::ToString(tag, &flash, cs)), "<unknown>, tag=" + std::to_string(tag));
    }
}

}  // namespace
