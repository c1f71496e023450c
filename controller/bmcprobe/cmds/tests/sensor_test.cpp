// Sensor readings, conversion and thresholds against a scripted controller; status texts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <map>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "LanPeer.h"

using zqtest::LanBytes;
using zqtest::LanPeer;
using zqtest::LanPeerSettings;
using zqtest::LanReply;
using zqtest::LanRequest;

namespace {
// Stands in for one repository slot: a zeroed buffer preset as a full sensor record. Byte 2 is the
// version 51h, byte 3 the record type 01h, byte 4 the length after the 5-byte header (5 + 59 = 64
// bytes), byte 5 the owner 20h, byte 7 the sensor number 1 and byte 13 the threshold event type
// 01h. Tests patch only the bytes they are about, so a change to these presets shifts expectations
// everywhere.
struct Slot {
    Slot()
    {
        memset(b, 0, sizeof(b));
        b[2] = 0x51;
        b[3] = 0x01;
        b[4] = 59;
        b[5] = 0x20;
        b[7] = 0x01;
        b[13] = 0x01;
        b[24] = 1;  // M = 1
    }
    // Views the same bytes without copying, so a later patch to b is seen through the pointer,
    // which lives no longer than the slot.
    IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* Full() { return reinterpret_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(b); }
    unsigned char b[kSdrSlotSize];
};

// Answers per (command, sensor number); a missing entry gets CBh.
struct Sensors {
    // The key is the command and the first request byte, or -1 for a request without data. The
    // value is the completion code and the bytes that follow it.
    std::map<std::pair<int, int>, std::pair<unsigned char, LanBytes>> answers;
    // The lambda keeps this and looks the map up per request, so a test may change an answer
    // between two calls. The object must stay in place for as long as the peer can call the
    // handler.
    LanPeer::Handler Handler()
    {
        return [this](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            // The mask drops the two LUN bits; 10h is then network function 04h (sensor/event).
            // For other requests the handler offers no answer of its own.
            if ((r.netFnLun & 0xFC) != 0x10)
                return std::nullopt;
            auto it = answers.find({r.command, r.data.empty() ? -1 : r.data[0]});
            if (it == answers.end())
                return std::vector<LanReply>{{p.Answer(r, 0xCB, {})}};
            return std::vector<LanReply>{{p.Answer(r, it->second.first, it->second.second)}};
        };
    }
};

class SensorFixture : public ::testing::Test {
protected:
    // The peer has to run before InitializeInterface, which needs its address, and the interface
    // kind is set before the session is opened. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override
    {
        ASSERT_TRUE(m_peer.Start(LanPeerSettings(), m_sensors.Handler()));
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(m_peer.Address().c_str(), "vorpe", "vorpe", 4), 0);
    }
    // IpmiInterface and IpmiComm are globals shared by the tests, so whatever a test put into them
    // is undone here. The list must come from new[]. Setting the pointer to null keeps the next
    // TearDown from deleting it twice; delete[] on null does nothing.
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        delete[] IpmiComm.m_pSdrList;
        IpmiComm.m_pSdrList = nullptr;
        IpmiComm.m_wSdrCount = 0;
        IpmiComm.m_wSysId = 0;
    }
    // Declared before m_peer so that it is destroyed after it: the peer's handler points into this
    // object.
    Sensors m_sensors;
    LanPeer m_peer;
};
}  // namespace

TEST_F(SensorFixture, ReadingStatusWords)
{
    // The answer holds the raw reading, the flag byte (40h scanning enabled, 20h reading
    // unavailable), then the state bits. For thresholds bit 0 is LNC, 1 LC, 2 LNR, 3 UNC, 4 UC and
    // 5 UNR. Thus 12h means UC and LC, reported as 8013h for UC, and 3Fh has all six, reported as
    // 8011h for UNR. For discrete sensors both state bytes count: 81h and 80h form 8081h, which
    // becomes 0081h.
    struct Case {
        unsigned char cc;
        LanBytes answer;
        unsigned char eventType;
        unsigned short status;
    } cases[] = {
        {0x00, {0x30, 0xC0, 0x12, 0x00}, 0x01, 0x8013},  // upper and lower critical: UC first
        {0x00, {0x30, 0xC0, 0x3F, 0x00}, 0x01, 0x8011},
        {0x00, {0x30, 0xC0, 0x00, 0x00}, 0x01, 0x8010},
        {0x00, {0x30, 0xC0, 0x01, 0x00}, 0x01, 0x8016},
        {0x00, {0x30, 0x20, 0x00, 0x00}, 0x01, 0x8002},  // scanning disabled wins
        {0x00, {0x30, 0x60, 0x00, 0x00}, 0x01, 0x8006},
        {0x00, {0x30, 0xC0, 0x81, 0x80}, 0x6F, 0x0081},  // discrete: bit 15 cleared
        {0x00, {0x30, 0xC0}, 0x6F, 0x0000},              // bytes not sent read as 0
        {0xCB, {}, 0x01, 0x8005},
    };
    for (const Case& c : cases) {
        m_sensors.answers[{0x2D, 0x01}] = {c.cc, c.answer};
        Slot s;
        s.b[13] = c.eventType;
        unsigned short status = 0;
        long double value = 0;
        char* text = nullptr;
        EXPECT_EQ(IpmiComm.GetSensorReading(s.Full(), &status, &value, &text), 0);
        EXPECT_EQ(status, c.status);
        ASSERT_NE(text, nullptr);
        // Raw 30h converts to 48, because the slot has M = 1 and no offset or exponent. Statuses
        // 8002h, 8005h and 8006h carry no reading, so the value must be LDBL_MAX although the raw
        // byte may have been sent.
        const long double want = (c.status >= 0x8010 || c.eventType == 0x6F) ? 0x30 : LDBL_MAX;
        EXPECT_EQ(value, want) << std::hex << c.status;
    }
    Slot other;
    // Type 11h is a device locator without a reading, so the call is refused with 7001h. The null
    // text pointer shows that this argument is optional.
    other.b[3] = 0x11;
    unsigned short status;
    long double value;
    EXPECT_EQ(IpmiComm.GetSensorReading(other.Full(), &status, &value, nullptr), 0x7001);
}

TEST_F(SensorFixture, Conversion)
{
    // The value is (M * raw + B * 10^Bexp) * 10^Rexp, then the linearization is applied. The exps
    // byte holds two signed nibbles, R high and B low: F1h is R = -1 and B = 1, so the first case
    // gives (100 + 100) / 10 = 20. In the last two cases linearization 3 returns 7001h, but format
    // 3 returns 0, so success alone does not mean there is a number; callers must also test for
    // LDBL_MAX.
    struct Case {
        unsigned char format, m, b, exps, lin, raw;
        long double want;
        unsigned short ret;
    } cases[] = {
        {0, 2, 10, 0xF1, 0, 50, 20.0L, 0},                                            // (2*50 + 10e1) e-1
        {1, 1, 0, 0x00, 0, 0xFE, -1.0L, 0},                                           // one's complement
        {1, 1, 0, 0x00, 0, 0x80, -127.0L, 0},    {2, 1, 0, 0x00, 0, 0xFE, -2.0L, 0},  // two's complement
        {0, 4, 0, 0x00, 7, 2, 0.125L, 0},                                             // 1/x
        {0, 0, 0, 0x00, 7, 2, 0.0L, 0},                                               // 1/0 gives 0
        {0, 1, 0, 0x00, 3, 2, LDBL_MAX, 0x7001}, {3, 1, 0, 0x00, 0, 2, LDBL_MAX, 0},  // no numeric reading
    };
    for (const Case& c : cases) {
        Slot s;
        // The number format sits in the top two bits of byte 20: 1 gives 40h, 2 gives 80h and 3
        // gives C0h.
        s.b[20] = static_cast<unsigned char>(c.format << 6);
        // Byte 24 holds only the low 8 bits of M. The high bits in byte 25 stay 0, so M is never
        // negative in this table.
        s.b[24] = c.m;
        s.b[26] = c.b;
        s.b[29] = c.exps;
        s.b[23] = c.lin;
        long double v = 0;
        EXPECT_EQ(IpmiComm.ConvertRawValue(s.Full(), c.raw, &v), c.ret);
        if (c.want == LDBL_MAX)
            EXPECT_EQ(v, LDBL_MAX) << int(c.raw) << " lin " << int(c.lin);
        else
            EXPECT_NEAR(static_cast<double>(v), static_cast<double>(c.want), 1e-9)
                << int(c.raw) << " lin " << int(c.lin);
    }
    // Factors from the controller for linearization 70h and up: M = 3 + (-64 * 4), B = 0, R exponent -1.
    m_sensors.answers[{0x23, 0x01}] = {0x00, {0x00, 0x03, 0xC0, 0x00, 0x00, 0x00, 0xF0}};
    Slot s;
    // From 70h on, the record's own M = 1 is not used. The answer gives 03h with the top bits C0h,
    // a 10-bit 303h = 771, which as a signed number is 771 - 1024 = -253. Raw 10 then gives -2530
    // / 10 = -253.
    s.b[23] = 0x70;
    long double v = 0;
    EXPECT_EQ(IpmiComm.ConvertRawValue(s.Full(), 10, &v), 0);
    EXPECT_NEAR(static_cast<double>(v), (3 - 256) * 10 / 10.0, 1e-9);
    m_sensors.answers[{0x23, 0x01}] = {0xC1, {}};
    // A failed request returns 100h plus the completion code, C1h giving 1C1h, and resets the
    // value to LDBL_MAX. It also shows that the factors are requested for each conversion, not
    // kept from the call before.
    EXPECT_EQ(IpmiComm.ConvertRawValue(s.Full(), 10, &v), 0x1C1);
    EXPECT_EQ(v, LDBL_MAX);
}

TEST_F(SensorFixture, ThresholdsAndRearmPoints)
{
    Slot s;
    s.b[11] = 0x08 | 0x10;  // thresholds readable, hysteresis readable
    s.b[18] = 0x10;         // readable mask: UC only
    s.b[16] = 0x00;
    s.b[14] = 0x00;
    // Bytes 14 and 15 form one 16-bit event mask, low byte first; UC going high is bit 9, hence
    // 02h in the high byte. This mask decides on which side of a threshold the re-arm point lies.
    s.b[15] = 0x02;  // UC going high asserted
    // Stored from byte 36 on in the order UNR, UC, UNC, LNR, LC, LNC, which is also the order of
    // the output arguments but not that of the controller's answer.
    const unsigned char record[6] = {0xF0, 0xC8, 0x00, 0x00, 0x00, 0xFF};
    memcpy(s.b + 36, record, 6);
    // Positive hysteresis of the record. It differs from the 2 the controller answers, so the
    // re-arm points show which one was used.
    s.b[42] = 5;
    // Answer: mask, LNC, LC, LNR, UNC, UC, UNR; UC and LC 0 (the record's values stand in).
    m_sensors.answers[{0x27, 0x01}] = {0x00, {0x3F, 0x00, 0x00, 0x00, 0xB4, 0x00, 0xFF}};
    m_sensors.answers[{0x25, 0x01}] = {0x00, {0x02, 0x00}};
    long double v[6], r[6];
    ASSERT_EQ(IpmiComm.GetSensorThresholds(s.Full(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &r[0], &r[1], &r[2],
                                           &r[3], &r[4], &r[5]),
              0);
    EXPECT_EQ(v[0], LDBL_MAX) << "UNR FFh, not in the readable mask";
    // UC is 0 in the answer, so the record's C8h = 200 is taken. The re-arm point uses the
    // answered hysteresis: 200 - 2 - 1 = 197, where the record's 5 would give 194.
    EXPECT_EQ(v[1], 200.0L);
    EXPECT_EQ(r[1], 197.0L) << "going high: raw - positive - 1";
    EXPECT_EQ(v[2], 180.0L) << "UNC B4h adds itself to the mask";
    // LC is 0 in the answer and in the record too, so no value is left to report.
    EXPECT_EQ(v[4], LDBL_MAX);
    // Negative hysteresis 0 replaced by the record's 43 (0 here): the rule falls to raw - positive - 1.
    EXPECT_EQ(r[2], 177.0L);

    // Access none: nothing is asked; fixed: the record's values.
    s.b[11] = 0x0C | 0x30;
    // Negative hysteresis of the record. UNR has no event bit set, so its re-arm point lies above
    // the threshold: 240 + 3 + 1 = 244.
    s.b[43] = 3;
    // Taken before both the fixed and the no-access call; the comparison at the end proves that
    // neither of them sent a request.
    const size_t before = m_peer.RequestCount();
    ASSERT_EQ(IpmiComm.GetSensorThresholds(s.Full(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &r[0], &r[1], &r[2],
                                           &r[3], &r[4], &r[5]),
              0);
    EXPECT_EQ(v[0], 240.0L);
    EXPECT_EQ(r[0], 244.0L) << "no going-low or going-high event: raw + negative + 1";
    s.b[11] = 0x00;
    ASSERT_EQ(IpmiComm.GetSensorThresholds(s.Full(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &r[0], &r[1], &r[2],
                                           &r[3], &r[4], &r[5]),
              0);
    EXPECT_EQ(v[0], LDBL_MAX);
    EXPECT_EQ(m_peer.RequestCount(), before);
}

TEST_F(SensorFixture, EntityPresenceAndPhysicalSecurity)
{
    // TearDown frees this with delete[]. The slots start zeroed, and only those below m_wSdrCount
    // are filled.
    IpmiComm.m_pSdrList = new unsigned char[4][kSdrSlotSize]();
    // Fills a compact record, type 02h. The bytes set here lie at the same offsets as in a full
    // record.
    auto compact = [](unsigned char* b, unsigned char owner, unsigned char number, unsigned char type,
                      unsigned char eventType, unsigned char entity, unsigned char instance) {
        b[2] = 0x51;
        b[3] = 0x02;
        b[5] = owner;
        b[7] = number;
        b[8] = entity;
        b[9] = instance;
        b[12] = type;
        b[13] = eventType;
    };
    compact(IpmiComm.m_pSdrList[0], 0x20, 0x40, 0x25, 0x08, 0x0A, 0x01);
    compact(IpmiComm.m_pSdrList[1], 0x21, 0x41, 0x25, 0x6F, 0x0A, 0x61);  // device-relative, other owner
    compact(IpmiComm.m_pSdrList[2], 0x20, 0x50, 0x05, 0x6F, 0x17, 0x01);
    IpmiComm.m_wSdrCount = 3;
    // For event type 08h state bit 0 means that the device is absent, so sensor 40h reports entity
    // 0Ah, instance 1, as missing. Sensor 41h has type 6Fh, where the same bit means present; it
    // is clear, so that entity counts as missing as well.
    m_sensors.answers[{0x2D, 0x40}] = {0x00, {0x00, 0xC0, 0x01, 0x00}};
    m_sensors.answers[{0x2D, 0x41}] = {0x00, {0x00, 0xC0, 0x00, 0x00}};
    unsigned short status = 0x8000;
    EXPECT_EQ(IpmiComm.CheckEntityPresence(0x20, 0x0A, 0x01, &status), 0);
    EXPECT_EQ(status, 0x8003);
    // Set back because the previous call left 8003h. A search without a match leaves the status
    // alone, and only a known start value makes that visible.
    status = 0x8000;
    EXPECT_EQ(IpmiComm.CheckEntityPresence(0x20, 0x0A, 0x61, &status), 0);
    EXPECT_EQ(status, 0x8000) << "a device-relative instance of another owner is not ours";
    EXPECT_EQ(IpmiComm.CheckEntityPresence(0x21, 0x0A, 0x61, &status), 0);
    EXPECT_EQ(status, 0x8003);

    // A sensor whose entity is absent is not read.
    Slot s;
    s.b[8] = 0x0A;
    s.b[9] = 0x01;
    // Bit 7 asks to ignore the sensor when its entity is absent. Nothing is scripted for reading
    // sensor 1, so an actual read would get CBh and end in 8005h; 8003h shows that the presence
    // check came first.
    s.b[11] = 0x80;
    long double value;
    EXPECT_EQ(IpmiComm.GetSensorReading(s.Full(), &status, &value, nullptr), 0);
    EXPECT_EQ(status, 0x8003);

    m_sensors.answers[{0x2D, 0x50}] = {0x00, {0x00, 0xC0, 0x01, 0x00}};
    EXPECT_EQ(IpmiComm.GetPhysicalSecurity(&status), 0);
    EXPECT_EQ(status, 0x0001);
    // With the only type 05h sensor turned into another type, the call still returns 0 and the
    // status 8001h alone tells that none was found.
    IpmiComm.m_pSdrList[2][12] = 0x06;
    EXPECT_EQ(IpmiComm.GetPhysicalSecurity(&status), 0);
    EXPECT_EQ(status, 0x8001);
}

TEST(StatusTexts, StandardAndOemRules)
{
    // Status 8020h selects the event path, where the low nibble of d1 is the event offset and its
    // upper bits tell what d2 and d3 carry. 59h is offset 9 with a trigger value in d2 and a
    // threshold in d3. Other statuses are live readings and leave d1 to d3 at 0. In some cases two
    // bytes form one number: 34h and 12h are shown as 0x1234.
    struct Case {
        unsigned short sysId, sensorType, eventType, status;
        unsigned char d1, d2, d3;
        const char* text;
    } cases[] = {
        {0, 0x01, 0x01, 0x8013, 0, 0, 0, ">UpperCriticalThreshold"},
        {0, 0x01, 0x03, 0x0000, 0, 0, 0, "/"},
        {0, 0x01, 0x0A, 0x0006, 0, 0, 0, "Testing"},
        {0, 0x07, 0x6F, 0x0081, 0, 0, 0, "IERR"},
        {0, 0x07, 0x6F, 0x0080, 0, 0, 0, "ProcessorPresenceDetected"},
        {0, 0x07, 0x6F, 0x0000, 0, 0, 0, "NotPresent"},
        {0, 0x0F, 0x6F, 0x8020, 0xC2, 0x01, 0xFF, "SystemFirmwareProgress-MemoryInitialization"},
        {0, 0x01, 0x01, 0x8020, 0x59, 0x5A, 0x50, "UpperCriticalThresholdGoingHigh-Trigger=0x5A-Threshold=0x50"},
        {0, 0x09, 0x6F, 0x8020, 0x41, 0x2F, 0xFF, "PowerCycle-Severity=0x02"},
        {0, 0x05, 0x6F, 0x0000, 0, 0, 0, "NoIntrusion"},
        {0, 0x0A, 0x6F, 0x0001, 0, 0, 0, "UnkownSensorStatus"},
        {0, 0xC5, 0x6F, 0x0001, 0, 0, 0, "OEM"},
        {0, 0x21, 0x6F, 0x8020, 0xF2, 0x09, 0x03, "Slot/ConnectorDeviceInstalled-PCIExpress3"},
        {0, 0x19, 0x6F, 0x8020, 0x30, 0x00, 0x05, "SoftPowerControlFailure->S5/G2"},
        {10, 0x07, 0x6F, 0x8020, 0xA0, 0x3C, 0x01, "IERR-MCAError=3Ch-CPU1"},
        {10, 0x07, 0x6F, 0x8020, 0xA5, 0x3C, 0x01, "ConfigurationError-CPU1"},
        {19, 0x07, 0x6F, 0x8020, 0xA0, 0x3C, 0x01, "IERR"},
        {5, 0x07, 0x6F, 0x8020, 0xA0, 0x3C, 0x01, "IERR"},
        {19, 0x0C, 0x6F, 0x8020, 0xA0, 0x00, 0x41, "CorrectableECCMemoryError-MemB-DIMM1B"},
        {19, 0x0C, 0x6F, 0x8020, 0xA0, 0x00, 0x7F, "CorrectableECCMemoryError-MemB"},
        {13, 0x0F, 0x6F, 0x8020, 0xE0, 0x00, 0x0F, "SystemFirmwareError-Unspecified"},
        {13, 0x0F, 0x6F, 0x8020, 0xE0, 0x00, 0x50, "POSTError-SystemBatteryDead"},
        {13, 0x0F, 0x6F, 0x8020, 0xE0, 0x01, 0x50, "SystemFirmwareError-NoSystemMemoryPhysicallyInstalled"},
        {16, 0xE7, 0x6F, 0x8020, 0x09, 0x45, 0x07, "OEM-Encl5-Ctrl2-Dev7"},
        {16, 0xC8, 0x6F, 0x8020, 0x09, 0x00, 0xFF, "CLI/Telnet login failed"},
        {16, 0xC8, 0x6F, 0x8020, 0x09, 0x00, 0x03, "CLI/Telnet user 3 login"},
        {16, 0xE6, 0x6F, 0x0002, 0, 0, 0, "FanFailed"},
        {16, 0xE2, 0x6F, 0x0001, 0, 0, 0, "OEM"},
        {23, 0x0F, 0x6F, 0x8020, 0xA0, 0x34, 0x12, "POSTError-Code=0x1234"},
        {16, 0xE1, 0xED, 0x8020, 0x0D, 0, 0, "Memory removed"},
    };
    for (const Case& c : cases) {
        // The system id picks the OEM rules: the same event A0h, 3Ch, 01h reads
        // "IERR-MCAError=3Ch-CPU1" for id 10 but plain "IERR" for ids 5 and 19.
        IpmiComm.m_wSysId = c.sysId;
        const char* text = IpmiComm.sSensorStatus(c.sensorType, 1, c.eventType, c.status, c.d1, c.d2, c.d3);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text) << "id " << c.sysId << " type " << std::hex << c.sensorType << " ed1 " << int(c.d1);
    }
    IpmiComm.m_wSysId = 0;
    // A long text is cut inside the 256-byte buffer, never written past it.
    IpmiComm.m_wSysId = 16;
    // The repeated call would also reveal text piling up from one call to the next. Below 256
    // means at most 255 characters plus the terminating zero.
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(strlen(IpmiComm.sSensorStatus(0xCC, 1, 0x6F, 0x8020, 0x09, 0xFF, 0xFF)), 256u);
    // The id is global state and this test has no fixture to reset it, so later tests would
    // otherwise get the rules of id 16.
    IpmiComm.m_wSysId = 0;
}
