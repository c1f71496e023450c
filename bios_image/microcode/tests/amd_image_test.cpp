// The AMD patch image: "_K7_" areas with their update header, 2048-byte
// blocks and equivalence table; files per CPU family; matching and dates.
#include <gtest/gtest.h>

#include "CPatchImageAmd.h"
#include "MicrocodeTestUtil.h"
#include "TraceCapture.h"
#include "ZqFiles.h"
#include "ZqTempDir.h"

using namespace mctest;

namespace {

// The other fields keep their defaults, so the northbridge and hub ids and revisions are 0.
AmdBlockLayout Block(uint16_t rev, uint32_t date = 0x12312008, uint32_t patchId = 1)
{
    AmdBlockLayout s;
    s.rev = rev;
    s.date = date;
    s.patchId = patchId;
    return s;
}

}  // namespace

// Fillers keep their slots: all four blocks count and have offsets, but a filler cannot be fetched
// as an entry.
TEST(PatchImageAmd, AreaWithFillerBlocks)
{
    AmdAreaLayout s;
    s.numBlocks = 4;
    s.blocks = {AmdBlock(Block(0x1041)), Filler(2048), Filler(2048), AmdBlock(Block(0x1062, 0x01152009, 2))};
    Bytes area = AmdArea(s);
    CPatchImageAmd img;
    ASSERT_TRUE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
    EXPECT_EQ(4u, img.GetSize());
    CPatchSingleAmd e;
    ASSERT_TRUE(img.GetAt(3, e));
    EXPECT_EQ(0x1062, e.HeaderGet()->usProcessorRevisionId);
    EXPECT_FALSE(img.GetAt(1, e));
    EXPECT_FALSE(img.GetAt(4, e));
    // The entry held block 3 before; a refused GetAt must not leave that old data behind.
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(1u, img.AmdFindDummy());
    // Block 0 is from December 2008 and block 3 from January 2009. As plain numbers 0x12312008 is
    // the larger, so this passes only when the year is compared first.
    EXPECT_EQ(0u, img.AmdFindOldest());
    // Offsets count from the first block, not from the start of the area. An index past the end
    // also gives 0, the same value as block 0.
    EXPECT_EQ(3u * 2048, img.AmdOffsetGet(3));
    EXPECT_EQ(0u, img.AmdOffsetGet(9));
    // The 14 bytes are the update header: 10 fixed bytes and the 4-byte zero entry that ends the
    // equivalence table. The 16-byte P6 header is not counted.
    EXPECT_EQ(4u * 2048 + 14, img.DataSizeGet());
    EXPECT_EQ(4u * 2048, img.PatchDataSizeGet());
    EXPECT_EQ(0x10, img.AmdUpdateHeaderGet()->ucCpuFamily);
    EXPECT_EQ(0x1062, img.AmdHeaderGet(3)->usProcessorRevisionId);
    EXPECT_TRUE(img.AmdHeaderApprove(img.AmdHeaderGet(0)));

    // A copy takes its own update header and block addresses.
    CPatchImageAmd copy(img);
    // Invalidating the source first exposes a copy that still points into the source's buffer.
    img.Invalidate();
    ASSERT_NE(nullptr, copy.AmdUpdateHeaderGet());
    EXPECT_EQ(copy.DataGet(), reinterpret_cast<const uint8_t*>(copy.AmdUpdateHeaderGet()));
    EXPECT_TRUE(copy.GetAt(3, e));
}

TEST(PatchImageAmd, RevisionIdFoldAndEquivalenceTable)
{
    // In this example the bytes 0x10 and 0x42 stay and the 0x0F between them drops out.
    EXPECT_EQ(0x1042, AmdRevisionIdOf(0x00100F42));
    AmdAreaLayout s;
    s.numBlocks = 1;
    s.blocks = {AmdBlock(Block(0x1041))};
    CPatchImageAmd img;
    Bytes without = AmdArea(s);
    ASSERT_TRUE(img.ReadNChk(without.data(), static_cast<uint32_t>(without.size())));
    // Without table pairs the id folds to 0x1042, which is not the block's 0x1041, so the result
    // is 0xFFFFFFFF for not found.
    EXPECT_EQ(0xFFFFFFFFu, img.FindStepping(static_cast<uint32_t>(0x00100F42), 0, 0, 0, 0, 0));
    EXPECT_EQ(0u, img.FindStepping(static_cast<uint16_t>(0x1041), 0, 0, 0, 0, 0));

    // Each pair leads from a processor's id to a block's id. 0x1042 now reaches the block with
    // 0x1041, while 0x1043 leads to 0x1040, which no block here carries.
    s.equiv = {{0x1043, 0x1040}, {0x1042, 0x1041}};
    Bytes with = AmdArea(s);
    ASSERT_TRUE(img.ReadNChk(with.data(), static_cast<uint32_t>(with.size())));
    EXPECT_EQ(0u, img.FindStepping(static_cast<uint32_t>(0x00100F42), 0, 0, 0, 0, 0));
    EXPECT_TRUE(img.CheckStepping(0, static_cast<uint32_t>(0x00100F42), 0, 0, 0, 0));
    EXPECT_FALSE(img.CheckStepping(0, static_cast<uint16_t>(0x1043), 0, 0, 0, 0));
    // The revision would match, so only the index past the end can cause the refusal.
    EXPECT_FALSE(img.CheckStepping(5, static_cast<uint16_t>(0x1041), 0, 0, 0, 0));
}

TEST(PatchImageAmd, NorthbridgeAndHubRules)
{
    AmdBlockLayout any = Block(0x1041);
    AmdBlockLayout rev2 = Block(0x1041);
    rev2.nbRev = 2;
    AmdBlockLayout hub = Block(0x1041);
    hub.hubId = 0x7458;
    hub.hubRev = 1;
    // With all ids and revisions 0 a patch fits any chipset. A northbridge revision of 2 with id 0
    // is compared exactly, so both 0x9600 with revision 2 and id 0 with revision 1 fail. The hub
    // patch leaves the northbridge open but needs its own hub id and revision.
    struct {
        const AmdBlockLayout* patch;
        uint32_t nbId;
        uint8_t nbRev;
        uint32_t hubId;
        uint8_t hubRev;
        bool match;
    } cases[] = {
        {&any, 0x9600, 3, 0x1234, 5, true}, {&rev2, 0, 2, 0, 0, true},     {&rev2, 0x9600, 2, 0, 0, false},
        {&rev2, 0, 1, 0, 0, false},         {&hub, 1, 1, 0x7458, 1, true}, {&hub, 1, 1, 0x7458, 2, false},
    };
    for (const auto& c : cases) {
        CPatchSingleAmd e;
        const Bytes b = AmdBlock(*c.patch);
        e.Assign(b.data(), 2048);
        ASSERT_FALSE(e.IsEmpty());
        // A table holding just its end entry, so a match can come only from the revision id
        // itself.
        const AMD_EQUIV_TABLE_ENTRY end = {0, 0};
        EXPECT_EQ(c.match, e.SignatureCheck(0x1041, &end, c.nbId, c.nbRev, c.hubId, c.hubRev));
    }
}

TEST(PatchImageAmd, AreaRefusals)
{
    CTraceCapture trc;
    AmdAreaLayout s;
    s.numBlocks = 2;
    s.blocks = {AmdBlock(Block(0x1041))};
    const Bytes good = AmdArea(s);
    Bytes badSum = good;
    badSum[15] ^= 1;
    Bytes intel = good;
    Set32(intel, 4, kP6);
    // ByteSum includes the checksum byte, so it is zeroed before the new sum is taken. With a
    // valid sum, the refusal must come from the changed id.
    intel[15] = 0;
    intel[15] = static_cast<uint8_t>(0u - ByteSum(intel, 0, 16));
    Bytes kind1 = good;
    kind1[14] = 1;
    // Kind 3 became 1, which lowers the byte sum by 2; adding 2 here keeps the header sum at 0.
    kind1[15] = static_cast<uint8_t>(kind1[15] + 2);
    Bytes revision = good;
    // Byte 16 is the first of the update header, behind the 16 bytes that the P6 checksum covers,
    // so no sum needs mending.
    revision[16] = 1;
    AmdAreaLayout e5 = s;
    e5.kind = 5;
    // AmdArea only writes this size into the header and adds no embedded bytes.
    e5.embedded = 64;
    const Bytes embedded = AmdArea(e5);
    Bytes badBlock = good;
    // The first block starts at 16 + 14 = 30. Its byte 500 lies within bytes 64 to 959, which the
    // block's data checksum covers.
    badBlock[16 + 14 + 500] ^= 1;

    struct {
        const char* name;
        const Bytes* area;
        uint32_t avail;
        bool ok;
        const char* trace;
    } cases[] = {
        {"good", &good, static_cast<uint32_t>(good.size()), true, nullptr},
        {"one byte short", &good, static_cast<uint32_t>(good.size() - 1), false, "does not fit"},
        {"header sum", &badSum, static_cast<uint32_t>(good.size()), false, "invalid checksum for header"},
        {"_P6_", &intel, static_cast<uint32_t>(good.size()), false, "Intel patch area found by Amd class"},
        {"kind 1", &kind1, static_cast<uint32_t>(good.size()), false, "Unknown patch area id 0x1"},
        {"update header revision", &revision, static_cast<uint32_t>(good.size()), false,
         "unsupported AMD Update header revision"},
        {"kind 5 with embedded block", &embedded, static_cast<uint32_t>(embedded.size()), false,
         "AMD_EXTENDED area with embedded block not supported"},
        {"block checksum ends the walk", &badBlock, static_cast<uint32_t>(good.size()), true, "Checksum invalid!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a message from an earlier row could satisfy the search.
        trc.Clear();
        CPatchImageAmd img;
        EXPECT_EQ(c.ok, img.ReadNChk(const_cast<uint8_t*>(c.area->data()), c.avail));
        if (c.trace != nullptr) {
            EXPECT_NE(std::string::npos, trc.Text().find(c.trace));
        }
    }
    // A bad block does not fail the read: the walk stops at it, and with the first block damaged
    // the count is 0.
    CPatchImageAmd img;
    ASSERT_TRUE(img.ReadNChk(badBlock.data(), static_cast<uint32_t>(badBlock.size())));
    EXPECT_EQ(0u, img.GetSize());
}

TEST(PatchImageAmd, FilesPerFamily)
{
    CTraceCapture trc;
    zqtest::TempDir dir("mcamd");
    AmdAreaLayout f10;
    f10.family = 0x10;
    f10.numBlocks = 1;
    f10.blocks = {AmdBlock(Block(0x1041))};
    AmdAreaLayout f0f = f10;
    f0f.family = 0x0F;
    f0f.blocks = {AmdBlock(Block(0x0F48))};
    // 0x36 is the first byte of the P6 signature, so the search meets 100 candidates before the
    // real area. The 7 zero bytes further on put the second area at the odd offset 2185.
    Bytes file(100, 0x36);  // false starts
    Append(file, AmdArea(f10));
    Append(file, Bytes(7, 0));
    Append(file, AmdArea(f0f));
    zqtest::WriteFile(dir / "amd.bin", file);

    CPatchImageAmd img;
    // The family 0x10 area comes first and must be passed over, with a trace line, to reach the
    // 0x0F one.
    ASSERT_TRUE(img.AmdOpenNChk((dir / "amd.bin").c_str(), 0x0F));
    EXPECT_TRUE(img.IsImageOK());
    EXPECT_NE(std::string::npos, trc.Text().find("Amd CPU family 0x10 found, but 0xf desired"));
    EXPECT_EQ(0x0F48, img.AmdHeaderGet(0)->usProcessorRevisionId);
    EXPECT_STREQ((dir / "amd.bin").c_str(), img.FileNameGet());

    // Neither area has family 0x11; the failed open also ends the valid state left by the
    // successful one.
    EXPECT_FALSE(img.AmdOpenNChk((dir / "amd.bin").c_str(), 0x11));
    EXPECT_FALSE(img.IsImageOK());
    EXPECT_FALSE(img.AmdOpenNChk((dir / "missing.bin").c_str(), 0x10));
    EXPECT_EQ(PATCH_ERR_FILE, img.LastErrorGet());

    // The area must lie in the buffer.
    EXPECT_FALSE(img.AmdImportNChk(file.data(), static_cast<uint32_t>(file.size() - 1), 0x0F));
    EXPECT_TRUE(img.AmdImportNChk(file.data(), static_cast<uint32_t>(file.size()), 0x10));
    EXPECT_FALSE(img.AmdImportNChk(nullptr, 10, 0x10));
    EXPECT_EQ(PATCH_ERR_NO_DATA, img.LastErrorGet());
}

TEST(PatchImageAmd, ImportGoesOnBehindAnAreaWhoseWalkFails)
{
    // The first area's only block starts with one filler dword and is no
    // filler, so its walk fails; the second holds one valid update: 4,164
    // bytes in all.
    AmdAreaLayout damaged;
    damaged.numBlocks = 1;
    // The date is the first dword of a block, so this value makes it begin like a filler while the
    // rest is ordinary data.
    damaged.blocks = {AmdBlock(Block(0x1041, 0xFFFFFFFF))};
    AmdAreaLayout valid;
    valid.version = 2;
    valid.numBlocks = 1;
    valid.blocks = {AmdBlock(Block(0x1062))};
    Bytes file = AmdArea(damaged);
    Append(file, Bytes(8, 0));
    Append(file, AmdArea(valid));
    // Each area takes 16 + 14 + 2048 = 2078 bytes, and 8 zero bytes lie between them.
    ASSERT_EQ(4164u, file.size());

    CPatchImageAmd img;
    ASSERT_TRUE(img.AmdImportNChk(file.data(), static_cast<uint32_t>(file.size()), 0x10));
    ASSERT_EQ(1u, img.GetSize());
    // Version 2 and revision 0x1062 occur only in the second area, so they show which one was
    // taken.
    EXPECT_EQ(2u, img.AmdUpdateHeaderGet()->ulVersion);
    EXPECT_EQ(0x1062, img.AmdHeaderGet(0)->usProcessorRevisionId);

    // Alone, the damaged area is no import; read in place it stays an empty area.
    Bytes only = AmdArea(damaged);
    EXPECT_FALSE(img.AmdImportNChk(only.data(), static_cast<uint32_t>(only.size()), 0x10));
    EXPECT_FALSE(img.IsImageOK());
    ASSERT_TRUE(img.ReadNChk(only.data(), static_cast<uint32_t>(only.size())));
    EXPECT_EQ(0u, img.GetSize());
}

TEST(PatchImageAmd, Dates)
{
    AMD_MICROCODE_PATCH_HEADER a = {};
    AMD_MICROCODE_PATCH_HEADER b = {};
    a.ulDateCode = 0x12312008;
    b.ulDateCode = 0x01152009;
    // The result is 1 when the second header is newer, -1 when the first is, and 0 for equal
    // dates.
    EXPECT_EQ(1, CPatchImageAmd::AmdChkNewer(&a, &b));
    EXPECT_EQ(-1, CPatchImageAmd::AmdChkNewer(&b, &a));
    EXPECT_EQ(0, CPatchImageAmd::AmdChkNewer(&a, &a));
    // The month byte 0x1A holds a digit above 9, so it is no BCD date and gives 0.
    EXPECT_EQ(0, CPatchImageAmd::UlDate(0x1A012009));
}
