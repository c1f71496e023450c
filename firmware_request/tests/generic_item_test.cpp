// Generic setting records: SHA-1 against OpenSSL, the request layouts and the record
// edits, and a read, change and write back against the simulated firmware.
#include <openssl/sha.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "CCTyxoSettingsGenericItem.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using zqtest::Bytes;
typedef CCTyxoSettingsGenericItem Item;

zqtest::TraceToTempFile* const s_pGenericItemTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using fwrequesttest::At16;
using fwrequesttest::At32;

// Adds n bytes modulo 256. A block that carries its own checksum byte adds up to 0, which the
// request tests rely on.
uint8_t Sum8(const Bytes& b, size_t at, size_t n)
{
    uint8_t uc = 0;
    for (size_t i = 0; i < n; ++i)
        uc = static_cast<uint8_t>(uc + b.at(at + i));
    return uc;
}

// Feeds data in pieces of nChunk bytes, the last one shorter, so blocks split across calls are
// covered. nChunk must not be 0, or the loop never advances.
Bytes Sha1(const Bytes& data, size_t nChunk)
{
    Item::SHA1Context c;
    EXPECT_EQ(0, Item::SHA1Reset(&c));
    for (size_t at = 0; at < data.size(); at += nChunk)
        EXPECT_EQ(0, Item::SHA1Input(&c, data.data() + at, static_cast<unsigned>(std::min(nChunk, data.size() - at))));
    Bytes digest(20);
    EXPECT_EQ(0, Item::SHA1Result(&c, digest.data()));
    return digest;
}

Bytes OpenSslSha1(const Bytes& data)
{
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

TEST(GenericItemSha1, MatchesOpenSslOnTheRfcVectorsAndThePaddingEdges)
{
    const std::string sVectors[] = {"abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                    std::string(1000000, 'a'), [] {
                                        std::string s;
                                        for (int i = 0; i < 80; ++i)
                                            s += "01234567";
                                        return s;
                                    }()};
    for (const std::string& s : sVectors) {
        const Bytes b(s.begin(), s.end());
        EXPECT_EQ(OpenSslSha1(b), Sha1(b, 1 + s.size() / 3)) << s.size();
    }
    EXPECT_EQ(zqtest::FromHex("A9993E364706816ABA3E25717850C26C9CD0D89D"), Sha1(Bytes{'a', 'b', 'c'}, 3));
    std::mt19937 rng(7);
    // Padding needs one byte 0x80 and an eight byte length. 55 bytes are the most that fit one
    // block (55 + 1 + 8 = 64) and 56 force a second; 119 and 120 are the same edge one block
    // later.
    for (size_t n : {1u, 54u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<uint8_t>(rng());
        EXPECT_EQ(OpenSslSha1(b), Sha1(b, 7)) << n;
    }

    // Result codes: null arguments, input after the result, the digest kept until a reset.
    Item::SHA1Context c;
    uint8_t digest[20], again[20];
    EXPECT_EQ(1, Item::SHA1Reset(nullptr));
    Item::SHA1Reset(&c);
    EXPECT_EQ(1, Item::SHA1Input(&c, nullptr, 3));
    EXPECT_EQ(1, Item::SHA1Input(&c, digest, 0));
    Item::SHA1Input(&c, reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(0, Item::SHA1Result(&c, digest));
    EXPECT_EQ(0, Item::SHA1Result(&c, again));
    EXPECT_EQ(0, memcmp(digest, again, 20));
    // Input after the result puts the context in a lasting error: the same SHA1Result that just
    // answered 0 now returns 3.
    EXPECT_EQ(3, Item::SHA1Input(&c, digest, 1));
    EXPECT_EQ(3, Item::SHA1Result(&c, again));

    Item item;
    uint32_t ulHash = 0;
    Item::QV_MULTIPLE_DATA_BLOCK block = {"abc", 3};
    EXPECT_EQ(0, item.CalculateHashValue(&block, 1, &ulHash));
    // The first four digest bytes, A9 99 3E 36, read as a little-endian number.
    EXPECT_EQ(0x363E99A9u, ulHash);
    EXPECT_EQ(1, item.CalculateHashValue(&block, 0, &ulHash));
    EXPECT_EQ(1, item.CalculateHashValue(&block, 1, nullptr));
}

// Differs from the GUID an item starts with, which switches the record name from hex digits to its
// plain characters. It also serves as the wrong hash GUID in the firmware test.
const EFI_GUID s_other = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// Shows the name as sent, with a zero unit as '|'. GetRecordNameFromChar gets no size, so
// WireNameLength must size the buffer; the 0xEEEE fill exposes a unit left unwritten.
std::string WireName(const Item& item)
{
    std::vector<unsigned short> units(item.WireNameLength() / 2, 0xEEEE);
    item.GetRecordNameFromChar(units.data());
    std::string s;
    for (unsigned short u : units)
        s += u ? static_cast<char>(u) : '|';
    return s;
}

TEST(GenericItem, WireNamesAndTheGetRequest)
{
    Item item;
    item.SetRecordName("ABCD");
    EXPECT_EQ(18u, item.WireNameLength());
    // With the starting GUID the name bytes 41 42 43 44 become the little-endian number
    // 0x44434241, written as eight hex digits. With the end unit that makes 9 units, or 18 bytes.
    EXPECT_EQ("44434241|", WireName(item));
    item.SetRecordName(std::string("\x80\x01\x02\x03", 4));
    EXPECT_EQ("03020180|", WireName(item));
    item.SetRecordName("AB");
    EXPECT_EQ("00004241|", WireName(item));
    EFI_GUID other = s_other;
    item.SetRecordGuid(other);
    item.SetRecordName("ABCD");
    EXPECT_EQ(10u, item.WireNameLength());
    EXPECT_EQ("ABCD|", WireName(item));

    Item empty;
    Bytes req(100, 0);
    ASSERT_TRUE(empty.BuildRequestBufferGet(req, 0x1234));
    EXPECT_EQ(2, At16(req, 0));
    EXPECT_EQ(3, At16(req, 2));
    EXPECT_EQ(4, At16(req, 10));
    EXPECT_EQ(100, At16(req, 30));
    EXPECT_EQ(2, At16(req, 32));
    EXPECT_EQ(0x1234u, At32(req, 34));
    EXPECT_EQ(24, At16(req, 42));
    EXPECT_EQ(2, At16(req, 64));
    EXPECT_EQ(0, Sum8(req, 44, 24));
    EXPECT_EQ(0xB9, req.at(48));
    // The checksummed block starts at 44 and takes 24 bytes, so a nameless item needs 68 bytes and
    // 67 is one short.
    Bytes tooSmall(67, 0);
    EXPECT_FALSE(empty.BuildRequestBufferGet(tooSmall, 1));
}

TEST(GenericItem, SetRequestChecksumsAndHash)
{
    Item item;
    EFI_GUID other = s_other;
    item.SetRecordGuid(other);
    item.SetRecordName("ABCD");
    // A 19 byte record header, then six data bytes. The header does not add up to 0 and ends in
    // four 0x99 bytes; the builder has to correct both.
    Bytes image = zqtest::FromHex("5156445213EE01341278560A0B0C0D99999999");
    for (int i = 0; i < 6; ++i)
        image.push_back(static_cast<uint8_t>(0x60 + i));
    item.UpdatePayload(image);
    ASSERT_EQ(25u, item.GetData().size());
    EXPECT_EQ(0x1234u, item.GetDataReadASR());
    EXPECT_EQ(0x5678u, item.GetDataWriteASR());
    EXPECT_EQ(6u, item.GetDataLength());

    EFI_GUID hashGuid = {0xAABBCCDD, 1, 2, {9, 9, 9, 9, 9, 9, 9, 9}};
    Bytes req(200, 0);
    ASSERT_TRUE(item.BuildRequestBufferSet(req, 7, &hashGuid));
    // A fixed part of 68 bytes, then the plain name: four characters and an end unit, 10 bytes.
    // Offsets from nB on count from the end of the name.
    const size_t nB = 68 + 10;
    // 75 bytes from 46 end at 121, which is nB + 43, so this checksum also covers the four hash
    // bytes and has to be computed after them.
    EXPECT_EQ(75, At16(req, 44));
    EXPECT_EQ(0, Sum8(req, 46, 75));
    EXPECT_EQ(7u, At32(req, nB));
    // Two leading bytes, 19 of header, 6 of data and 4 of hash make 31.
    EXPECT_EQ(31u, At32(req, nB + 4));
    EXPECT_EQ(31u, At32(req, nB + 8));
    EXPECT_EQ(0, Sum8(req, nB + 14, 19));
    EXPECT_EQ(0u, At32(req, nB + 14 + 15));
    EXPECT_EQ(0x0D0C0B0Au, At32(req, nB + 14 + 11));
    EXPECT_EQ(Bytes(image.begin() + 19, image.end()), Bytes(req.begin() + nB + 33, req.begin() + nB + 39));
    // The hash covers the GUID as it lies in memory, then the 27 bytes in front of the hash as
    // finally sent, so the header must be corrected before hashing. Four digest bytes are kept.
    Bytes hashed(reinterpret_cast<uint8_t*>(&hashGuid), reinterpret_cast<uint8_t*>(&hashGuid) + 16);
    hashed.insert(hashed.end(), req.begin() + nB + 12, req.begin() + nB + 12 + 27);
    const Bytes digest = OpenSslSha1(hashed);
    EXPECT_EQ(Bytes(digest.begin(), digest.begin() + 4), Bytes(req.begin() + nB + 39, req.begin() + nB + 43));

    Bytes noGuid(200, 0);
    ASSERT_TRUE(item.BuildRequestBufferSet(noGuid, 7, nullptr));
    const Bytes dataOnly(noGuid.begin() + nB + 12, noGuid.begin() + nB + 12 + 27);
    const Bytes dataDigest = OpenSslSha1(dataOnly);
    EXPECT_EQ(Bytes(dataDigest.begin(), dataDigest.begin() + 4),
              Bytes(noGuid.begin() + nB + 39, noGuid.begin() + nB + 43));
    Bytes small(110, 0);
    EXPECT_FALSE(item.BuildRequestBufferSet(small, 7, nullptr));
}

// The size a set request needs covers what the builder writes, for an empty image too;
// an image shorter than its record header is refused.
TEST(GenericItem, SetRequestFitsItsSize)
{
    Item item;
    item.SetRecordName("ABCD");
    ASSERT_TRUE(item.GetData().empty());
    Bytes exact(item.SetRequestSize(), 0);
    EXPECT_TRUE(item.BuildRequestBufferSet(exact, 7, nullptr));
    Bytes shorter(item.SetRequestSize() - 1, 0);
    EXPECT_FALSE(item.BuildRequestBufferSet(shorter, 7, nullptr));

    item.UpdatePayload(Bytes(5, 0x51));
    Bytes room(200, 0);
    EXPECT_FALSE(item.BuildRequestBufferSet(room, 7, nullptr));
}

TEST(GenericItem, RecordEditsAndAnswers)
{
    Item item;
    item.ResizeBuffer(10);
    Bytes payload = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    item.WriteData(payload, 10);
    // The size changes by the second argument minus the third, 6 - 2: four zero bytes go in at
    // offset 4 and the rest moves up.
    item.AdjustBuffer(4, 6, 2);
    Bytes out;
    item.ReadData(out);
    EXPECT_EQ(Bytes({0, 1, 2, 3, 0, 0, 0, 0, 4, 5, 6, 7, 8, 9}), out);
    item.ResizeBuffer(10);
    item.WriteData(payload, 99);  // not grown
    // Shrinks by 6 - 2 = 4 bytes: 4 and 5 stay, the last four go. Ending with six bytes also
    // proves the buffer still had ten.
    item.AdjustBuffer(4, 2, 6);
    item.ReadData(out);
    EXPECT_EQ(Bytes({0, 1, 2, 3, 4, 5}), out);

    item.UpdatePayload(Bytes{1, 2, 3});
    EXPECT_EQ(0u, item.GetDataLength());
    EXPECT_EQ(0xFFFFFFFFu, item.GetDataReadASR());
    EXPECT_EQ(0xFFFFFFFFu, item.GetDataWriteASR());
    item.UpdatePayload(Bytes());
    EXPECT_EQ(3u, item.GetData().size());

    Bytes fail(44, 0);
    // The general status is at byte 4 and the error code at 6, low byte first; with status 2 both
    // parsers return that code.
    fail[4] = 2;
    fail[6] = 0x05;
    fail[7] = 0x01;
    zqtest::TraceSince trace(s_pGenericItemTrace->TraceFile());
    EXPECT_EQ(0x0105u, item.ParseResponseBufferSet(fail));
    EXPECT_TRUE(trace.Has("Tyxo Call failed."));
    EXPECT_EQ(0x0105u, item.ParseResponseBufferGet(fail));

    // A good status is not enough: an answer below 60 bytes lacks the full response head and
    // yields 0x0102.
    for (size_t n : {30u, 43u, 44u, 59u}) {
        Bytes ok(n, 0);
        ok[4] = 1;
        EXPECT_EQ(0x0102u, item.ParseResponseBufferGet(ok)) << n;
    }
    Bytes longer(70, 0);
    longer[4] = 1;
    longer[56] = 11;  // passes the ten bytes that arrived
    EXPECT_EQ(0x0102u, item.ParseResponseBufferGet(longer));
    // 70 bytes less the 60 byte head leave 10, so this is the largest data length accepted.
    longer[56] = 10;
    EXPECT_EQ(1u, item.ParseResponseBufferGet(longer));
    EXPECT_EQ(10u, item.GetData().size());
    EXPECT_EQ("", Item::getBIOSASCIZStringAsString(nullptr));
    EXPECT_TRUE(Item::EqualsCaseIgnore("aBc", "AbC"));
    EXPECT_FALSE(Item::EqualsCaseIgnore("abc", "abcd"));
}

// The simulator's default GUID hashed in front of the data.
const EFI_GUID s_simGuid = {0x4148515A, 0x4853, 0x5547, {0x49, 0x44, 0x3A, 0x3A, 0x73, 0x69, 0x6D, 0x31}};

TEST(GenericItemFirmware, WrittenReadChangedAndWrittenBack)
{
    zqtest::FwSim sim;
    CCAcTyxo tyxo;
    ASSERT_TRUE(tyxo.Prepare());
    Item record;
    record.SetRecordName("ABCD");
    EXPECT_EQ(0x7FFF0000u, tyxo.GetBIOSSetupGenericItemV2(record));  // no probe, no buffer size
    char szPassword[] = "";
    ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(3, szPassword));

    EXPECT_EQ(0x0110u, tyxo.GetBIOSSetupGenericItemV2(record));
    record.UpdatePayload(zqtest::FromHex("515644521300013412785600000000000000000102030405"));
    EFI_GUID guid = s_simGuid;
    ASSERT_EQ(1u, tyxo.SetBIOSSetupGenericItemV2(record, &guid));
    EFI_GUID wrong = s_other;
    EXPECT_EQ(0x0106u, tyxo.SetBIOSSetupGenericItemV2(record, &wrong));

    Item back;
    back.SetRecordName("ABCD");
    ASSERT_EQ(1u, tyxo.GetBIOSSetupGenericItemV2(back));
    // 19 header bytes and 5 of data; the hash sent with the record does not come back.
    ASSERT_EQ(24u, back.GetData().size());
    EXPECT_EQ(0x1234u, back.GetDataReadASR());
    // Puts 4 - 1 = 3 zero bytes in at offset 2: 1 2 3 4 5 becomes 1 2 0 0 0 3 4 5, and payload[2]
    // is the first new byte.
    back.AdjustBuffer(2, 4, 1);
    std::vector<unsigned char> payload;
    back.ReadData(payload);
    payload[2] = 0xAA;
    back.WriteData(payload, static_cast<uint32_t>(payload.size()));
    ASSERT_EQ(1u, tyxo.SetBIOSSetupGenericItemV2(back, &guid));

    Item again;
    again.SetRecordName("ABCD");
    ASSERT_EQ(1u, tyxo.GetBIOSSetupGenericItemV2(again));
    again.ReadData(payload);
    EXPECT_EQ(Bytes({1, 2, 0xAA, 0, 0, 3, 4, 5}), payload);

    Item cut;
    cut.UpdatePayload(Bytes(10, 1));
    EXPECT_EQ(0x7FFF0005u, tyxo.SetBIOSSetupGenericItemV2(cut, &guid));
    EXPECT_TRUE(tyxo.Exit());
}

}  // namespace
