// The patch area of a BIOS image block: scan, limits, the old-kind rewrite,
// the Intel and AMD merges, and writing the area out.
#include <gtest/gtest.h>

#include "CPatchAreaHome.h"
#include "MicrocodeTestUtil.h"
#include "TraceCapture.h"
#include "ZqFiles.h"
#include "ZqTempDir.h"

using namespace mctest;

namespace {

// Drives CPatchAreaHome through whole cycles on blocks built in memory. A test connects a block,
// scans it for an area, adds images read from files or imports, and calls an insert that merges
// them with the updates already there. Inserts write into the connected block itself, so results
// are read straight from its bytes, and another scan shows that the new area can be parsed.
// Without a successful scan the inserts are refused.
IntelUpdateDesc PatchareaDesc(uint32_t sig, uint32_t pf, int32_t rev, uint32_t dataSize = 0)
{
    IntelUpdateDesc s;
    s.sig = sig;
    s.pf = pf;
    s.rev = rev;
    s.dataSize = dataSize;
    return s;
}

// Heap array for the import calls; the tests hand it over and do not delete it.
char* PatchareaNewBuffer(const Bytes& b)
{
    char* p = new char[b.size() + 1];
    memcpy(p, b.data(), b.size());
    return p;
}

// Joins the updates into one bundle and imports it. EXPECT_TRUE is used because ASSERT_TRUE works
// only in functions that return void.
CPatchImageIntel IntelFile(const std::vector<Bytes>& updates)
{
    Bytes all;
    for (const Bytes& u : updates)
        Append(all, u);
    CPatchImageIntel img;
    EXPECT_TRUE(img.IntelImportNChk(PatchareaNewBuffer(all), static_cast<uint32_t>(all.size())));
    return img;
}

// Header offsets: the signature is the dword at 12, the revision the dword at 4.
uint32_t SigAt(const Bytes& b, size_t at) { return Get32(b, at + 12); }
int32_t RevAt(const Bytes& b, size_t at) { return static_cast<int32_t>(Get32(b, at + 4)); }

}  // namespace

TEST(PatchAreaHome, ScanFindsFirstRealArea)
{
    CTraceCapture trc;
    const Bytes upd = IntelUpdate(PatchareaDesc(0x6F6, 1, 1));
    Bytes block(64 * 1024, 0x00);
    // False candidates: a lone 0x36, the signature with another id, kinds 3
    // and 5 under "_P6_", a "_K7_" header with a bad sum.
    block[10] = 0x36;
    Bytes other = P6Header(0x12345678, 1, 100);
    std::copy(other.begin(), other.end(), block.begin() + 100);
    Bytes k3 = IntelArea(3, upd, 2048);
    // Byte 15 is set so that the 16 header bytes add up to 0 modulo 256.
    k3[15] = static_cast<uint8_t>(0u - ByteSum(k3, 0, 16));  // passes the AMD header sum, not its id
    std::copy(k3.begin(), k3.end(), block.begin() + 200);
    Bytes k5 = IntelArea(5, upd, 2);
    std::copy(k5.begin(), k5.end(), block.begin() + 4000);
    Bytes k7 = P6Header(kK7, 3, 0);
    std::copy(k7.begin(), k7.end(), block.begin() + 8000);
    const Bytes real = IntelArea(2, upd, 4096);
    // The false candidates all lie below 0x3000 and do not overlap, so the scan has to get past
    // each of them to reach this area.
    std::copy(real.begin(), real.end(), block.begin() + 0x3000);

    CPatchAreaHome home;
    home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(home.BlockScanForPatchArea());
    EXPECT_EQ(0x3000u, home.AreaOffsetGet());
    EXPECT_EQ(4096u, home.AreaSizeLimitGet());
    EXPECT_EQ(2u, home.CurPatchIDGet());
    EXPECT_EQ(2u, home.CurIntelImageRefGet().GetSize());  // the update and one empty slot
    const std::string t = trc.Text();
    EXPECT_NE(std::string::npos, t.find("UpdateHeader Id 0x3 not supported"));
    EXPECT_NE(std::string::npos, t.find("Intel patch area found by Amd class"));
    EXPECT_NE(std::string::npos, t.find("invalid checksum for header"));
    EXPECT_NE(std::string::npos, t.find("Patch area (2) INTEL_V1_DYNAMIC found"));

    // The used size cuts the area off: nothing found.
    home.BlockUsedSizeSet(0x3000 + 16 + 4095);
    EXPECT_FALSE(home.BlockScanForPatchArea());
    EXPECT_EQ(0xFFFFFFFFu, home.CurPatchIDGet());
    EXPECT_EQ(0u, home.AreaSizeLimitGet());
    home.BlockUsedSizeSet(static_cast<uint32_t>(block.size()) + 1);  // above the block: left
    EXPECT_EQ(0x3000u + 16 + 4095, home.BlockUsedSizeGet());
    std::vector<unsigned int> sigs = {0x6F6};
    // No area is current after the failed scan, so both inserts have to refuse.
    EXPECT_EQ(PATCH_AREA_RESULT_REFUSED, home.NewIntelPatchesInsert(sigs, 1));
    EXPECT_EQ(PATCH_AREA_RESULT_REFUSED, home.NewAmdPatchesInsert(sigs, 0, 0, 0, 0));
}

TEST(PatchAreaHome, ShortBlocksAndHeaderAtTheEnd)
{
    const Bytes hdr = P6Header(kP6, 2, 0);
    // At 16 bytes the block holds the whole zero-length header and still yields nothing; the case
    // further down has one byte behind the header.
    for (size_t n : {0u, 1u, 16u}) {
        Bytes block(n, 0);
        std::copy(hdr.begin(), hdr.begin() + std::min<size_t>(n, 16), block.begin());
        CPatchAreaHome home;
        home.BlockConnectExternal(block.data(), static_cast<uint32_t>(n));
        EXPECT_FALSE(home.BlockScanForPatchArea());
    }
    // A header in the last 16 bytes whose length reaches past the end.
    Bytes block(1024, 0);
    const Bytes tail = P6Header(kP6, 1, 4096);
    // The header covers bytes 1007 to 1022 of 1024 and claims 4096 bytes of data.
    std::copy(tail.begin(), tail.end(), block.end() - 17);
    CPatchAreaHome home;
    home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_FALSE(home.BlockScanForPatchArea());
    // A zero-length area at the very end is found.
    const Bytes empty = P6Header(kP6, 2, 0);
    std::copy(empty.begin(), empty.end(), block.end() - 17);
    EXPECT_TRUE(home.BlockScanForPatchArea());
    EXPECT_EQ(1024u - 17, home.AreaOffsetGet());
    // Its rewrite stays in the caller's block.
    std::vector<unsigned int> sigs = {0x6F6};
    // No image was added, yet the insert succeeds on an area without room for any update. The
    // block pointer and the offset must not change.
    EXPECT_EQ(PATCH_AREA_RESULT_OK, home.NewIntelPatchesInsert(sigs, 1));
    EXPECT_EQ(block.data(), home.BlockGet());
    EXPECT_EQ(1024u - 17, home.AreaOffsetGet());
}

TEST(PatchAreaHome, LimitTable)
{
    // With the legacy switch a kind 0 length of 4096 gives 6144 and 6145 gives 8192, while 4095,
    // 5120 and 6144 stay as they are. Without the switch, and for the other kinds listed, the
    // length is not raised; kind 4 gives 8 * 1024 - 100.
    struct {
        uint8_t kind;
        uint16_t length;
        BOOL legacy;
        uint32_t limit;
    } cases[] = {
        {0, 4096, TRUE, 6144}, {0, 5120, TRUE, 5120},    {0, 6145, TRUE, 8192},
        {0, 4095, TRUE, 4095}, {0, 6144, TRUE, 6144},    {0, 4096, FALSE, 4096},
        {1, 6145, TRUE, 6145}, {4, 8, TRUE, 8192 - 100}, {3, 777, FALSE, 777},
    };
    for (const auto& c : cases) {
        Bytes h = P6Header(kP6, c.kind, c.length, c.kind == 4 ? 100 : 0);
        EXPECT_EQ(c.limit, CPatchAreaHome::PatchLimitGet(reinterpret_cast<PP6PATCH_HEADER>(h.data()), c.legacy))
            << static_cast<int>(c.kind) << " " << c.length;
    }
    // With the legacy switch the limit may pass the area: it must fit the block.
    Bytes area = IntelArea(0, Bytes(), 4096);
    // Room for the 4096 bytes the header declares, but not for the legacy limit of 6144, so the
    // area is not accepted. The larger block below fits it exactly.
    Bytes block = BlockWith(16 + 6000, 0, area);
    CPatchAreaHome home;
    home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
    home.LegacyAreaSet(1);
    EXPECT_FALSE(home.BlockScanForPatchArea());
    Bytes bigger = BlockWith(16 + 6144, 0, area);
    home.BlockConnectExternal(bigger.data(), static_cast<uint32_t>(bigger.size()));
    home.LegacyAreaSet(1);
    ASSERT_TRUE(home.BlockScanForPatchArea());
    EXPECT_EQ(6144u, home.AreaSizeLimitGet());
}

TEST(PatchAreaHome, OldKindRewrite)
{
    const Bytes f1 = OldPatchFile(0x634, Bytes(3000 - 16, 0x31));
    const Bytes f2 = OldPatchFile(0x652, Bytes(2000 - 16, 0x42));
    // The files take 3000 + 2000 bytes and the 16 header bytes count against the limit too, so
    // 5016 is just enough and 5015 is one short.
    for (uint16_t limit : {5016, 5015}) {
        SCOPED_TRACE(limit);
        Bytes area = IntelArea(0, Bytes(), limit);
        // Leaves 32 bytes of 0x77 on both sides of the area as guards.
        Bytes block = BlockWith(limit + 16 + 64, 32, area, 0x77);
        const Bytes before = block;
        CPatchAreaHome home;
        home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
        ASSERT_TRUE(home.BlockScanForPatchArea());
        CPatchImageIntel i1, i2;
        ASSERT_TRUE(i1.PatchImportNChk(PatchareaNewBuffer(f1), static_cast<uint32_t>(f1.size())));
        ASSERT_TRUE(i2.PatchImportNChk(PatchareaNewBuffer(f2), static_cast<uint32_t>(f2.size())));
        home.NewIntelPatchImageAdd(i1);
        home.NewIntelPatchImageAdd(i2);
        std::vector<unsigned int> sigs;
        const uint32_t ret = home.NewIntelPatchesInsert(sigs, 1);
        if (limit == 5015) {
            EXPECT_EQ(PATCH_AREA_RESULT_REFUSED, ret);
            // A refusal has to come before the first write: the block stays the same byte for
            // byte.
            EXPECT_EQ(before, block);
            continue;
        }
        ASSERT_EQ(PATCH_AREA_RESULT_OK, ret);
        // The byte sum runs over the limit counted from the header, 16 + 5000 bytes, and has to be
        // 0 modulo 256.
        EXPECT_EQ(0, ByteSum(block, 32, limit));
        EXPECT_EQ(kSignum, Get32(block, 32));
        EXPECT_EQ(kP6, Get32(block, 36));
        EXPECT_EQ(limit, block[40] | (block[41] << 8));
        EXPECT_TRUE(std::equal(f1.begin(), f1.end(), block.begin() + 48));
        EXPECT_TRUE(std::equal(f2.begin(), f2.end(), block.begin() + 48 + 3000));
        // The bytes right before the header and right behind the area still hold the guard value.
        EXPECT_EQ(0x77, block[31]);
        EXPECT_EQ(0x77, block[32 + 16 + limit]);
    }
}

TEST(PatchAreaHome, IntelMergeOnKind4KeepsEmbeddedBlock)
{
    Bytes embedded(300);
    for (size_t i = 0; i < embedded.size(); ++i)
        embedded[i] = static_cast<uint8_t>(i * 3 + 1);
    Bytes content = IntelUpdate(PatchareaDesc(0x6F6, 1, 5));      // listed, older than the file's
    Append(content, IntelUpdate(PatchareaDesc(0x6FB, 4, 9)));     // not listed: stays
    Append(content, IntelUpdate(PatchareaDesc(0x106A5, 1, 20)));  // listed, newer than the file's
    Bytes area = IntelArea(4, content, 16, embedded);
    Bytes block = BlockWith(area.size() + 4096, 1024, area);
    CPatchAreaHome home;
    home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(home.BlockScanForPatchArea());
    // 16384 - 300 = 16084 bytes remain for updates, because the embedded block lies inside the
    // declared length.
    EXPECT_EQ(16u * 1024 - 300, home.AreaSizeLimitGet());

    CPatchImageIntel file =
        IntelFile({IntelUpdate(PatchareaDesc(0x6F6, 3, 6)), IntelUpdate(PatchareaDesc(0x106A5, 1, 19)),
                   IntelUpdate(PatchareaDesc(0x206A7, 1, 1))});
    home.NewIntelPatchImageAdd(file);
    // Invalidated before the insert on purpose: an area object that merely pointed to this image
    // would lose the updates here.
    file.Invalidate();  // the area object holds its own copy
    std::vector<unsigned int> sigs = {0x6F6, 0x206A7, 0x106A5};
    ASSERT_EQ(PATCH_AREA_RESULT_OK, home.NewIntelPatchesInsert(sigs, 1));
    // The call sorts the caller's vector in descending order, and the updates below follow that
    // order.
    EXPECT_EQ((std::vector<unsigned int>{0x206A7, 0x106A5, 0x6F6}), sigs);

    // Updates begin behind the offset of 1024, the 16 header bytes and the 300 embedded bytes.
    const size_t start = 1024 + 16 + 300;
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), block.begin() + 1024 + 16));
    EXPECT_EQ(0x206A7u, SigAt(block, start));
    EXPECT_EQ(0x106A5u, SigAt(block, start + 2048));
    // The area's revision 20 beats the file's 19, while for 0x6F6 the file's revision 6 replaces
    // the area's 5.
    EXPECT_EQ(20, RevAt(block, start + 2048));
    EXPECT_EQ(0x6F6u, SigAt(block, start + 4096));
    EXPECT_EQ(6, RevAt(block, start + 4096));
    // The update that was not listed is kept, but behind the listed ones.
    EXPECT_EQ(0x6FBu, SigAt(block, start + 6144));
    const size_t end = 1024 + area.size();
    // What is left of the area has to be 0xFF, or remains of older content could be read as
    // entries. The byte behind the area keeps the block's fill value.
    for (size_t i = start + 4 * 2048; i < end; ++i)
        ASSERT_EQ(0xFF, block[i]) << i;
    EXPECT_EQ(0x00, block[end]);
    // The area reads back as written.
    ASSERT_TRUE(home.BlockScanForPatchArea());
    // 16084 - 4 * 2048 leaves 7892 bytes: three full slots of 2048 and a short one of 1748.
    EXPECT_EQ(4u + 4, home.CurIntelImageRefGet().GetSize());  // four updates, four empty slots
}

TEST(PatchAreaHome, IntelMergeRules)
{
    CTraceCapture trc;
    // A kind 1 area takes only 2048-byte updates; the platform picks the flag bit.
    Bytes content = IntelUpdate(PatchareaDesc(0x6F6, 2, 5));
    Bytes area = IntelArea(1, content, 2 * 2048);
    Bytes block = BlockWith(area.size(), 0, area);
    CPatchAreaHome home;
    home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(home.BlockScanForPatchArea());
    // Of the two 0x6F6 updates the first has 4096 bytes, which kind 1 does not take, and the
    // second has flag 0x01, which does not match platform 2. The other three fit both rules.
    CPatchImageIntel file =
        IntelFile({IntelUpdate(PatchareaDesc(0x6F6, 2, 7, 4096 - 48)), IntelUpdate(PatchareaDesc(0x6F6, 1, 8)),
                   IntelUpdate(PatchareaDesc(0x6FD, 2, 1)), IntelUpdate(PatchareaDesc(0x6FE, 2, 1)),
                   IntelUpdate(PatchareaDesc(0x6FF, 2, 1))});
    home.NewIntelPatchImageAdd(file);
    std::vector<unsigned int> sigs = {0x6F6, 0x6FD, 0x6FE, 0x6FF};
    // The result is OK even though not all signatures got a place: the area has two slots, so
    // 0x6FD is left out and the area's own 0x6F6 is overwritten.
    ASSERT_EQ(PATCH_AREA_RESULT_OK, home.NewIntelPatchesInsert(sigs, 2));
    EXPECT_NE(std::string::npos, trc.Text().find("Skip not approved Intel patch!"));
    // Descending order: 0x6FF and 0x6FE fill the area; the rest is left out.
    EXPECT_EQ(0x6FFu, SigAt(block, 16));
    EXPECT_EQ(0x6FEu, SigAt(block, 16 + 2048));
    EXPECT_EQ(block.size(), 16u + 2 * 2048);
}

TEST(PatchAreaHome, AmdMergeKeepsBlockCount)
{
    AmdBlockLayout oldPatch;
    oldPatch.rev = 0x1041;
    oldPatch.date = 0x12312008;
    AmdBlockLayout other;
    other.rev = 0x1062;
    AmdAreaLayout s;
    s.version = 5;
    // Three blocks are declared but two are given; the third still counts towards the size, 3 *
    // 2048 plus the 14-byte update header.
    s.numBlocks = 3;
    s.blocks = {AmdBlock(oldPatch), AmdBlock(other)};
    const Bytes area = AmdArea(s);
    Bytes block = BlockWith(area.size() + 100, 50, area);
    CPatchAreaHome home;
    home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(home.BlockScanForPatchArea());
    EXPECT_EQ(3u, home.CurPatchIDGet());
    EXPECT_EQ(3u * 2048 + 14, home.AreaSizeLimitGet());
    EXPECT_EQ(0x10, home.CurAmdImageRefGet().AmdUpdateHeaderGet()->ucCpuFamily);

    AmdBlockLayout newer = oldPatch;
    // As raw numbers 0x01152009 is below 0x12312008, so the patch counts as newer only if the year
    // is compared first.
    newer.date = 0x01152009;
    newer.patchId = 7;
    AmdAreaLayout f = s;
    f.version = 9;
    f.numBlocks = 1;
    f.blocks = {AmdBlock(newer)};
    Bytes fileBytes = AmdArea(f);
    CPatchImageAmd file;
    // The last argument is the CPU family asked for; it matches the family the area's update
    // header shows above.
    ASSERT_TRUE(file.AmdImportNChk(fileBytes.data(), static_cast<uint32_t>(fileBytes.size()), 0x10));
    home.NewAmdPatchImageAdd(file);
    // CPU signature 0x00100F41 selects the patches with revision id 0x1041; 0x1062 is not listed
    // and has to survive the merge.
    std::vector<unsigned int> sigs = {0x00100F41};
    ASSERT_EQ(PATCH_AREA_RESULT_OK, home.NewAmdPatchesInsert(sigs, 0, 0, 0, 0));
    const size_t upd = 50 + 16;
    EXPECT_EQ(9u, Get32(block, upd + 4));                  // the file's update header
    // The file declares one block. Taking over its count would shrink the area from three blocks
    // to one.
    EXPECT_EQ(3, block[upd + 8] | (block[upd + 9] << 8));  // with the area's block count
    EXPECT_EQ(0x01152009u, Get32(block, upd + 14));        // the newer patch first
    EXPECT_EQ(7u, Get32(block, upd + 14 + 4));
    // The second block is now the 0x1062 patch, so the older 0x1041 patch was replaced and not
    // moved down. The free third block is 0xFF.
    EXPECT_EQ(0x1062, block[upd + 14 + 2048 + 24] | (block[upd + 14 + 2048 + 25] << 8));
    EXPECT_EQ(0xFF, block[upd + 14 + 2 * 2048]);
    ASSERT_TRUE(home.BlockScanForPatchArea());
    EXPECT_EQ(3u, home.CurAmdImageRefGet().GetSize());
    // The area found is an AMD one, so the Intel insert refuses.
    EXPECT_EQ(PATCH_AREA_RESULT_REFUSED, home.NewIntelPatchesInsert(sigs, 1));
}

TEST(PatchAreaHome, FillInWriteOutAndOwnership)
{
    zqtest::TempDir dir("mcarea");
    CPatchSingleIntelList list(2);
    const Bytes u1 = IntelUpdate(PatchareaDesc(0x6F6, 1, 1));
    const Bytes u2 = IntelUpdate(PatchareaDesc(0x6F7, 1, 1, 1024 - 48));
    ASSERT_TRUE(list[0].Assign(u1.data(), 4096));
    ASSERT_TRUE(list[1].Assign(u2.data(), 4096));
    CPatchAreaHome home;
    // The new block has 2048 + 1024 = 3072 bytes for the updates plus 16 for the header.
    home.ModifiedIntelPatchesFillIn(list);  // no area: a new block of its own
    ASSERT_NE(nullptr, home.BlockGet());
    EXPECT_EQ(3072u, home.AreaSizeLimitGet());
    EXPECT_EQ(3072u + 16, home.BlockUsedSizeGet());
    ASSERT_TRUE(home.BodyWriteOut((dir / "area.bin").c_str()));
    Bytes expect = u1;
    Append(expect, u2);
    // Just the area data goes into the file, without the P6 header.
    EXPECT_EQ(expect, zqtest::FileBytes(dir / "area.bin"));
    EXPECT_FALSE(home.BodyWriteOut((dir / "no/such/area.bin").c_str()));

    // Replaces the block filled above; the used size follows the new one.
    uint8_t* p = home.BlockInit(100);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(100u, home.BlockUsedSizeGet());
    // Drops the block, so p must not be used from here on, and writing out fails because there is
    // nothing to write.
    home.Invalidate();
    EXPECT_EQ(nullptr, home.BlockGet());
    EXPECT_EQ(0u, home.BlockUsedSizeGet());
    EXPECT_FALSE(home.BodyWriteOut((dir / "none.bin").c_str()));
}
