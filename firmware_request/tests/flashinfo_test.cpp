// The flash-information blob: scanning, the getters and blobs that lie.
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "CFwBlobBuilder.h"
#include "CTyxoUefiFlashInfo.h"
#include "ZqTestSupport.h"

using fwsim::Bytes;
using fwsim::CFwBlobBuilder;

namespace {

// Builds tagged-record blobs in memory, scans them with CTyxoUefiFlashInfo and checks both what
// the getters return and what the scan writes to the trace. A test first notes TraceSize(), then
// acts, then searches TraceSince() of that position, so messages of earlier tests cannot satisfy
// it. The trace file comes from this one environment, which gtest owns once it is registered and
// sets up before the first test. Getters work only on what the last Scan kept, so each test scans
// before it asks.
zqtest::TraceToTempFile* const s_pFlashinfoTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

// The position must come from TraceSize() on the same file: substr throws when nStart lies past
// the end, so this relies on a trace that only grows.
std::string TraceSince(size_t nStart) { return zqtest::FileText(s_pFlashinfoTrace->TraceFile()).substr(nStart); }
size_t TraceSize() { return zqtest::FileText(s_pFlashinfoTrace->TraceFile()).size(); }

// Turns the default tag/hex pairs into a blob. One tag may carry several records, separated by
// commas: a value "aa,bb" becomes two AddHex calls with the same tag.
Bytes DefaultBlob()
{
    CFwBlobBuilder b;
    for (const auto& r : CFwBlobBuilder::Defaults()) {
        size_t at = 0;
        for (size_t comma; (comma = r.second.find(',', at)) != std::string::npos; at = comma + 1)
            b.AddHex(r.first, r.second.substr(at, comma - at));
        // The text behind the last comma, or the whole value when it has none, is still to be
        // added after the loop.
        b.AddHex(r.first, r.second.substr(at));
    }
    return b.Build();
}

// Scans a copy in a buffer of exactly the blob's size, so ASan sees any read past it.
bool ScanExact(CTyxoUefiFlashInfo& info, const Bytes& blob)
{
    // The copy dies when this function returns, while the tests call the getters later. Scan
    // therefore has to keep its own data and not pointers into the blob.
    std::vector<uint8_t> exact(blob.begin(), blob.end());
    // An empty blob is passed as a null pointer with size 0, a pair that Scan has to accept.
    return info.Scan(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size()));
}

TEST(FlashInfo, FirmwareBlobAnswersEveryGetter)
{
    CTyxoUefiFlashInfo info;
    const size_t nStart = TraceSize();
    ASSERT_TRUE(ScanExact(info, DefaultBlob()));
    // Tag 0x26 (38) occurs three times in the default blob. The scan counts the repeats, and
    // SupportedFlashUpdateMechanismGet below returns one entry for each.
    EXPECT_NE(std::string::npos, TraceSince(nStart).find("3 * eSupportedFlashUpdateMechanism(0x26)"));

    uint32_t ul = 0;
    EXPECT_TRUE(info.BoardIDGet(ul));
    EXPECT_EQ(0x0E5Au, ul);
    EXPECT_TRUE(info.FlashSizeGet(ul));
    EXPECT_EQ(16u * 1024 * 1024, ul);
    UEFI_BIOS_ID id;
    // The 0xAB fill shows which bytes the getter writes: version and revision change, ucReserved
    // must still hold 0xAB afterwards.
    memset(&id, 0xAB, sizeof(id));
    EXPECT_TRUE(info.BiosIDGet(&id));
    EXPECT_EQ(26, id.aucVersion[1]);
    EXPECT_EQ(5, id.aucRevision[1]);
    EXPECT_EQ(0xAB, id.ucReserved);
    CString cs = "old";
    EXPECT_TRUE(info.BiosUpdateFileNameGet(cs));
    EXPECT_STREQ("D3644-B1.UPD", cs);
    // Exactly five characters and the terminator, the smallest buffer that can hold "MC080".
    char sz[6];
    EXPECT_TRUE(info.MicrocodeFileNameGet(sz, sizeof(sz)));
    EXPECT_STREQ("MC080", sz);
    EXPECT_STREQ("D364", info.BoardIdPrefixGet(cs));

    // The two vectors run in parallel: defaults[i] belongs to types[i], so here only eCapsulePost
    // is a default.
    std::vector<E_UPDATE_MECHANISM_TYPE> types;
    std::vector<bool> defaults;
    EXPECT_TRUE(info.SupportedFlashUpdateMechanismGet(types, defaults));
    EXPECT_EQ((std::vector<E_UPDATE_MECHANISM_TYPE>{eRuntime, eCapsulePost, eCapsuleOnDisk}), types);
    EXPECT_EQ((std::vector<bool>{false, true, false}), defaults);
    // Both start as true, so the false results below prove that the call wrote them.
    bool fSupported = true, fDefault = true;
    // The first argument chooses between flash update (true) and configuration restore (false).
    // The return value only says that there was an answer; whether the mechanism is supported
    // comes back in fSupported, as the second call shows with true and an unsupported mechanism.
    EXPECT_TRUE(info.CheckForFlashUpdateOrConfigurationRestoreMechanism(true, eCapsuleOnDisk, fSupported, fDefault));
    EXPECT_TRUE(fSupported);
    EXPECT_FALSE(fDefault);
    EXPECT_TRUE(info.CheckForFlashUpdateOrConfigurationRestoreMechanism(false, eCapsulePost, fSupported, fDefault));
    EXPECT_FALSE(fSupported);

    CONFIGURATION_DATA_POLICY policy;
    EXPECT_TRUE(info.ConfigurationDataPolicyGet(policy));
    // gtest macros bind their operands to references, which is not possible for a multi-byte field
    // of a packed struct. Such fields are copied to locals first; single bytes can be compared
    // directly.
    const uint16_t usTag = policy.hdr.usTag;
    const uint32_t ulDefault1 = policy.RestoreDefaultPolicyLevel1, ulDefault2 = policy.RestoreDefaultPolicyLevel2;
    EXPECT_EQ(43, usTag);
    EXPECT_EQ(1, policy.ucSaveConfigurationDataPolicy);
    EXPECT_EQ(0x02u, ulDefault1);
    EXPECT_EQ(0x1Fu, ulDefault2);

    EFI_BIOS_DEPENDENCY_ITEM_FFS min, max;
    std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS> excluded;
    EXPECT_TRUE(info.BiosDependencyGet(min, max, excluded));
    EXPECT_EQ(0xFF, max.ExclusionBiosId.aucVersion[1]);
    ASSERT_EQ(1u, excluded.size());
    EXPECT_EQ(0x19, excluded[0].ExclusionBiosId.aucVersion[1]);

    EFI_GUID guid;
    uint32_t ulVersion = 0, ulFlags = 0;
    EXPECT_TRUE(info.FirmwareClassAndVersionGet(guid, ulVersion, ulFlags));
    const uint32_t ulData1 = guid.Data1;
    EXPECT_EQ(0x12345678u, ulData1);
    // The major number sits in the upper half and the minor in the lower: 0x0001001A is 1.26, in
    // line with the 26 in the BIOS id above.
    EXPECT_EQ(0x0001001Au, ulVersion);
    EXPECT_EQ(1u, ulFlags);
    // The flag always holds the opposite of the next expected value: true before the rollback
    // policy gives false, then that false before the secure flash indicator gives true.
    bool fFlag = true;
    EXPECT_TRUE(info.BiosRollbackPolicyGet(fFlag));
    EXPECT_FALSE(fFlag);
    EXPECT_TRUE(info.SecureFlashIndicatorGet(fFlag));
    EXPECT_TRUE(fFlag);
    uint8_t uc = 0;
    EXPECT_TRUE(info.SupportOptimizedApplicationMemoryHandlingGet(uc));
    EXPECT_EQ(1, uc);
    uint32_t aul[4];
    EXPECT_TRUE(info.MicrocodePatchInfoGet(aul[0], aul[1], aul[2], aul[3]));
    EXPECT_EQ(0x000806ECu, aul[0]);
    EXPECT_EQ(0x2C00u, aul[3]);
}

TEST(FlashInfo, BuildStampIsLocalStandardTime)
{
    CTyxoUefiFlashInfo info;
    // Two little-endian 32-bit values whose hex digits read as decimal: 15 03 24 20 gives
    // 0x20240315 (15 March 2024), and 56 34 12 00 gives 0x00123456 (12:34:56).
    ASSERT_TRUE(ScanExact(info, CFwBlobBuilder().AddHex(6, "1503242056341200").Build()));
    uint32_t ulDate = 0, ulTime = 0;
    EXPECT_TRUE(info.BiosBuiltDateTimeGet(ulDate, ulTime));
    EXPECT_EQ(0x20240315u, ulDate);
    EXPECT_EQ(0x00123456u, ulTime);
    struct tm t;
    // Zeroing also sets tm_isdst to 0, so mktime takes the time as standard time even where
    // daylight saving would apply on that date.
    memset(&t, 0, sizeof(t));
    // struct tm counts years from 1900 and months from 0, hence 124 for 2024 and 2 for March.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_min = 34;
    t.tm_sec = 56;
    time_t tStamp = 0;
    EXPECT_TRUE(info.BiosBuiltDateTimeGet(tStamp));
    EXPECT_EQ(mktime(&t), tStamp);
}

TEST(FlashInfo, EmptyBlobLeavesEveryGetterWithoutAnswer)
{
    CTyxoUefiFlashInfo info;
    // The full blob goes first so that the empty scan has something to drop: a second Scan must
    // replace the old records, not add to them.
    ASSERT_TRUE(ScanExact(info, DefaultBlob()));
    ASSERT_TRUE(ScanExact(info, Bytes()));
    // Numeric getters set their outputs to 0 when the record is missing, so a start value of 7
    // makes the write visible.
    uint32_t ul = 7, ul2 = 7;
    EXPECT_FALSE(info.BoardIDGet(ul));
    EXPECT_EQ(0u, ul);
    EXPECT_FALSE(info.BiosBuiltDateTimeGet(ul, ul2));
    EXPECT_EQ(0u, ul2);
    CString cs = "kept";
    EXPECT_FALSE(info.BiosUpdateFileNameGet(cs));
    // Text is treated differently from numbers: without a record the caller's string stays as it
    // was.
    EXPECT_STREQ("kept", info.BoardIdPrefixGet(cs));
    std::vector<long> stamps{5};
    uint16_t us[4];
    EXPECT_FALSE(info.LastCapsuleFlashUpdateOrRestoreScdStatusGet(us[0], us[1], us[2], us[3], stamps));
    // The failed getter neither clears nor extends the caller's vector.
    EXPECT_EQ(1u, stamps.size());
    bool fSecure = true;
    // The exception among these getters: a missing record is itself an answer, namely that secure
    // flash is off, so the call returns true.
    EXPECT_TRUE(info.SecureFlashIndicatorGet(fSecure));
    EXPECT_FALSE(fSecure);
}

TEST(FlashInfo, BlobsThatLie)
{
    // The payload is little-endian: 5A 0E 00 00 is board 0x0E5A. The flash record below, 00 00 00
    // 01, is 0x01000000 or 16 MiB.
    const Bytes good = CFwBlobBuilder::Record(1, {0x5A, 0x0E, 0, 0});
    const Bytes flash = CFwBlobBuilder::Record(7, {0, 0, 0, 1});
    auto concat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    Bytes huge = CFwBlobBuilder::Record(7, {0, 0, 0, 1});
    // Bytes 4 to 7 of a record hold its length. With 0xFFFFFFFF, adding the length to an offset in
    // 32 bits would wrap to a small number and pass a plain end check. The checksum is not
    // recomputed, so the expected message also shows that the length is tested before the sum.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    // fScan is the result of Scan; fBoard and fFlash tell whether those two records can be read
    // afterwards. A broken record ends the scan with false, yet records before it stay readable
    // and only those behind it are lost. An unknown tag with a good sum is skipped, and so is tag
    // 0, even with a bad sum and in the middle of the blob. The true passed to Record spoils the
    // checksum.
    const struct {
        const char* pszName;
        Bytes blob;
        bool fScan, fBoard, fFlash;
        const char* pszTrace;
    } cases[] = {
        {"bad sum", concat({good, CFwBlobBuilder::Record(7, {0, 0, 0, 1}, true)}), false, true, false, "Checksum error"},
        {"unknown tag, good sum", concat({CFwBlobBuilder::Record(34, {1, 2}), good, flash}), true, true, true,
         "Unknown Tag but CheckSum OK"},
        {"unknown tag, bad sum", concat({good, CFwBlobBuilder::Record(34, {1, 2}, true), flash}), false, true, false,
         "Unknown Tag and CheckSum ERROR"},
        {"tag 0 in the middle", concat({good, CFwBlobBuilder::Record(0, {9, 9, 9}, true), flash}), true, true, true,
         "End tag 0 or 0x00ff found"},
        {"cut data", concat({good, Bytes(flash.begin(), flash.end() - 1)}), false, true, false,
         "Record passes the end of the data"},
        {"cut head", concat({good, Bytes(flash.begin(), flash.begin() + 5)}), false, true, false,
         "Record head passes the end of the data"},
        {"huge length", concat({good, huge}), false, true, false, "Record passes the end of the data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new object for each case, so that records kept from the previous blob cannot answer.
        CTyxoUefiFlashInfo info;
        const size_t nStart = TraceSize();
        EXPECT_EQ(c.fScan, ScanExact(info, c.blob));
        uint32_t ul = 0;
        EXPECT_EQ(c.fBoard, info.BoardIDGet(ul));
        EXPECT_EQ(c.fFlash, info.FlashSizeGet(ul));
        EXPECT_NE(std::string::npos, TraceSince(nStart).find(c.pszTrace));
    }
}

TEST(FlashInfo, RecordsShorterThanTheirLayoutAreMissing)
{
    CTyxoUefiFlashInfo info;
    // Scan accepts these records because their sums and lengths agree with the blob. Whether a
    // payload is long enough is for the getter to decide, since only it knows the layout: tag 7
    // needs four bytes and gets two.
    ASSERT_TRUE(ScanExact(info, CFwBlobBuilder()
                                    .AddHex(7, "0000")
                                    .AddHex(3, "0102030405")
                                    .AddHex(43, "011f000000")
                                    .AddHex(45, "7856341200")
                                    .AddHex(38, "01")
                                    .AddHex(35, "01000000000000")
                                    .AddHex(9, "4142")
                                    .Build()));
    uint32_t ul = 5;
    EXPECT_FALSE(info.FlashSizeGet(ul));
    EXPECT_EQ(0u, ul);
    UEFI_BIOS_ID id;
    // Struct outputs are left untouched on failure, unlike the numbers, which become 0. The fill
    // patterns here and below would show a partial copy.
    memset(&id, 0xAB, sizeof(id));
    EXPECT_FALSE(info.BiosIDGet(&id));
    EXPECT_EQ(0xAB, id.aucVersion[0]);
    CONFIGURATION_DATA_POLICY policy;
    memset(&policy, 0xCD, sizeof(policy));
    EXPECT_FALSE(info.ConfigurationDataPolicyGet(policy));
    EXPECT_EQ(0xCD, policy.ucSaveConfigurationDataPolicy);
    EFI_GUID guid;
    uint32_t ulFlags = 0;
    EXPECT_FALSE(info.FirmwareClassAndVersionGet(guid, ul, ulFlags));
    std::vector<E_UPDATE_MECHANISM_TYPE> types;
    std::vector<bool> defaults;
    EXPECT_FALSE(info.SupportedFlashUpdateMechanismGet(types, defaults));
    EFI_BIOS_DEPENDENCY_ITEM_FFS min, max;
    std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS> excluded;
    EXPECT_FALSE(info.BiosDependencyGet(min, max, excluded));
    // A name without terminator ends with its record.
    CString cs;
    EXPECT_TRUE(info.BiosUpdateFileNameGet(cs));
    EXPECT_STREQ("AB", cs);
}

TEST(FlashInfo, LastCapsuleStampsStopAtTheFirstInvalidOne)
{
    // Builds a 16-byte EFI_TIME: year in bytes 0 and 1, month, day, hour, and the signed time zone
    // in minutes in bytes 12 and 13, all little-endian. The rest stays 0.
    auto stamp = [](uint16_t usYear, uint8_t ucHour, int16_t sZone) {
        Bytes b(16, 0);
        b[0] = static_cast<uint8_t>(usYear);
        b[1] = static_cast<uint8_t>(usYear >> 8);
        b[2] = 3;
        b[3] = 15;
        b[4] = ucHour;
        b[12] = static_cast<uint8_t>(sZone);
        // The zone goes through uint16_t before the shift, so a negative value is split by its bit
        // pattern: -1441 is 0xFA5F and is stored as 5F FA.
        b[13] = static_cast<uint8_t>(static_cast<uint16_t>(sZone) >> 8);
        return b;
    };
    // Only the second stamp varies; the first is valid throughout, so a bad second one leaves a
    // count of 1. Zone 2047 is the UEFI value for an unspecified zone and passes although it lies
    // outside -1440 to 1440, while -1441 is one minute too far. A null pszTrace means that no
    // message is looked for.
    const struct {
        const char* pszName;
        Bytes second;
        size_t nStamps;
        const char* pszTrace;
    } cases[] = {
        {"valid", stamp(2025, 0, 2047), 2, nullptr},
        {"hour 24", stamp(2025, 24, 0), 1, "idx=1, invalid Hour, "},
        {"year 2099", stamp(2099, 1, 0), 1, "idx=1, invalid year, "},
        {"zone -1441", stamp(2025, 1, -1441), 1, "idx=1, invalid TimeZone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The eight bytes before the stamps are four little-endian 16-bit values: 02 00, 03 00, 55
        // 04, 10 00 give 2, 3, 0x0455 and 0x0010. With two stamps and one stray byte the record
        // has 41 bytes, and (41 - 8) / 16 leaves two whole stamps.
        Bytes data = CFwBlobBuilder::FromHex("0200030055041000");
        const Bytes first = stamp(2024, 12, 60);
        data.insert(data.end(), first.begin(), first.end());
        data.insert(data.end(), c.second.begin(), c.second.end());
        data.push_back(0x77);  // a cut third stamp is not read
        CTyxoUefiFlashInfo info;
        ASSERT_TRUE(ScanExact(info, CFwBlobBuilder().Add(39, data).Build()));
        uint16_t us[4];
        std::vector<long> stamps;
        // Taken after the scan, so only messages of the getter itself count.
        const size_t nStart = TraceSize();
        EXPECT_TRUE(info.LastCapsuleFlashUpdateOrRestoreScdStatusGet(us[0], us[1], us[2], us[3], stamps));
        EXPECT_EQ(2, us[0]);
        EXPECT_EQ(3, us[1]);
        EXPECT_EQ(0x0455, us[2]);
        EXPECT_EQ(0x0010, us[3]);
        EXPECT_EQ(c.nStamps, stamps.size());
        if (c.pszTrace != nullptr) {
            EXPECT_NE(std::string::npos, TraceSince(nStart).find(c.pszTrace));
        }
    }

    CTyxoUefiFlashInfo info;
    // The head alone is a complete answer: the getter succeeds, reports no stamps and says so in
    // the trace.
    ASSERT_TRUE(ScanExact(info, CFwBlobBuilder().AddHex(39, "0100000001000000").Build()));
    uint16_t us[4];
    std::vector<long> stamps;
    const size_t nStart = TraceSize();
    EXPECT_TRUE(info.LastCapsuleFlashUpdateOrRestoreScdStatusGet(us[0], us[1], us[2], us[3], stamps));
    EXPECT_TRUE(stamps.empty());
    EXPECT_NE(std::string::npos, TraceSince(nStart).find("No timestamps found!!!"));
}

TEST(FlashInfo, Texts)
{
    CString cs = "old";
    // 0x05 is 0x01 for Logo plus 0x04 for SystemData. The result replaces the old content of cs,
    // and an area value of 0 leaves it empty.
    EXPECT_STREQ("Logo, SystemData", CTyxoUefiFlashInfo::ConfigurationDataPolicyArea2Str(0x05, cs));
    EXPECT_STREQ("", CTyxoUefiFlashInfo::ConfigurationDataPolicyArea2Str(0, cs));
    EXPECT_STREQ("BootOrderVariables", CTyxoUefiFlashInfo::ConfigurationDataPolicyArea2Str(0x30, cs));
    EXPECT_STREQ("eCapsuleOnDisk", CTyxoUefiFlashInfo::UpdateMechanismTypeToString(eCapsuleOnDisk));
    // The cast makes a value without a name, which must give a fixed text rather than a read past
    // a table.
    EXPECT_STREQ("<invalid>", CTyxoUefiFlashInfo::UpdateMechanismTypeToString(static_cast<E_UPDATE_MECHANISM_TYPE>(5)));
    EXPECT_STREQ("eLastCapsuleFlashUpdateOrRestoreScdStatus",
                 CFlashInfoTags::ToString(CFlashInfoTags::eLastCapsuleFlashUpdateOrRestoreScdStatus));
    EXPECT_STREQ("eNotSupported", CFlashInfoTags::ToString(static_cast<CFlashInfoTags::E_FLASHINFO_TAGS>(34)));
    EXPECT_STREQ("eInfoTagStart", CFlashInfoTags::ToString(CFlashInfoTags::eInfoTagStart));
}

TEST(FlashInfo, ToStringAppendsEveryRecordInTagOrder)
{
    CFwBlobBuilder b;
    // The records are added as 2, 1, 5 and must be printed as 1, 2, 5. Unlike the getters,
    // ToString accepts the one-byte record and prints it as 0x00000001.
    b.Add(2, Bytes{0x41, 0, 0, 0}).Add(1, Bytes{0xA1, 0xD3, 0, 0}).Add(5, Bytes{1});  // a short record: zeros behind
    CTyxoUefiFlashInfo info;
    ASSERT_TRUE(ScanExact(info, b.Build()));
    CString cs = "head\n";
    const std::string sText = info.ToString(cs);
    EXPECT_EQ(sText, std::string(cs));
    const size_t nBoard = sText.find("BOARD_ID         = 0x0000d3a1");
    const size_t nVariant = sText.find("BOARD_VARIANT_ID = 0x00000041");
    const size_t nProtect = sText.find("WRITE_PROTECTION = 0x00000001");
    // rfind with position 0 can only match at the start, so this checks that the caller's text is
    // still in front.
    EXPECT_EQ(sText.rfind("head\n", 0), 0u);
    // These must stop the test: npos is the largest size_t, so a missing line would otherwise pass
    // the order checks below as the later one.
    ASSERT_NE(nBoard, std::string::npos) << sText;
    ASSERT_NE(nVariant, std::string::npos) << sText;
    ASSERT_NE(nProtect, std::string::npos) << sText;
    EXPECT_LT(nBoard, nVariant);
    EXPECT_LT(nVariant, nProtect);
}

}  // namespace
