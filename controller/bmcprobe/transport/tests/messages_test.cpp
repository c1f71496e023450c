/*
 * Checks the message layer without a controller: byte checksums of request and response records,
 * the matching of an answer to its request, and the hiding of password bytes in trace output. The
 * records and payloads are built by hand, so the expected numbers can be recomputed from the bytes
 * shown. The masking tests first pin the offset where secret bytes begin, then the text that the
 * trace prints for such a payload.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "BmcOutput.h"
#include "CIPMI_INTERFACE.h"
#include "TraceMask.h"

TEST(IpmbRecords, RequestChecksumsCoverHeaderAndBody)
{
    IPMI_REQUEST r = {};
    r.rsSA = 0x20;
    r.netFnLun = 0x18;
    r.rqSA = 0x81;
    r.rqSeqLun = 0x04;
    r.command = 0x01;
    // With no data, the body checksum lands in data[0]. The header gives 0x20 + 0x18 = 0x38, so
    // checksum1 is 0xC8, which brings the sum to 0 modulo 256.
    r.BuildChecksums(0);
    EXPECT_EQ(r.checksum1, 0xC8);
    EXPECT_EQ(static_cast<uint8_t>(0x81 + 0x04 + 0x01 + r.data[0]), 0);
}

TEST(IpmbRecords, ResponseChecksumsIncludeCompletionCodeAndData)
{
    const uint8_t good[] = {0x81, 0x1C, 0x63, 0x20, 0x04, 0x01, 0x00, 0xAA, 0xBB, 0x00};
    IPMI_RESPONSE r = {};
    memcpy(&r, good, sizeof(good));
    // The checksum follows the two data bytes. The sum is 0x18A, so the stored byte is 0x76.
    r.data[2] = static_cast<uint8_t>(-(0x20 + 0x04 + 0x01 + 0x00 + 0xAA + 0xBB));
    EXPECT_TRUE(r.ChecksumsValid(2));
    r.data[1] ^= 1;
    EXPECT_FALSE(r.ChecksumsValid(2));
    // Undo the data change, so that the next failure can come from the header checksum alone.
    r.data[1] ^= 1;
    r.checksum1 ^= 1;
    EXPECT_FALSE(r.ChecksumsValid(2));
}

TEST(CheckResponse, NetFnLunMaskCommandAndCompletionCode)
{
    // A completion code comes back as 0x100 plus the code, which keeps it apart from the mismatch
    // results 2 and 3.
    struct Case {
        unsigned short rqNetFnLun, rqCmd, rsNetFnLun, rsCmd, cc, want;
    } cases[] = {
        {0x18, 0x01, 0x1C, 0x01, 0x00, 0},      // response NetFn 07h to 06h
        {0x18, 0x01, 0x18, 0x01, 0x00, 0},      // bit 2 is not compared
        {0x18, 0x01, 0x20, 0x01, 0x00, 2},      // NetFn 08h
        {0x18, 0x01, 0x1D, 0x01, 0x00, 2},      // LUN 1 to a LUN 0 request
        {0x18, 0x01, 0x1C, 0x02, 0x00, 3},      // other command
        {0x18, 0x01, 0x1C, 0x01, 0xC3, 0x1C3},  // completion code
        {0x28, 0x11, 0x2C, 0x11, 0x81, 0x181},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CIPMI_INTERFACE::CheckResponse(c.rqNetFnLun, c.rqCmd, c.rsNetFnLun, c.rsCmd, c.cc), c.want)
            << std::hex << c.rsNetFnLun << " " << c.rsCmd << " " << c.cc;
}

TEST(TraceMask, PasswordBytesOfSetUserPasswordAndConfigSpaceWrites)
{
    const unsigned char setPassword[] = {0x02, 0x02, 's', 'e', 'c', 'r', 'e', 't'};
    // The result is the index of the first secret byte; a payload without one yields its full
    // size.
    EXPECT_EQ(IpmiSecretOffset(0x18, 0x47, setPassword, sizeof(setPassword)), 2u);
    // Configuration-space write of the password value: IANA, 02h, object, value id, length, data.
    const unsigned char write1273[] = {0xD9, 0x7E, 0x00, 0x02, 0x00, 0x73, 0x12, 0x03, 'p', 'w', 'd'};
    EXPECT_EQ(IpmiSecretOffset(0xB8, 0xE0, write1273, sizeof(write1273)), 8u);
    unsigned char writeOther[sizeof(write1273)];
    memcpy(writeOther, write1273, sizeof(writeOther));
    // The value id is stored low byte first, so this turns 0x1273 into 0x1274.
    writeOther[5] = 0x74;
    EXPECT_EQ(IpmiSecretOffset(0xB8, 0xE0, writeOther, sizeof(writeOther)), sizeof(writeOther));
    const unsigned char getDeviceId[] = {0x01};
    EXPECT_EQ(IpmiSecretOffset(0x18, 0x01, getDeviceId, 1), 1u);
    // A Set User Password carried to another controller in Send Message.
    unsigned char bridged[7 + sizeof(setPassword) + 1] = {0x40, 0x30, 0x18, 0xB8, 0x20, 0x10, 0x47};
    memcpy(bridged + 7, setPassword, sizeof(setPassword));
    // Seven bytes of bridging header plus the inner offset 2 give 9; the last byte is room for the
    // inner checksum.
    EXPECT_EQ(IpmiSecretOffset(0x18, 0x34, bridged, sizeof(bridged)), 9u);
}

TEST(TraceMask, TraceShowsStarsForSecretBytes)
{
    const unsigned char setPassword[] = {0x02, 0x02, 'a', 'b'};
    Deb = 1;
    testing::internal::CaptureStdout();
    IpmiTraceDataBytes(0x18, 0x47, setPassword, sizeof(setPassword));
    std::string s = testing::internal::GetCapturedStdout();
    // Deb is global, so it is cleared before the check and later tests do not inherit tracing.
    Deb = 0;
    EXPECT_EQ(s, "02 02 ** ** ");
}
