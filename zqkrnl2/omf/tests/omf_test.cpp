/*
 * Tests the OMF image classes by building images in memory, saving, damaging and reloading them,
 * and comparing results and error codes. BiosBuild makes the valid BIOS image that many tests
 * start from, and Image turns an object back into file bytes for comparison or editing. Signatures
 * are compared with those of the openssl program, so the MAC code is not just tested against
 * itself. The packer tests use Record to write the expected stream by hand and PackedLoad to feed
 * streams that the packer would not make. Tests that need files take them from the OmfTest
 * fixture's own temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "COmfBios.h"
#include "COmfCmos.h"
#include "COmfModule.h"
#include "COmfNvRam.h"
#include "ZqFuzz.h"
#include "ZqTestSupport.h"

namespace {

using zqtest::Bytes;
using zqtest::FileBytes;
using zqtest::ToHex;

// These two ids and SYSINFO belong together. The extension text is looked for behind the system
// text that the header's ids produce, so changing one of the three alone makes the extension tests
// miss.
const uint32_t BOARD = 0x00001234;
const uint32_t BIOS = 0x61230A00;
const char SYSINFO[] = "PhoenixBIOS Version 4.06  Rev. 1.23A.1234";

// ASSERT_TRUE needs a function that returns void. On failure it leaves this helper, not the test
// that called it.
void FileWrite(const std::string& path, const Bytes& b) { ASSERT_TRUE(zqtest::WriteFile(path, b)); }

// Adds modulo 256. A checksum byte is right when the sum over the covered bytes, itself included,
// is 0.
uint8_t Sum(const uint8_t* p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// DES-CBC of the zero-padded data under the key with a zero IV, by OpenSSL;
// the last cipher block is the CBC-MAC.
std::string OpensslCbcMac(const std::string& dir, const uint8_t* key, Bytes data)
{
    // Rounds up to whole 8-byte blocks. A 101-byte body makes an image of 112 + 101 + 1 = 214
    // bytes, which grows to 216; a length of 4208 is already a multiple of 8 and stays.
    data.resize((data.size() + 7) / 8 * 8, 0);
    std::string in = dir + "/mac.in", out = dir + "/mac.out";
    FileWrite(in, data);
    std::string hexKey = ToHex(key, 8);
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::INHERIT;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    // Without -nopad openssl would add a block of its own, and the last block would no longer be
    // the MAC. Single DES sits in the legacy provider of OpenSSL 3, and naming one provider stops
    // the default one from loading by itself, so both are named.
    std::vector<std::string> args = {"/usr/bin/openssl", "enc",    "-des-cbc",  "-nopad",
                                     "-provider",        "legacy", "-provider", "default"};
    args.insert(args.end(), {"-K", hexKey, "-iv", "0000000000000000", "-in", in, "-out", out});
    const int nExit = zqtest::ProgramExec(args, o).iExit;
    Bytes c = FileBytes(out);
    unlink(in.c_str());
    unlink(out.c_str());
    // The error text is returned in place of a MAC, so the caller's comparison fails and shows the
    // reason.
    if (nExit != 0 || c.size() != data.size())
        return "openssl failed";
    return ToHex(c.data() + c.size() - 8, 8);
}

// A rev-3 sign-on record whose BIOS id is dwBiosId.
Bytes SignOn(uint32_t dwBiosId)
{
    Bytes r(192, 0);
    r[0] = 'O';
    r[1] = 'S';
    r[2] = 0x58;
    r[3] = 0x0A;
    r[4] = 192;
    r[6] = 3;
    memcpy(&r[19], &dwBiosId, 4);
    memcpy(&r[26], "BenchMate D1234", 15);
    memcpy(&r[106], "(C) Quorvel", 11);
    memcpy(&r[154], "V4.06 R1.23A", 12);
    // Byte 5 is still 0 while the sum is taken, so storing the negative brings the whole record to
    // 0 modulo 256: a sum of 0x30 stores 0xD0.
    r[5] = static_cast<uint8_t>(-Sum(r.data(), r.size()));
    return r;
}

// A plain BIOS image: sign-on record, the BIOS extension behind the system text,
// runs of 0x00 and 0xFF, a body checksum; file checksum and MAC made.
void BiosBuild(COmfBase& omf, uint32_t ulBody = 4096, bool fSignOn = true, uint32_t dwSignOnId = BIOS)
{
    uint8_t* p = omf.BodyInit(ulBody);
    // Neighbouring bytes differ by 7 modulo 256, so the pattern holds no runs and the two planted
    // below are what the packer finds.
    for (uint32_t i = 0; i < ulBody; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + 3);
    // The planted parts reach up to offset 1600 + 41 + 7 = 1648, so the small bodies of 64, 101
    // and 300 bytes get the pattern alone.
    if (ulBody >= 2000) {
        memset(p + 100, 0x00, 300);
        memset(p + 500, 0xFF, 700);
        if (fSignOn) {
            Bytes so = SignOn(dwSignOnId);
            memcpy(p + 1300, so.data(), so.size());
        }
        const char ext[] = "-EXT01";
        memcpy(p + 1600, SYSINFO, strlen(SYSINFO));
        // sizeof counts the closing zero byte, which ends the extension text inside the body.
        memcpy(p + 1600 + strlen(SYSINFO), ext, sizeof(ext));
    }
    omf.HeaderInit(BOARD, BIOS);
    tagOMFHeader* h = omf.HeaderGet();
    h->record_type = OMF_RT_PLAIN;
    h->update_area = OMF_AREA_MAIN | OMF_AREA_BOOT;
    // The body checksum changes a body byte, and the signature covers the body, so this must come
    // before the MAC is made.
    omf.ChkSumBodyRebuild();
    omf.MacSignatureMake(nullptr);
    omf.ChkSumFileRebuild();  // covers the signature; the MAC does not cover the checksum
}

class OmfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
    }
    std::string Path(const char* name) const { return m_tmp / name; }

    // The image held by omf as a file (header, body, checksum byte).
    Bytes Image(COmfBase& omf)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(omf.HeaderGet());
        return Bytes(p, p + OMF_HEADER_SIZE + omf.BodySizeGet() + 1);
    }
    zqtest::TempDir m_tmp{"omf_test"};
    std::string m_dir;
};

// The image is signed by the class, then the same bytes are signed by openssl and both results
// compared. The 101-byte body brings in zero padding. Afterwards a changed checksum byte must
// leave the signature valid in both variants, while one flipped body bit must break it.
TEST_F(OmfTest, MacAgreesWithOpensslDesCbcForBothVariants)
{
    for (unsigned variant : {OMF_MAC_CURRENT, OMF_MAC_LEGACY}) {
        SCOPED_TRACE(variant);
        for (uint32_t ulBody : {4096u, 101u}) {
            COmfBios omf;
            omf.Init(variant);
            BiosBuild(omf, ulBody, ulBody > 2000);
            Bytes img = Image(omf);
            std::string mac = ToHex(omf.HeaderGet()->MacSignature, 8);
            // The signature field lies at offset 96 and counts as eight 'R' bytes while the MAC is
            // computed.
            memset(&img[96], 'R', 8);
            if (variant == OMF_MAC_CURRENT)
                img.back() = 0;  // the checksum byte counts as 0
            else
                img.pop_back();  // not covered
            EXPECT_EQ(mac, OpensslCbcMac(m_dir, COmfBase::MacKeyGet(0), img));
            EXPECT_TRUE(omf.MacSignatureOk(nullptr));
            EXPECT_EQ(omf.HeaderGet()->SecInd & 0x0F, 1);
            EXPECT_EQ(omf.HeaderGet()->KeyIdx, 0);

            omf.ChkSumFileSet(static_cast<uint8_t>(omf.ChkSumFileGet() + 1));
            EXPECT_TRUE(omf.MacSignatureOk(nullptr));
            omf.BodyGet()[7] ^= 1;
            EXPECT_FALSE(omf.MacSignatureOk(nullptr));
        }
    }

    // KeyIdx 1 selects the second key of the table.
    COmfBios omf;
    BiosBuild(omf);
    uint8_t key1[8];
    memcpy(key1, COmfBase::MacKeyGet(1), 8);
    omf.MacSignatureMake(key1);
    // Signed with key 1 while KeyIdx still says 0, so the check uses the wrong key and must fail.
    EXPECT_FALSE(omf.MacSignatureOk(nullptr));
    omf.HeaderGet()->KeyIdx = 1;
    uint8_t abSaved[8];
    memcpy(abSaved, omf.HeaderGet()->MacSignature, 8);
    // KeyIdx is part of the signed header, so setting it made the first signature stale. The field
    // goes back to 'R' before the MAC is computed again under the same key.
    memset(omf.HeaderGet()->MacSignature, 'R', 8);
    uint8_t abMac[8];
    omf.MacSignatureGet(key1, abMac);
    memcpy(omf.HeaderGet()->MacSignature, abMac, 8);
    EXPECT_TRUE(omf.MacSignatureOk(nullptr));
}

// Keys come from a profile file. A well-formed value replaces the built-in key, a malformed one
// leaves it in place, and the header dump shows asterisks instead of key bytes.
TEST_F(OmfTest, MacKeysAreSettings)
{
    std::string profile = Path("romstride.conf");
    FileWrite(profile, Bytes());
    {
        FILE* fp = fopen(profile.c_str(), "w");
        fputs("[Romstride]\nExtDir=/x\nOmfMacKey0=0123456789abcdef\nOmfMacKey1=not a key\n", fp);
        fclose(fp);
    }
    uint8_t abDefault1[8];
    memcpy(abDefault1, COmfBase::MacKeyGet(1), 8);
    ASSERT_TRUE(COmfBase::MacKeysLoad(profile.c_str()));
    static const uint8_t s_abKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(memcmp(COmfBase::MacKeyGet(0), s_abKey, 8), 0);
    EXPECT_EQ(memcmp(COmfBase::MacKeyGet(1), abDefault1, 8), 0);  // invalid value: built-in key stays

    COmfBios omf;
    BiosBuild(omf, 300, false);
    Bytes img = Image(omf);
    memset(&img[96], 'R', 8);
    img.back() = 0;
    EXPECT_EQ(ToHex(omf.HeaderGet()->MacSignature, 8), OpensslCbcMac(m_dir, s_abKey, img));

    CString csText;
    omf.Header2Str(csText);
    EXPECT_NE(strstr(csText, "QbcOmfMacKey:    ** ** ** ** ** ** ** **\n"), nullptr);
    EXPECT_EQ(strstr(csText, "01 23 45 67"), nullptr);

    {
        FILE* fp = fopen(profile.c_str(), "w");
        fputs("[Romstride]\n", fp);
        fclose(fp);
    }
    // Loading a profile without key lines drops the key loaded above. The keys are reached through
    // static functions and outlive an image object, so this also keeps the test key away from
    // tests that run later in the process.
    ASSERT_TRUE(COmfBase::MacKeysLoad(profile.c_str()));
    EXPECT_NE(memcmp(COmfBase::MacKeyGet(0), s_abKey, 8), 0);
    EXPECT_FALSE(COmfBase::MacKeysLoad(Path("missing.conf").c_str()));
}

TEST_F(OmfTest, MacSignatureOkByAlgorithm)
{
    struct Case {
        const char* name;
        uint8_t ucSecInd;
        uint8_t ucKeyIdx;
        uint8_t ucMacByte;
        bool fOk;
    };
    // With SecInd 0 the field must be filled with 'R' or with zeros, and any other filling is
    // refused. The DES rows carry a field that is no valid signature, a KeyIdx above the two that
    // the settings name, or a further bit beside the algorithm number.
    const Case cases[] = {
        {"no signature, R bytes", 0x00, 0, 'R', true}, {"no signature, zeros", 0x00, 0, 0, true},
        {"no signature, other", 0x00, 0, 'Q', false},  {"DES, KeyIdx 2", 0x01, 2, 'R', false},
        {"DES, Mode set", 0x09, 0, 'R', false},        {"algorithm 3", 0x03, 0, 'R', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COmfBios omf;
        BiosBuild(omf, 64, false);
        // These edits follow BiosBuild on purpose: they replace the valid signature data that it
        // made.
        omf.HeaderGet()->SecInd = c.ucSecInd;
        omf.HeaderGet()->KeyIdx = c.ucKeyIdx;
        memset(omf.HeaderGet()->MacSignature, c.ucMacByte, 8);
        EXPECT_EQ(omf.MacSignatureOk(nullptr) != 0, c.fOk);
    }
}

// Packs body into an image and unpacks it again.
struct PackResult {
    // The fields are filled step by step: fUnpacked has a value only when fPacked is true, and
    // unpacked holds data only when fUnpacked is true.
    bool fPacked;
    Bytes packed;
    bool fUnpacked;
    Bytes unpacked;
};

// The checksum byte is taken before packing and must come back unchanged, because a packed image
// carries the checksum of its plain form. An empty body ends after BodyPack, which refuses it.
PackResult PackRoundTrip(const Bytes& body)
{
    PackResult r;
    COmfBios omf;
    uint8_t* p = omf.BodyInit(static_cast<uint32_t>(body.size()));
    if (!body.empty())
        memcpy(p, body.data(), body.size());
    omf.HeaderInit(BOARD, BIOS);
    omf.ChkSumFileRebuild();
    uint8_t ucChecksum = omf.ChkSumFileGet();
    r.fPacked = omf.BodyPack();
    if (!r.fPacked)
        return r;
    r.packed.assign(omf.BodyGet(), omf.BodyGet() + omf.BodySizeGet());
    // BodyPack leaves the type to the caller, and BodyUnpack goes by it, so the packed type has to
    // be set between the two.
    omf.HeaderGet()->record_type = OMF_RT_PACKED;
    r.fUnpacked = omf.BodyUnpack();
    if (r.fUnpacked) {
        r.unpacked.assign(omf.BodyGet(), omf.BodyGet() + omf.BodySizeGet());
        EXPECT_EQ(omf.ChkSumFileGet(), ucChecksum);
        EXPECT_EQ(omf.HeaderGet()->record_type, OMF_RT_PLAIN);
    }
    return r;
}

// One run record: the 4-byte marker, a 4-byte kind and a 32-bit run length, 12 bytes together.
Bytes Record(const char* kind, uint32_t n)
{
    Bytes b = {'B', 'R', 'X', 'P'};
    b.insert(b.end(), kind, kind + 4);
    zqtest::Put32(b, n);
    return b;
}

// A run is packed from 13 bytes on, where the 12-byte record first saves something; a run of 12
// stays as it is. Two runs side by side give two records: 20 + 30 + 1 bytes become 12 + 12 + 1.
TEST(OmfPack, RunsAndRecords)
{
    PackResult r = PackRoundTrip(Bytes(13, 0xFF));
    EXPECT_EQ(r.packed, Record("ACFF", 13));
    r = PackRoundTrip(Bytes(12, 0xFF));
    EXPECT_EQ(r.packed, Bytes(12, 0xFF));

    Bytes mixed(20, 0x00);
    mixed.insert(mixed.end(), 30, 0xFF);
    mixed.push_back(0x42);
    r = PackRoundTrip(mixed);
    Bytes expect = Record("AC00", 20);
    Bytes ff = Record("ACFF", 30);
    expect.insert(expect.end(), ff.begin(), ff.end());
    expect.push_back(0x42);
    EXPECT_EQ(r.packed, expect);
    EXPECT_TRUE(r.fUnpacked);
    EXPECT_EQ(r.unpacked, mixed);

    Bytes tail(50, 0x11);
    tail.insert(tail.end(), 20, 0xFF);  // a record that ends exactly at load_length
    r = PackRoundTrip(tail);
    // The 50 different-valued bytes are no run of 0x00 or 0xFF and stay literal; the 20 behind
    // them shrink to one record.
    EXPECT_EQ(r.packed.size(), 50u + 12u);
    EXPECT_TRUE(r.fUnpacked);
    EXPECT_EQ(r.unpacked, tail);

    EXPECT_FALSE(PackRoundTrip(Bytes()).fPacked);
}

// A body may itself hold the packer's marker, alone, repeated, or as a complete run record.
// Packing has to keep such bytes apart from real records, or unpacking would expand or refuse
// them. Hand-made bodies come first, then random ones.
TEST(OmfPack, MarkerInTheDataSurvivesPacking)
{
    std::vector<Bytes> bodies;
    auto text = [](const char* s) { return Bytes(s, s + strlen(s)); };
    bodies.push_back(text("BRXP"));
    bodies.push_back(text("xxBRXPyyBRXPBRXP"));
    Bytes lookalike = Record("AC00", 0x100);  // a run record as literal data
    lookalike.insert(lookalike.end(), 20, 0x55);
    bodies.push_back(lookalike);
    // Behind this marker stands no known run kind. If it were taken for a record, the unpacker
    // would refuse the stream.
    Bytes bad = text("BRXPzzzzQQQQ then more");
    bodies.push_back(bad);
    // The 15 zeros pack to a record, so the last B stands directly before a real marker and RXP
    // directly behind the record. Neither may be joined into a marker of its own.
    Bytes cut = text("..BRXB");
    cut.insert(cut.end(), 15, 0x00);
    Bytes after = text("RXP");
    cut.insert(cut.end(), after.begin(), after.end());
    bodies.push_back(cut);
    for (const Bytes& body : bodies) {
        PackResult r = PackRoundTrip(body);
        EXPECT_TRUE(r.fUnpacked);
        EXPECT_EQ(r.unpacked, body);
    }

    // Random bodies over the bytes that matter to the packer.
    std::mt19937 rng(7);
    // The draw below runs from 0 to 11, and 10 and 11 map to the last two entries again. So 0x00
    // and 0xFF come up twice as often as each letter, which favours runs.
    const uint8_t alphabet[] = {'B', 'R', 'X', 'P', 'A', 'C', '0', 'F', 0x00, 0xFF};
    for (int n = 0; n < 200; ++n) {
        Bytes body(1 + rng() % 300);
        for (uint8_t& b : body) {
            int k = static_cast<int>(rng() % 12);
            b = k < 10 ? alphabet[k] : alphabet[8 + k % 2];
        }
        // Adds up to two runs of 13 to 52 bytes, long enough to be packed, at random places, so
        // that they also split markers.
        for (int runs = rng() % 3; runs > 0; --runs) {
            size_t at = rng() % body.size();
            body.insert(body.begin() + static_cast<long>(at), 13 + rng() % 40, rng() % 2 ? 0xFF : 0x00);
        }
        PackResult r = PackRoundTrip(body);
        // ASSERT stops at the first bad body, and n tells which round it was.
        ASSERT_TRUE(r.fUnpacked) << n;
        ASSERT_EQ(r.unpacked, body) << n;
    }
}

// A packed image (record type 0xC1) with the given packed body and load_length.
void PackedLoad(COmfBase& omf, const Bytes& packed, uint32_t ulLoad)
{
    // Header, packed body and one checksum byte. That last byte is set to 0x5C so that a test can
    // see it survive unpacking.
    size_t n = OMF_HEADER_SIZE + packed.size() + 1;
    char* p = static_cast<char*>(calloc(n, 1));
    tagOMFHeader* h = reinterpret_cast<tagOMFHeader*>(p);
    h->record_type = OMF_RT_PACKED;
    h->load_length = ulLoad;
    memcpy(p + OMF_HEADER_SIZE, packed.data(), packed.size());
    p[n - 1] = 0x5C;
    ASSERT_TRUE(omf.DataImport(p, static_cast<uint32_t>(n)));
    // For a packed type the body size comes from the data, not from load_length: 13 packed bytes
    // with a load_length of 100 still give 13.
    ASSERT_EQ(omf.BodySizeGet(), packed.size());
}

// Each case pairs a stream with a load_length, and fOk tells whether they fit. An accepted stream
// yields exactly load_length bytes; a refused one must leave the image as it was.
TEST(OmfPack, UnpackRefusesStreamsThatDoNotDescribeTheBody)
{
    struct Case {
        const char* name;
        Bytes packed;
        uint32_t ulLoad;
        bool fOk;
    };
    Bytes badKind = Record("AC11", 4);
    badKind.push_back(1);
    Bytes tooLong = Record("AC00", 21);
    // These 11 bytes look like a record but lack its length field. With load_length 11 they come
    // out unchanged.
    Bytes shortMarker = {1, 2, 3, 'B', 'R', 'X', 'P', 'A', 'C', '0', '0'};  // cut record: literal bytes
    Bytes huge = Record("ACFF", 0xFFFFFFF0u);
    std::vector<Case> cases = {
        {"unknown run kind", badKind, 100, false},
        {"run longer than load_length", tooLong, 20, false},
        {"stream ends short of load_length", Bytes(10, 0x33), 0x7FFFFFFF, false},
        {"huge load_length behind a huge run", huge, 0xFFFFFFFFu, false},
        {"marker cut by the body end", shortMarker, 11, true},
        {"bytes behind load_length are ignored", Bytes(10, 0x33), 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COmfBios omf;
        PackedLoad(omf, c.packed, c.ulLoad);
        EXPECT_EQ(omf.BodyUnpack() != 0, c.fOk);
        if (c.fOk) {
            EXPECT_EQ(omf.BodySizeGet(), c.ulLoad);
            EXPECT_EQ(omf.ChkSumFileGet(), 0x5C);
        } else {
            // After a refusal the type is still the packed one and the body still holds the packed
            // bytes, so no half-unpacked image is left behind.
            EXPECT_EQ(omf.HeaderGet()->record_type, OMF_RT_PACKED);
            EXPECT_EQ(Bytes(omf.BodyGet(), omf.BodyGet() + omf.BodySizeGet()), c.packed);
        }
    }
    COmfBios plain;
    PackedLoad(plain, Bytes(10, 1), 10);
    // The same bytes would unpack under 0xC1, since 10 literal bytes fill a load_length of 10. The
    // type alone causes the refusal.
    plain.HeaderGet()->record_type = OMF_RT_PACKED2;
    EXPECT_FALSE(plain.BodyUnpack());
}

// 125 bytes: a header, one run record of 1 GiB and the checksum byte. The
// announced length is refused before anything is allocated for it.
TEST_F(OmfTest, PackedImageLargerThanAnyBiosIsRefused)
{
    Bytes img(OMF_HEADER_SIZE, 0);
    img[0] = OMF_RT_PACKED;
    // Run length and load_length agree, so the stream itself is consistent and only the size limit
    // can refuse it.
    const uint32_t ulGiB = 1u << 30;
    memcpy(&img[offsetof(tagOMFHeader, load_length)], &ulGiB, 4);
    Bytes run = Record("AC00", ulGiB);
    img.insert(img.end(), run.begin(), run.end());
    img.push_back(0);
    ASSERT_EQ(img.size(), 125u);
    FileWrite(Path("big.omf"), img);
    COmfBios bios;
    EXPECT_FALSE(bios.FileLoadNChk(Path("big.omf").c_str()));
    EXPECT_EQ(bios.OmfErrorGet(), OMF_ERR_UNPACK);

    // The limit itself unpacks.
    COmfBios atLimit;
    PackedLoad(atLimit, Record("ACFF", OMF_LOAD_LENGTH_MAX), OMF_LOAD_LENGTH_MAX);
    EXPECT_TRUE(atLimit.BodyUnpack());
    EXPECT_EQ(atLimit.BodySizeGet(), OMF_LOAD_LENGTH_MAX);
    COmfBios above;
    PackedLoad(above, Record("ACFF", OMF_LOAD_LENGTH_MAX + 1), OMF_LOAD_LENGTH_MAX + 1);
    EXPECT_FALSE(above.BodyUnpack());
}

// Saves images under several record types and loads them again. The record type decides the
// extension of the written file: a packed save turns .omf into .ocf, and C1234.bin saved as 0xB3
// becomes C1234.omf.
TEST_F(OmfTest, SavedImagesLoadAgain)
{
    // Packed: the checksum and MAC of the unpacked image with record type 0xB2.
    COmfBios src;
    BiosBuild(src);
    Bytes before = Image(src);
    ASSERT_TRUE(src.FileSaveAs(Path("D1234.omf").c_str(), OMF_RT_PACKED));
    EXPECT_EQ(Image(src), before);  // the object is not changed by saving
    Bytes file = FileBytes(Path("D1234.ocf"));
    ASSERT_GT(file.size(), OMF_HEADER_SIZE);
    EXPECT_EQ(file[0], OMF_RT_PACKED);
    // The planted runs of 300 and 700 bytes shrink to one record each, which makes the file
    // smaller.
    EXPECT_LT(file.size(), before.size());
    struct stat st;
    ASSERT_EQ(stat(Path("D1234.ocf").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // not a private temporary file

    COmfBios bios;
    ASSERT_TRUE(bios.FileLoadNChk(Path("D1234.ocf").c_str())) << bios.OmfErrorGet();
    Bytes loaded = Image(bios);
    loaded[0] = before[0];
    EXPECT_EQ(loaded, before);
    CString cs;
    EXPECT_TRUE(bios.BiosSignOnShortStringGet(cs));
    // Put together from two fields of the sign-on record: the end of the name at offset 26 and the
    // version text at 154.
    EXPECT_STREQ(cs, "D1234 V4.06 R1.23A");
    EXPECT_STREQ(bios.BiosExtensionGet(), "-EXT01");

    // 0xB3: the file carries 0xB3 with the checksum of 0xB2; the CMOS, BIOS and module readers take it.
    COmfCmos cmos;
    cmos.BodyInit(64);
    memset(cmos.BodyGet(), 0x21, 64);
    cmos.HeaderInit(BOARD, BIOS);
    cmos.ChkSumFileRebuild();
    cmos.MacSignatureMake(nullptr);
    ASSERT_TRUE(cmos.FileSaveAs(Path("C1234.bin").c_str(), OMF_RT_FRESH));
    EXPECT_EQ(cmos.HeaderGet()->record_type, OMF_RT_FRESH);
    Bytes saved = FileBytes(Path("C1234.omf"));
    ASSERT_EQ(saved.size(), OMF_HEADER_SIZE + 64 + 1);
    EXPECT_EQ(saved[0], OMF_RT_FRESH);
    // The checksum was made for 0xB2 but the file says 0xB3, so the sum is 1 instead of 0. Putting
    // 0xB2 back in the first byte settles it.
    EXPECT_NE(Sum(saved.data(), saved.size()), 0);
    saved[0] = OMF_RT_PLAIN;
    EXPECT_EQ(Sum(saved.data(), saved.size()), 0);

    COmfCmos back;
    EXPECT_TRUE(back.FileLoadNChk(Path("C1234.omf").c_str())) << back.OmfErrorGet();
    // The legacy backup form: checksum made with 0xB3 in the header, saved as it is.
    ASSERT_TRUE(cmos.FileSaveAs(Path("C1234b.omf").c_str(), 0));
    EXPECT_TRUE(back.FileLoadNChk(Path("C1234b.omf").c_str())) << back.OmfErrorGet();
    Bytes broken = FileBytes(Path("C1234b.omf"));
    // Flipping this bit moves the sum by 16. The reader's tolerance for the 0xB2 checksum covers a
    // difference of 1, so neither reading of the type makes this file valid.
    broken[OMF_HEADER_SIZE + 3] ^= 0x10;
    FileWrite(Path("broken.omf"), broken);
    EXPECT_FALSE(back.FileLoadNChk(Path("broken.omf").c_str()));
    EXPECT_EQ(back.OmfErrorGet(), OMF_ERR_CMOS_CHECKSUM);

    COmfBios b3;
    BiosBuild(b3);
    ASSERT_TRUE(b3.FileSaveAs(Path("D1234b3").c_str(), OMF_RT_FRESH));
    EXPECT_TRUE(bios.FileLoadNChk(Path("D1234b3.omf").c_str())) << bios.OmfErrorGet();
    // Loading a 0xB3 file as a BIOS image leaves 0xB2 in the header held in memory.
    EXPECT_EQ(bios.HeaderGet()->record_type, OMF_RT_PLAIN);

    EXPECT_FALSE(src.FileSaveAs(Path("nofolder/x.omf").c_str(), 0));
    COmfBios empty;
    EXPECT_FALSE(empty.FileSaveAs(Path("empty.omf").c_str(), 0));
}

// Each case edits a copy of one valid image and names the error expected from the load. With
// fResign the signature and checksum are made again after the edit, so that the load gets past
// those tests and reaches the one meant. Without it the damage itself must be noticed.
TEST_F(OmfTest, BiosFileChecks)
{
    COmfBios good;
    BiosBuild(good);
    const Bytes img = Image(good);

    struct Case {
        const char* name;
        void (*edit)(Bytes&);
        bool fResign;
        uint32_t ulError;
    };
    // The MAC case raises one signature byte and lowers the next, so the sum stays the same and
    // only the signature test can fail. The short case keeps 112 bytes, a header without the
    // checksum byte that has to follow it.
    const Case cases[] = {
        {"valid", [](Bytes&) {}, false, OMF_OK},
        {"record type 0xC2", [](Bytes& b) { b[0] = OMF_RT_PACKED2; }, true, OMF_ERR_UNPACK},
        {"record type 0xD1", [](Bytes& b) { b[0] = OMF_RT_NVRAM; }, true, OMF_ERR_RECORD_TYPE},
        {"checksum", [](Bytes& b) { b.back() ^= 1; }, false, OMF_ERR_CHECKSUM},
        {"MAC", [](Bytes& b) { ++b[100], --b[101]; }, false, OMF_ERR_MAC},
        {"plug-in name", [](Bytes& b) { memcpy(&b[21], "bapi-plugin-0001", 16); }, true, OMF_ERR_HEADER},
        {"update area 0x10", [](Bytes& b) { b[37] = 0x10; }, true, OMF_ERR_HEADER},
        {"common areas", [](Bytes& b) { b[80] = 1; }, true, OMF_ERR_HEADER},
        {"too short", [](Bytes& b) { b.resize(112); }, false, OMF_ERR_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = img;
        c.edit(b);
        if (c.fResign) {
            tagOMFHeader* h = reinterpret_cast<tagOMFHeader*>(b.data());
            // Puts the field back to the filling it counts as during signing, then signs before
            // the checksum is made, because the checksum covers the signature.
            memset(h->MacSignature, 'R', 8);
            COmfBios tmp;
            char* p = static_cast<char*>(malloc(b.size()));
            memcpy(p, b.data(), b.size());
            ASSERT_TRUE(tmp.DataImport(p, static_cast<uint32_t>(b.size())));
            tmp.MacSignatureMake(nullptr);
            tmp.ChkSumFileRebuild();
            b = Image(tmp);
        }
        FileWrite(Path("t.omf"), b);
        COmfBios bios;
        EXPECT_EQ(bios.FileLoadNChk(Path("t.omf").c_str()) != 0, c.ulError == OMF_OK);
        EXPECT_EQ(bios.OmfErrorGet(), c.ulError);
        EXPECT_EQ(bios.IsFileOK() != 0, c.ulError == OMF_OK);
    }
    COmfBios bios;
    EXPECT_FALSE(bios.FileLoadNChk(Path("missing.omf").c_str()));
    EXPECT_EQ(bios.OmfErrorGet(), OMF_ERR_OPEN);

    // Without a sign-on record the image is accepted; the text comes from the header.
    COmfBios noSignOn;
    BiosBuild(noSignOn, 4096, false);
    ASSERT_TRUE(noSignOn.FileSaveAs(Path("nos.omf").c_str(), 0));
    ASSERT_TRUE(bios.FileLoadNChk(Path("nos.omf").c_str()));
    CString cs;
    EXPECT_FALSE(bios.BiosSignOnStringGet(cs));
    bios.GetBiosAndSysInfoAsText(cs);
    EXPECT_STREQ(cs, (std::string(SYSINFO) + "-EXT01").c_str());
}

// Imports from memory must refuse a wrong checksum rather than repair it. The test also covers the
// in-place check of a buffer already held, and the case where the sign-on record and the header
// disagree on the BIOS id.
TEST_F(OmfTest, ImportChecksTheChecksum)
{
    COmfBios good;
    BiosBuild(good);
    Bytes img = Image(good);

    auto import = [](COmfBios& omf, const Bytes& b) {
        char* p = static_cast<char*>(malloc(b.size()));
        memcpy(p, b.data(), b.size());
        return omf.DataImportNChk(p, static_cast<uint32_t>(b.size())) != 0;
    };
    COmfBios bios;
    EXPECT_TRUE(import(bios, img));
    EXPECT_EQ(bios.OmfErrorGet(), OMF_OK);

    Bytes badSum = img;
    badSum.back() ^= 0x80;
    EXPECT_FALSE(import(bios, badSum));
    EXPECT_EQ(bios.OmfErrorGet(), OMF_ERR_CHECKSUM);
    EXPECT_EQ(bios.ChkSumFileGet(), badSum.back());  // not rebuilt

    // A buffer read into the object (DataInit, then the read) is checked in place.
    COmfBios flash;
    memcpy(flash.DataInit(static_cast<uint32_t>(img.size())), img.data(), img.size());
    EXPECT_TRUE(flash.DataImportNChk(nullptr, 0));

    // A sign-on BIOS id that differs from the header: the header is patched.
    COmfBios other;
    BiosBuild(other, 4096, true, 0x61240A00);
    Bytes patched = Image(other);
    EXPECT_TRUE(import(bios, patched));
    EXPECT_EQ(bios.HeaderBiosDWGet(), 0x61240A00u);
    // Patching the id changes header bytes. The checksum is made to fit again, but the signature
    // still belongs to the old header and no longer matches.
    EXPECT_TRUE(bios.CheckSumOk());
    EXPECT_FALSE(bios.MacSignatureOk(nullptr));

    COmfNvRam nv;
    EXPECT_FALSE(nv.DataImportNChk(nullptr, 0));
    EXPECT_EQ(nv.OmfErrorGet(), OMF_ERR_IMPORT);
}

TEST(OmfInit, ResetsTheImageAndKeepsTheVariant)
{
    COmfBios omf;
    ASSERT_NE(nullptr, omf.DataInit(4096));
    omf.Init(OMF_MAC_LEGACY);  // the buffer is released (the leak check of the sanitizer build sees it)
    EXPECT_EQ(0u, omf.DataSizeGet());
    EXPECT_EQ(nullptr, omf.HeaderGet());
    EXPECT_FALSE(omf.IsFileOK());
    // The variant stays: the same image signed with variant 0 carries another signature.
    COmfBios current;
    for (COmfBios* p : {&omf, &current}) {
        memset(p->BodyInit(16), 0x5A, 16);
        p->HeaderInit(0x1234, 0);
        EXPECT_TRUE(p->MacSignatureMake(nullptr));
    }
    // Variant 0 counts the checksum byte as 0 and signs 112 + 16 + 1 = 129 bytes, padded to 17
    // blocks. The legacy variant leaves it out and signs 128 bytes, 16 blocks.
    EXPECT_NE(0, memcmp(current.HeaderGet()->MacSignature, omf.HeaderGet()->MacSignature, 8));
    EXPECT_TRUE(omf.MacSignatureOk(nullptr));
}

// Goes through the CMOS, NVRAM and module kinds: each one saves, loads again, and refuses an image
// that lacks its own mark. The save helper signs first and makes the checksum last, because the
// checksum covers the signature.
TEST_F(OmfTest, OtherKinds)
{
    auto save = [&](COmfBase& omf, const char* name) {
        omf.MacSignatureMake(nullptr);
        omf.ChkSumFileRebuild();
        EXPECT_TRUE(omf.FileSaveAs(Path(name).c_str(), 0));
        return Path(name);
    };
    COmfCmos cmos;
    cmos.BodyInit(128);
    cmos.HeaderInit(BOARD, BIOS);
    EXPECT_EQ(cmos.HeaderGet()->update_area, OMF_AREA_STANDARD_CMOS);
    EXPECT_EQ(cmos.HeaderGet()->update_mode, 0x11);
    std::string cmosPath = save(cmos, "c.omf");
    COmfCmos c2;
    EXPECT_TRUE(c2.FileLoadNChk(cmosPath.c_str()));
    cmos.HeaderGet()->update_area = 0x11;
    save(cmos, "c2.omf");
    EXPECT_FALSE(c2.FileLoadNChk(Path("c2.omf").c_str()));
    EXPECT_EQ(c2.OmfErrorGet(), OMF_ERR_HEADER);

    COmfNvRam nv;
    // Five items of 5 bytes with no checksum byte behind them, which is why the last item stays
    // out of reach below.
    nv.BodyInit(25);
    uint8_t* b = nv.BodyGet();
    for (int i = 0; i < 5; ++i) {  // items 124-128 of media 0
        b[i * 5] = static_cast<uint8_t>(124 + i);
        b[i * 5 + 2] = 0;
        b[i * 5 + 3] = 0x77;
        b[i * 5 + 4] = 0x77;
    }
    nv.HeaderInit(BOARD, BIOS);
    EXPECT_EQ(nv.HeaderGet()->record_type, OMF_RT_NVRAM);
    EXPECT_TRUE(nv.DataSetDEAD(0, 125, 126));
    EXPECT_EQ(b[5 + 3], 0);
    EXPECT_EQ(b[5 + 4], 0xDE);
    EXPECT_EQ(b[10 + 4], 0xAD);
    EXPECT_EQ(b[15 + 4], 0x77);
    EXPECT_FALSE(nv.DataSetDEAD(1, 0, 0xFFFF));
    // The item whose last byte is the body's last byte is never changed.
    EXPECT_FALSE(nv.DataSetDEAD(0, 128, 128));
    std::string nvPath = save(nv, "n.omf");
    COmfNvRam n2;
    EXPECT_TRUE(n2.FileLoadNChk(nvPath.c_str())) << n2.OmfErrorGet();
    // 0x60 holds a bit besides the NVRAM one. The file load compares the whole value and refuses
    // it; the import at the end of this block tests the bit and accepts the same bytes.
    nv.HeaderGet()->update_area = 0x60;
    save(nv, "n2.omf");
    EXPECT_FALSE(n2.FileLoadNChk(Path("n2.omf").c_str()));
    EXPECT_EQ(n2.OmfErrorGet(), OMF_ERR_NOT_NVRAM);
    Bytes img = FileBytes(Path("n2.omf"));
    char* p = static_cast<char*>(malloc(img.size()));
    memcpy(p, img.data(), img.size());
    EXPECT_TRUE(n2.DataImportNChk(p, static_cast<uint32_t>(img.size()))) << n2.OmfErrorGet();

    for (uint32_t dwBoard : {0x1170u, 0x2000u}) {
        COmfModule mod;
        mod.BodyInit(8);
        mod.HeaderInit(dwBoard, 0);
        mod.HeaderGet()->record_type = OMF_RT_TRANSFER;
        std::string path = save(mod, "m.omf");
        Bytes m = FileBytes(path);
        // The signature does not cover the checksum byte, so only the checksum test can object.
        // Board 0x1170 is exempt from it, 0x2000 is not.
        m.back() ^= 1;
        FileWrite(path, m);
        COmfModule m2;
        EXPECT_EQ(m2.FileLoadNChk(path.c_str()) != 0, dwBoard == 0x1170) << dwBoard;
    }
}

// Checks the header fields a new image gets, then the texts, dates and search results read back
// from them. Header fields are overwritten in place between the checks, so the order of the steps
// matters.
TEST(OmfHeader, FieldsAndTexts)
{
    COmfBios omf;
    omf.BodyInit(40);
    omf.HeaderInit(BOARD, BIOS, 0x0003, "/x/C1234.omf");
    tagOMFHeader* h = omf.HeaderGet();
    EXPECT_EQ(h->record_type, OMF_RT_FRESH);
    EXPECT_EQ(static_cast<uint32_t>(h->load_length), 40u);
    // The last location is the offset of the checksum byte, 112 + 40 = 152, and the size is one
    // more.
    EXPECT_EQ(static_cast<uint32_t>(h->LastLocation), 152u);
    EXPECT_EQ(static_cast<uint32_t>(h->size), 153u);
    EXPECT_EQ(h->file_indicator >> 4, 2);
    EXPECT_EQ(h->file_timestamp[15], 0x1A);
    EXPECT_EQ(h->next_file, OMF_NEXT_OMF);
    EXPECT_STREQ(omf.NextFileNameGet(), "C1234");
    EXPECT_TRUE(omf.CommonAreasOk());
    time_t tBuilt = omf.BuildTimeGet();
    EXPECT_LE(labs(static_cast<long>(time(nullptr) - tBuilt)), 120);

    memcpy(h->next_filename, "C12     ", 8);
    EXPECT_STREQ(omf.NextFileNameGet(), "C12");
    memcpy(h->update_areaname, "0123abcd", 8);
    // The eight characters are read as hexadecimal, and the lowest byte of the result is zero
    // whatever the last two digits were.
    EXPECT_EQ(omf.HeaderBiosDWGet(), 0x0123AB00u);
    EXPECT_EQ(omf.UpdateSectorMask(0xFFFE, 0x0000), 0x0002);

    struct tm t;
    memcpy(h->file_timestamp, " 5-Mar-07 14:32\x1A", 16);
    time_t v = omf.BuildTimeGet();
    localtime_r(&v, &t);
    // tm_year counts from 1900 and tm_mon from 0, so 107 and 2 mean March 2007.
    EXPECT_EQ(t.tm_year, 107);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 14);
    EXPECT_EQ(t.tm_min, 32);
    // The second form is month/day/year followed by the time with no blank between, filling all 16
    // bytes.
    memcpy(h->file_timestamp, "03/15/0812:30:45", 16);
    v = omf.BuildTimeGet();
    localtime_r(&v, &t);
    EXPECT_EQ(t.tm_year, 108);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 15);
    EXPECT_EQ(t.tm_sec, 45);
    // An unreadable stamp gives a fixed fallback date in 1999 instead of an error.
    memcpy(h->file_timestamp, "garbage garbage ", 16);
    v = omf.BuildTimeGet();
    localtime_r(&v, &t);
    EXPECT_EQ(t.tm_year, 99);
    EXPECT_EQ(t.tm_mday, 31);

    memcpy(h->gdt_descriptor, "GG\0\0GG", 6);
    EXPECT_TRUE(omf.CommonAreasOk());
    h->gdt_descriptor[2] = 'x';
    EXPECT_FALSE(omf.CommonAreasOk());
    EXPECT_EQ(omf.OmfErrorGet(), OMF_ERR_HEADER);

    uint8_t ucFirst = omf.ChkSumBodyRebuild();
    // Rebuilding twice gives the same value, so the old checksum byte is not counted into the new
    // one. The body then sums to 0 with that byte inside its 40 bytes.
    EXPECT_EQ(omf.ChkSumBodyRebuild(), ucFirst);
    EXPECT_EQ(Sum(omf.BodyGet(), 40), 0);

    memcpy(omf.BodyGet() + 30, "\x78\x56\x34\x12", 4);
    // The value is stored low byte first at offset 30. A search from 31 misses it, and a start at
    // or behind the body end also reports 0xFFFFFFFF.
    EXPECT_EQ(omf.FindInBodyuint32_t(0x12345678, 0), 30u);
    EXPECT_EQ(omf.FindInBodyuint32_t(0x12345678, 31), 0xFFFFFFFFu);
    EXPECT_EQ(omf.FindInBodyuint32_t(0x12345678, 40), 0xFFFFFFFFu);
    EXPECT_EQ(omf.FindInBodyuint32_t(0x12345678, 41), 0xFFFFFFFFu);

    CString cs;
    COmfBase::SysInfo2Str(BOARD, 0x61230C00, cs, '.');
    EXPECT_STREQ(cs, "Phoenix TrustedCore Version 6.06 R1.23A.1234");
    // The old text shows that the call replaces the string rather than adding to it.
    cs = "old";
    COmfBase::SysInfo2Str(0x0B021234, 0, cs, '.');
    EXPECT_STREQ(cs, "1234.A3.2");
    COmfBase::OmfFileNameMake("D", BOARD, ".omf", cs);
    EXPECT_STREQ(cs, "D1234.omf");

    CString csText;
    omf.Header2Str(csText);
    EXPECT_EQ(strncmp(csText, "record_type:     0xb3\n", 22), 0);
    EXPECT_NE(strstr(csText, "update_block:   2 \n"), nullptr);
    COmfBios none;
    none.Header2Str(csText);
    EXPECT_STREQ(csText, "<null>");
    // An object without a header answers with fixed values, an empty mask and 0xFF.
    EXPECT_EQ(none.UpdateSectorMask(0xFFFF, 1), 0);
    EXPECT_EQ(none.ChkSumFileGet(), 0xFF);
}

// Builds linked structures by hand and follows them. Links are absolute addresses, and the walks
// have to stop at links that leave the body, at headers cut by its end and at chains that loop.
TEST(OmfBody, StructureWalksStayInsideTheBody)
{
    const uint32_t ulBody = 0x2000;
    COmfBios omf;
    uint8_t* b = omf.BodyInit(ulBody);
    omf.HeaderInit(BOARD, BIOS);
    ASSERT_EQ(static_cast<uint32_t>(omf.HeaderGet()->load_length), ulBody);
    // The unsigned subtraction wraps on purpose: offset 0x300 in a 0x2000-byte body becomes
    // 0xFFFFE300.
    auto addr = [&](uint32_t off) { return off - ulBody; };  // the image ends at 4 GiB
    auto put = [](uint8_t* p, uint32_t v) { memcpy(p, &v, 4); };
    // Writes one chain element: the link at 0, the 16-bit id at 7 low byte first, the header size
    // 27 at 9, and two more id bytes at 18 and 22.
    auto comp = [&](uint32_t off, uint32_t next, uint16_t id, uint8_t id18, uint8_t id22) {
        put(b + off, next);
        b[off + 7] = static_cast<uint8_t>(id);
        b[off + 8] = static_cast<uint8_t>(id >> 8);
        b[off + 9] = 27;
        b[off + 18] = id18;
        b[off + 22] = id22;
    };
    // Two BCPSYS headers; the later one counts. Its chain: 0x400 -> 0x500 -> 0x600 -> back to 0x500.
    memcpy(b + 0x100, "BCPSYS", 6);
    put(b + 0x100 + 119, addr(0x300));
    comp(0x300, 0, 0x0101, 0, 0);
    memcpy(b + 0x200, "BCPSYS", 6);
    put(b + 0x200 + 119, addr(0x400));
    comp(0x400, addr(0x500), 0x1111, 1, 2);
    comp(0x500, addr(0x600), 0x2222, 3, 4);
    comp(0x600, addr(0x500), 0x3333, 5, 6);
    // A BCPSYS header cut by the body end, and one whose link leaves the body.
    memcpy(b + ulBody - 50, "BCPSYS", 6);
    memcpy(b + 0x700, "BCPSYS", 6);
    put(b + 0x700 + 119, 0x10);

    // The two later marks do not count. The one at the end has 50 bytes left while its link would
    // lie at 119, and the link 0x10 of the other maps to offset 0x2010, outside the body.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(omf.BcpSysHeaderGet()), b + 0x200);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(omf.ModuleHeaderFind(static_cast<uint16_t>(0x3333))), b + 0x600);
    EXPECT_EQ(omf.ModuleHeaderFind(static_cast<uint16_t>(0x0101)), nullptr);  // not in the later chain
    EXPECT_EQ(omf.ModuleHeaderFind(static_cast<uint16_t>(0x4444)), nullptr);  // the cycle ends the walk
    OMF_MODENTRY e;
    e.b[0] = 0x99;
    e.b[1] = 0x22;
    e.b[2] = 4;
    e.b[3] = 3;
    // Bytes 1 to 3 of the entry fit the header at 0x500. Byte 0 fits nothing in it, so it takes no
    // part in the comparison.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(omf.ModuleHeaderFind(e)), b + 0x500);
    comp(0x500, addr(ulBody - 10), 0x2222, 3, 4);  // a header cut by the body end
    EXPECT_EQ(omf.ModuleHeaderFind(static_cast<uint16_t>(0x3333)), nullptr);

    // ESCD: "BCPNVS" with 28 at byte 8, size at 18, real-mode segment at 20.
    auto nvs = [&](uint32_t off, uint16_t size, uint16_t seg) {
        memcpy(b + off, "BCPNVS", 6);
        b[off + 8] = 28;
        b[off + 9] = 0;
        memcpy(b + off + 18, &size, 2);
        memcpy(b + off + 20, &seg, 2);
    };
    uint32_t ulOff = 0, ulSize = 0;
    EXPECT_FALSE(omf.EscdDataLocate(&ulOff, &ulSize));
    nvs(0x800, 0x100, 0x0010);  // segment below the body: skipped
    // Real-mode addresses count the image as ending at 1 MiB, so this body starts at 0xFE000.
    // Offset 0x1000 is then address 0xFF000, segment 0xFF00.
    uint16_t seg = static_cast<uint16_t>((0x100000 - ulBody + 0x1000) / 16);
    nvs(0x900, 0x200, seg);
    memcpy(b + 0x1000 + 0x40, "ESCD", 4);
    EXPECT_TRUE(omf.EscdDataLocate(&ulOff, &ulSize));
    EXPECT_EQ(ulOff, 0x1000u);
    EXPECT_EQ(ulSize, 0x200u);
    EXPECT_TRUE(omf.EscdDataLocate(nullptr, nullptr));
    // Segment 0xFFFE is offset 0x1FE0, where 0x20 bytes remain. The announced size of 0xFFFF has
    // to shrink to that.
    nvs(0x900, 0xFFFF, static_cast<uint16_t>((0x100000 - ulBody + ulBody - 0x20) / 16));
    memcpy(b + ulBody - 0x20 + 4, "ESCD", 4);
    EXPECT_TRUE(omf.EscdDataLocate(&ulOff, &ulSize));
    EXPECT_EQ(ulOff + ulSize, ulBody);  // limited to the body

    // The BIOS extension text is cut at 39 characters and at the body end.
    memcpy(b + ulBody - 60, SYSINFO, strlen(SYSINFO));
    memset(b + ulBody - 60 + strlen(SYSINFO), 'e', 60 - strlen(SYSINFO));
    omf.HeaderGet()->update_areaname[0] = '6';
    memcpy(omf.HeaderGet()->update_areaname, "61230A00", 8);
    EXPECT_TRUE(omf.BiosExtensionFind());
    // The system text takes 41 of the last 60 bytes, so 19 characters remain. That is below the
    // limit of 39, and the body end does the cutting.
    EXPECT_EQ(strlen(omf.BiosExtensionGet()), 60 - strlen(SYSINFO));
}

// Sizes stated by an image or a caller must not reach past the buffer. The smallest import is 113
// bytes, a header and its checksum byte.
TEST(OmfBuffers, SizesFromTheImageAreBoundByTheData)
{
    // load_length larger than the data: the body ends at the data.
    char* p = static_cast<char*>(calloc(200, 1));
    reinterpret_cast<tagOMFHeader*>(p)->load_length = 0xFFFFFF00;
    COmfBios omf;
    ASSERT_TRUE(omf.DataImport(p, 200));
    EXPECT_EQ(omf.BodySizeGet(), 200u - 113u);
    omf.ChkSumFileRebuild();
    EXPECT_TRUE(omf.CheckSumOk());
    uint8_t abMac[8];
    EXPECT_TRUE(omf.MacSignatureGet(nullptr, abMac));

    char* q = static_cast<char*>(calloc(112, 1));
    EXPECT_FALSE(omf.DataImport(q, 112));
    EXPECT_EQ(omf.HeaderGet(), nullptr);

    // A fresh header has room for its checksum byte.
    COmfCmos cmos;
    cmos.HeaderInit(BOARD, BIOS);
    EXPECT_EQ(cmos.BodySizeGet(), 0u);
    EXPECT_TRUE(cmos.ChkSumFileRebuild());
    EXPECT_TRUE(cmos.MacSignatureMake(nullptr));
    EXPECT_TRUE(cmos.MacSignatureOk(nullptr));

    COmfBios set;
    OMF_HEADER h;
    memset(&h, 0, sizeof(h));
    // A header alone needs its full 112 bytes. Unlike an import it is accepted without a checksum
    // byte, and the rebuild that follows shows that room for one exists.
    EXPECT_FALSE(set.HeaderSet(&h, 111));
    EXPECT_TRUE(set.HeaderSet(&h, 112));
    EXPECT_TRUE(set.ChkSumFileRebuild());

    uint8_t* d = set.DataGet(4096);
    ASSERT_NE(d, nullptr);
    // The header is the start of the data buffer, so after DataGet both pointers are the same.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(set.HeaderGet()), d);
    EXPECT_EQ(set.DataSizeGet(), 4096u);
}

}  // namespace

// The scratch file of a fuzz process (omf_fuzz reads its input from one) is
// gone once the process exits.
TEST(OmfFuzzScratch, RemovedWhenTheProcessExits)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uint8_t b = 0xB2;
        const std::string& s = zqtest::FuzzFile(&b, 1, ".omf");
        const char ok = access(s.c_str(), F_OK) == 0 ? 1 : 0;
        (void)!write(fds[1], &ok, 1);
        // exit runs the cleanup registered for process end, which _exit would skip. It also keeps
        // the child from going on with the remaining tests.
        exit(0);
    }
    // With the parent's write end closed, a child that dies without writing makes the read return
    // 0 instead of blocking for ever.
    close(fds[1]);
    char ok = 0;
    EXPECT_EQ(read(fds[0], &ok, 1), 1);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(ok, 1);
    const std::string tail = "zqfuzz_" + std::to_string(pid) + ".omf";
    // The file name holds the process id, and the file may have been in either folder, so both are
    // checked.
    EXPECT_NE(access(("/dev/shm/" + tail).c_str(), F_OK), 0);
    EXPECT_NE(access(("/tmp/" + tail).c_str(), F_OK), 0);
}
