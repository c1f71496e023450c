// Record views and their name tables.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <vector>

#include "IpmiDeviceId.h"
#include "IpmiLocatorRecords.h"
#include "IpmiSelRecords.h"
#include "IpmiSensorRecords.h"

namespace {
// Checks that raw IPMI bytes decode to the expected names, numbers and printed text. SDR tests
// build a byte vector with RecordsRecord, patch single bytes or an id string into it, copy it into
// a RecordsSlot and read it through a record view. SEL, channel, device id and GUID tests write
// straight into the m_ab array of the object instead. Printed output is compared through
// RecordsCapture. Several tests keep patching the same buffer, so later expectations depend on
// bytes set earlier and the statement order matters.
typedef std::vector<unsigned char> Bytes;

// A record in a heap slot of exactly 65 bytes, so that ASan sees any read or write past it.
struct RecordsSlot {
    // Copies the bytes, so later changes to the vector do not reach an existing slot; a test has
    // to build a new slot after each patch.
    explicit RecordsSlot(const Bytes& b) : p(new unsigned char[kSdrSlotBytes])
    {
        // Bytes beyond a short record read as 0, and so does the last slot byte, which the copy
        // below never reaches.
        memset(p.get(), 0, kSdrSlotBytes);
        memcpy(p.get(), b.data(), std::min<size_t>(b.size(), kSdrStoredBytes));
    }
    // The view points into the slot and owns nothing, so it is valid only while the slot lives. A
    // temporary slot lasts until the end of the full expression, which covers the comparison
    // inside an EXPECT macro.
    template <typename T>
    T* As()
    {
        return reinterpret_cast<T*>(p.get());
    }
    std::unique_ptr<unsigned char[]> p;
};

// Builds a zeroed record with its five-byte header: id 1, version 0x51, the type and the count of
// bytes after the header. A size of 64 stores 59 in byte 4; a size below 5 would not hold the
// header.
Bytes RecordsRecord(unsigned char type, size_t size)
{
    Bytes b(size, 0);
    b[0] = 0x01;
    b[2] = 0x51;
    b[3] = type;
    b[4] = static_cast<unsigned char>(size - 5);
    return b;
}

// Writes the type/length byte and then the text, cut off at the end of the record. The length code
// is not checked against the text and no terminator is added, so a test can make the two disagree
// on purpose.
void SetId(Bytes& b, unsigned at, unsigned char typeLength, const char* text)
{
    b[at] = typeLength;
    for (size_t i = 0; text[i] != 0 && at + 1 + i < b.size(); ++i)
        b[at + 1 + i] = static_cast<unsigned char>(text[i]);
}

// Returns what f prints to stdout. googletest allows one stdout capture at a time, so f must not
// start another.
std::string RecordsCapture(std::function<void()> f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(SdrNames, Tables)
{
    // The codes sit at range borders and in gaps: 0xCF and 0xD0 fall on two sides of a border, and
    // 0x100 no longer fits a byte yet must still give a text. Sensor types have two fallback
    // texts, "UnknownSensorType" for the low codes and "Unknown" for 0xD0 and 0xF3.
    struct Case {
        const char* (*f)(unsigned short);
        unsigned short code;
        const char* text;
    } cases[] = {
        {IPMI_SDR::sEntityID, 0x36, "SystemFirmware"},
        {IPMI_SDR::sEntityID, 0x38, "?"},
        {IPMI_SDR::sEntityID, 0x37, "AirInlet"},
        {IPMI_SDR::sEntityID, 0x42, "SystemBoard"},
        {IPMI_SDR::sEntityID, 0x90, "ChassisSpecific"},
        {IPMI_SDR::sEntityID, 0xCF, "BoardsetSpecific"},
        {IPMI_SDR::sEntityID, 0xD0, "OEMSpecific"},
        {IPMI_SDR::sEntityID, 0x100, "?"},
        {IPMI_SDR::sSensorType, 0x11, "UnknownSensorType"},
        {IPMI_SDR::sSensorType, 0x00, "UnknownSensorType"},
        {IPMI_SDR::sSensorType, 0x2C, "FRUState"},
        {IPMI_SDR::sSensorType, 0x2D, "UnknownSensorType"},
        {IPMI_SDR::sSensorType, 0xC0, "I2C Error"},
        {IPMI_SDR::sSensorType, 0xD0, "Unknown"},
        {IPMI_SDR::sSensorType, 0xF2, "SD-Card Status"},
        {IPMI_SDR::sSensorType, 0xF3, "Unknown"},
        {IPMI_SDR::sDeviceType, 0x10, "FRU"},
        {IPMI_SDR::sDeviceType, 0xBF, "Other"},
        {IPMI_SDR::sDeviceType, 0x06, "?"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.f(c.code), c.text) << std::hex << c.code;
    EXPECT_STREQ(IPMI_SDR::sDeviceTypeModifier(0x10, 0x03), "Processor FRU / PIROM");
    EXPECT_STREQ(IPMI_SDR::sDeviceTypeModifier(0x09, 0x00), "IPMI FRU Inventory");
    EXPECT_STREQ(IPMI_SDR::sDeviceTypeModifier(0x20, 0x01), "?");
    // 0x6F is a single code between the reserved 0x6E and the OEM code 0x70; 0x80 is reserved
    // again.
    EXPECT_STREQ(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(0x70), "OEM");
    EXPECT_STREQ(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(0x6E), "reserved");
    EXPECT_STREQ(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(0x80), "reserved");
    EXPECT_STREQ(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(0x6F), "Sensor-specific");
}

TEST(SdrHeader, IdStringRuleAndLayout)
{
    // The top two bits of the type/length byte give the encoding and the low five the length. 0xC5
    // is 8-bit text of 5 characters, 0xD0 of 16; 0xD1 asks for 17 and gives "?". 0x43 and 0x83
    // carry other encodings and give "?", as do types 0x08 and 0xC0 even with a valid 0xC3.
    struct Case {
        unsigned char type;
        unsigned at;
        unsigned char typeLength;
        const char* want;
    } cases[] = {
        {0x01, kIdFull, 0xC5, "Temp1"},     {0x01, kIdFull, 0xD0, "ABCDEFGHIJKLMNOP"},
        {0x01, kIdFull, 0xD1, "?"},         {0x02, kIdCompact, 0xC3, "Fan"},
        {0x02, kIdCompact, 0x43, "?"},      {0x03, kIdEventOnly, 0x83, "?"},
        {0x03, kIdEventOnly, 0xC4, "Door"}, {0x11, kIdLocator, 0xC3, "FRU"},
        {0x08, kIdLocator, 0xC3, "?"},      {0xC0, kIdLocator, 0xC3, "?"},
    };
    for (const Case& c : cases) {
        Bytes b = RecordsRecord(c.type, 64);
        SetId(b, c.at, c.typeLength, "ABCDEFGHIJKLMNOPQ");
        // The replacement texts run past the coded length, so the expected string can only come
        // out if the length byte ends it: "Temp1XYZ" with 0xC5 must read "Temp1".
        if (c.typeLength == 0xC5)
            SetId(b, c.at, c.typeLength, "Temp1XYZ");
        if (c.typeLength == 0xC3 && c.type == 0x02)
            SetId(b, c.at, c.typeLength, "FanX");
        if (c.typeLength == 0xC3 && c.type == 0x11)
            SetId(b, c.at, c.typeLength, "FRUX");
        if (c.typeLength == 0xC4)
            SetId(b, c.at, c.typeLength, "DoorX");
        RecordsSlot s(b);
        EXPECT_STREQ(s.As<IPMI_SDR>()->sIDString(), c.want) << std::hex << int(c.type) << " " << int(c.typeLength);
    }
    // A full view on a compact record gives the compact record's id string.
    Bytes compact = RecordsRecord(0x02, 48);
    SetId(compact, kIdCompact, 0xC2, "CP");
    RecordsSlot s(compact);
    // The type byte in the record, not the C++ type of the view, decides where the id string is
    // looked up.
    EXPECT_STREQ(s.As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->sIDString(), "CP");

    // The version byte holds its major digit in the low nibble: 0x51 is 1.5 and 0x02 is 2.0, which
    // use the newer layout, while 0x01 is 1.0 and 0x41 is 1.4, which do not.
    struct Version {
        unsigned char v;
        bool ipmi15;
    } versions[] = {{0x51, true}, {0x01, false}, {0x02, true}, {0x41, false}};
    for (const Version& v : versions) {
        Bytes b = RecordsRecord(0x12, 32);
        b[2] = v.v;
        EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR>()->IsIpmi15Layout(), v.ipmi15) << std::hex << int(v.v);
    }
}

TEST(SensorRecords, FactorsUnitsAndDump)
{
    Bytes b = RecordsRecord(0x01, 64);
    // M is a 10-bit two's complement number: byte 24 has the low eight bits, the top two bits of
    // byte 25 the rest. 0xFF with 0xC0 is 0x3FF, thus -1; 0x00 with 0x80 is 0x200, thus -512.
    struct Factor {
        unsigned char b24, b25;
        int m;
    } factors[] = {{0xFF, 0xC0, -1}, {0x00, 0x80, -512}, {0xFF, 0x40, 511}, {0x05, 0x00, 5}};
    for (const Factor& f : factors) {
        b[24] = f.b24;
        b[25] = f.b25;
        EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->_M(), f.m);
    }
    // Two signed nibbles share this byte: the high one, 8, is the result exponent -8, the low one,
    // F, the B exponent -1.
    b[29] = 0x8F;
    EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->_Rexp(), -8);
    EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->_Bexp(), -1);
    b[26] = 0x10;
    // The top two bits belong to B, giving 0x310, or 784 - 1024 = -240. The low six bits are the
    // accuracy, 25, which exponent 2 scales to 2500 hundredths of a percent.
    b[27] = 0xC0 | 25;
    b[28] = 0x08;  // accuracy exponent 2
    EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->_B(), -512 + 0x110);
    EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->_AccuracyFull(), 2500ul);

    // In u1, bits 5:3 choose the rate (0x20 is per minute), bits 2:1 how the modifier unit joins
    // the base (0x02 divides, 0x04 multiplies) and bit 0 adds the percent sign. The degree literal
    // is split because a hex escape would otherwise swallow the C that follows.
    struct Units {
        unsigned char u1, base, mod;
        const char* text;
    } units[] = {
        {0x20, 18, 0, "RPMPerMin"},
        {0x02, 6, 22, "W/s"},
        {0x04, 6, 22, "W*s"},
        {0x00, 6, 22, "Ws"},
        {0x01, 1, 0,
         "\xF8"
         "C%"},
        {0x00, 93, 0, "?"},
        {0x00, 0, 0, ""},
    };
    for (const Units& u : units) {
        b[20] = u.u1;
        b[21] = u.base;
        b[22] = u.mod;
        EXPECT_STREQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->sSensorUnits(), u.text);
    }
    Bytes loc = RecordsRecord(0x11, 32);
    // A locator record has no unit bytes, so the full view must give an empty text rather than
    // decode whatever lies at offsets 20 to 22.
    EXPECT_STREQ(RecordsSlot(loc).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->sSensorUnits(), "");

    // Owner: IPMB address or, for a system software id, the given controller.
    b[5] = 0x31;
    EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->ControllerAddress(0x20), 0x20);
    b[5] = 0x30;
    EXPECT_EQ(RecordsSlot(b).As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->ControllerAddress(0x20), 0x30);

    // Value lines: marks only for threshold sensors, none for LDBL_MAX values.
    b[13] = 0x01;
    b[14] = 0x00;
    b[15] = 0x02 | 0x20;  // assertion: UC going high; check bit of LC (2000h)
    b[16] = 0x00;
    b[17] = 0x00;
    RecordsSlot s(b);
    auto* full = s.As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>();
    // The last argument selects the threshold whose mask bits are shown. Here 1 finds the
    // assertion bit and 4 finds the check bit, while 2 finds none and leaves only a trailing
    // space, which belongs to the expected text.
    EXPECT_EQ(RecordsCapture([&] { full->DisplayValue("UpperCriticalThreshold", 0x50, 80.0L, 78.5L, 1); }),
              "UpperCriticalThreshold       = 0x50 = 80.0000 (78.5000) A^\n");
    EXPECT_EQ(RecordsCapture([&] { full->DisplayValue("LowerCriticalThreshold", 0x05, LDBL_MAX, LDBL_MAX, 4); }),
              "LowerCriticalThreshold       = 0x05 C\n");
    EXPECT_EQ(RecordsCapture([&] { full->DisplayValue("UpperNonCriticalThreshold", 0, -1.0L, LDBL_MAX, 2); }),
              "UpperNonCriticalThreshold    = 0x00 = -1.0000 \n");
    // The mask bits stay set, so only the change of byte 13 away from the threshold code 0x01 can
    // remove the mark and the trailing space.
    b[13] = 0x6F;
    RecordsSlot s2(b);
    EXPECT_EQ(
        RecordsCapture([&] { s2.As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->DisplayValue("X", 1, 0.0L, LDBL_MAX, 1); }),
        "X                            = 0x01 = 0.0000\n");

    // This also rewrites the top bits of M, which stay 0. Three half counts print as 1.5.
    b[25] = 0x03;  // tolerance 3 half counts
    SetId(b, kIdFull, 0xC4, "CPU1");
    RecordsSlot s3(b);
    // LDBL_MAX stands for "no value", so the dump takes no converted values, yet tolerance and
    // accuracy still appear because they come from the record bytes.
    const long double n = LDBL_MAX;
    std::string dump = RecordsCapture([&] {
        s3.As<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>()->Dump(n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n);
    });
    EXPECT_NE(dump.find("Tolerance                    = +/- 1.5\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("IDStringBytes                = \"CPU1\"\n\n"), std::string::npos);
    EXPECT_NE(dump.find("Accuracy                     = 25 e+2 = 25.00 %\n"), std::string::npos) << dump;
}

TEST(LocatorRecords, KeysAndKinds)
{
    Bytes fru = RecordsRecord(0x11, 32);
    fru[5] = 0x20;
    fru[6] = 0x01;
    fru[7] = 0x80;
    fru[8] = 0x00;
    // The key packs bytes 5 to 8, lowest first: 20 01 80 00 becomes 0x00800120. With version 0x01,
    // byte 8 is left out, so setting it to 0x10 changes the key only once the version is 0x51
    // again.
    EXPECT_EQ(RecordsSlot(fru).As<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>()->RecordKey(), 0x00800120u);
    fru[2] = 0x01;
    EXPECT_EQ(RecordsSlot(fru).As<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>()->RecordKey(), 0x00800120u);
    fru[8] = 0x10;
    EXPECT_EQ(RecordsSlot(fru).As<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>()->RecordKey(), 0x00800120u);
    fru[2] = 0x51;
    EXPECT_EQ(RecordsSlot(fru).As<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>()->RecordKey(), 0x10800120u);

    fru[6] = 0xF0;
    fru[10] = 0xC0;
    fru[12] = 0x2A;
    EXPECT_TRUE(RecordsSlot(fru).As<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>()->IsPNI());
    fru[12] = 0x29;
    EXPECT_FALSE(RecordsSlot(fru).As<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>()->IsPNI());
    // Byte 10 alone varies here; of these four codes, 0x09 and 0x10 count as EEPROM.
    for (unsigned char type : {0x09, 0x10, 0x11, 0x07}) {
        fru[10] = type;
        EXPECT_EQ(RecordsSlot(fru).As<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>()->IsType11hAndEEPROM(),
                  type == 0x09 || type == 0x10);
    }
    Bytes gen = RecordsRecord(0x10, 32);
    gen[10] = 0x0E;
    EXPECT_TRUE(RecordsSlot(gen).As<IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD>()->IsType10hAndEEPROM());

    Bytes mc = RecordsRecord(0x12, 32);
    mc[5] = 0x2C;
    // Bytes 6 to 8 are zero, so the 0x80 in the key is put in by RecordKey itself. The result
    // equals the key of a FRU locator with address 0x2C and byte 7 set to 0x80.
    EXPECT_EQ(RecordsSlot(mc).As<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD>()->RecordKey(),
              0x0080002Cu);
    // The same 0x08 in byte 7 means a FRU in the old layout but power state flags in the 1.5
    // layout, as the dump below confirms.
    mc[7] = 0x08;
    mc[2] = 0x01;
    EXPECT_TRUE(
        RecordsSlot(mc).As<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD>()->IsType12hWithFRU());
    mc[2] = 0x51;
    EXPECT_FALSE(
        RecordsSlot(mc).As<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD>()->IsType12hWithFRU());
    SetId(mc, kIdLocator, 0xC3, "BMC");
    RecordsSlot s(mc);
    std::string dump =
        RecordsCapture([&] { s.As<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD>()->Dump(); });
    EXPECT_NE(dump.find("ChannelNumber                               = 0x00\n"
                        "PowerStateNotification_GlobalInitialization = 0x08\n"),
              std::string::npos)
        << dump;
}

TEST(SelRecords, TimestampsCodesAndTexts)
{
    // Values up to and including 0x20000000 print as elapsed time, the next one as a UTC date:
    // 536870912 seconds are 149130h 48m 32s. 0xFFFFFFFF means unspecified, and types 0x01 and 0xF0
    // ignore the time bytes, while 0xC1 uses them.
    struct Stamp {
        unsigned char type;
        uint32_t t;
        const char* text;
    } stamps[] = {
        {0x02, 0x00000E11, "     1h 00m 01s"},
        {0x02, 0x20000000, "149130h 48m 32s"},
        {0x02, 0x20000001, "1987-01-05 18:48:33"},
        {0x02, 0xFFFFFFFF, "UnspecifiedTime"},
        {0x01, 0, "NonTimestamped"},
        {0xF0, 0, "NonTimestamped"},
        {0xC1, 951782400, "2000-02-29 00:00:00"},
    };
    for (const Stamp& s : stamps) {
        IPMI_SEL_RECORD r = {};
        r.m_ab[2] = s.type;
        for (int i = 0; i < 4; ++i)
            r.m_ab[3 + i] = static_cast<unsigned char>(s.t >> (8 * i));
        EXPECT_STREQ(r.sTimestamp(), s.text);
    }
    IPMI_SEL_RECORD r = {{0x01, 0x00, 0x02, 0, 0, 0, 0, 0x20, 0, 0x04, 0x01, 0x30, 0x81, 0x57, 0x40, 0x45}};
    // The code is not in storage order: it joins byte 12, then byte 10, then bytes 13 to 15. Bit 7
    // of byte 12 is the deassertion flag.
    EXPECT_STREQ(r.sSELEventCode(), "8101574045");
    EXPECT_STREQ(r.sEventDir(), "Deasserted");
    r.m_ab[12] = 0x01;
    // 0x50 holds 01 in bits 7:6, describing data byte 2, and 01 in bits 5:4, describing data byte
    // 3. The meaning of each depends on the event type in byte 12, so the same 0x50 reads
    // differently under 0x6F.
    r.m_ab[13] = 0x50;
    EXPECT_STREQ(r.sEventData2(), "TriggerReading");
    EXPECT_STREQ(r.sEventData3(), "TriggerThreshold");
    r.m_ab[12] = 0x6F;
    EXPECT_STREQ(r.sEventData2(), "PreviousState/Severity");
    EXPECT_STREQ(r.sEventData3(), "Reserved");
    r.m_ab[2] = 0x01;
    EXPECT_STREQ(r.sRecordType(), "?");
    // For an unrecognised record type the dump stops after the timestamp and prints no sensor or
    // event fields.
    std::string dump = RecordsCapture([&] { r.Dump(3); });
    EXPECT_EQ(dump, "IPMI_SEL_RECORD[003]:\n  RecordID       = 0x0001\n  RecordType     = 0x01 = ?\n"
                    "  Timestamp      = 0x00000000 = NonTimestamped\n\n");
    IPMI_SEL_RECORD_OEM oem = {};
    oem.m_ab[2] = 0xC0;
    oem.m_ab[7] = 0xD9;
    oem.m_ab[8] = 0x7E;
    // The bytes are stored lowest first: 0x7ED9 is 32473.
    EXPECT_EQ(oem._ManufacturerID(), 32473u);

    IPMI_CHANNEL_INFO ci = {};
    IPMI_CHANNEL_ACCESS ca = {};
    for (unsigned char m : {0, 13}) {
        ci.m_ab[1] = m;
        EXPECT_STREQ(ci.sChannelMediumType(), "?");
    }
    ci.m_ab[1] = 12;
    EXPECT_STREQ(ci.sChannelMediumType(), "KCS/SMIC/BT");
    ci.m_ab[2] = 3;
    EXPECT_STREQ(ci.sChannelProtocolType(), "?");
    ci.m_ab[3] = 0xC0;
    EXPECT_STREQ(ci.sSessionSupport(), "session-based");
    ca.m_ab[0] = 5;
    ca.m_ab[1] = 15;
    EXPECT_STREQ(ca.sAccessMode(), "?");
    EXPECT_STREQ(ca.sChannelPrivilegeLevelLimit(), "?");
    ca.m_ab[1] = 4;
    EXPECT_STREQ(ca.sChannelPrivilegeLevelLimit(), "ADMIN");
}

TEST(DeviceIdentity, SystemIds)
{
    const uint32_t maker = BmcMakerIana();
    // Columns are manufacturer, device id, product and expected system id, with 0 for no match.
    // Some devices need the product too: the maker's 0x32 gives 11 for 0x0244 and 12 for 0x0245.
    // The last row shows that a device id known elsewhere does not match under another
    // manufacturer.
    struct Case {
        uint32_t manufacturer;
        unsigned char device;
        unsigned short product;
        unsigned short want;
    } cases[] = {
        {1050, 0x01, 0, 1},       {1050, 0x20, 0, 2},        {1050, 0x02, 0, 0},        {11161, 0x20, 0x0001, 2},
        {11161, 0x20, 0x0002, 3}, {11161, 0x01, 0x0001, 0},  {7244, 0x00, 0, 4},        {7244, 0x02, 0, 5},
        {7244, 0x20, 0, 23},      {7244, 0x03, 0, 0},        {maker, 0x20, 0, 19},      {maker, 0x00, 0x0100, 6},
        {maker, 0x10, 0x0104, 7}, {maker, 0x01, 0x0200, 8},  {maker, 0x01, 0x0208, 9},  {maker, 0x31, 0x0200, 9},
        {maker, 0x02, 0, 10},     {maker, 0x32, 0x0244, 11}, {maker, 0x32, 0x0245, 12}, {maker, 0x23, 0, 13},
        {maker, 0x33, 0, 14},     {maker, 0x04, 0, 15},      {maker, 0x34, 0, 16},      {maker, 0x05, 0, 17},
        {maker, 0x36, 0, 18},     {maker, 0x0E, 0x0001, 20}, {maker, 0x0E, 0x0002, 21}, {maker, 0x0E, 0x0003, 22},
        {maker, 0x0E, 0x0004, 0}, {maker, 0x07, 0, 0},       {maker, 0x0F, 0, 0},       {4753, 0x20, 0, 0},
    };
    for (const Case& c : cases) {
        IPMI_DEVICE_ID id;
        id.m_ab[0] = c.device;
        // Manufacturer and product go in lowest byte first: 11161 is 0x2B99, stored as 99 2B 00.
        id.m_ab[6] = static_cast<unsigned char>(c.manufacturer);
        id.m_ab[7] = static_cast<unsigned char>(c.manufacturer >> 8);
        id.m_ab[8] = static_cast<unsigned char>(c.manufacturer >> 16);
        id.m_ab[9] = static_cast<unsigned char>(c.product);
        id.m_ab[10] = static_cast<unsigned char>(c.product >> 8);
        EXPECT_EQ(id.SysId(), c.want) << c.manufacturer << " " << std::hex << int(c.device) << " " << c.product;
        // A matched id must have a real name; for id 0 this only requires that the text is not
        // empty.
        EXPECT_STRNE(id.sSysId(), c.want == 0 ? "" : "Unknown");
    }
    // 0 and 24 lie just outside the ids 1 to 23 used above.
    EXPECT_STREQ(IPMI_DEVICE_ID::sSysId(0), "Unknown");
    EXPECT_STREQ(IPMI_DEVICE_ID::sSysId(24), "Unknown");
}

TEST(DeviceIdentity, ShortAnswersRevisionsAndAuxInfo)
{
    IPMI_DEVICE_ID id;
    // A filler other than 0 makes bytes left over from before Assign show up.
    std::fill(id.m_ab, id.m_ab + 15, 0x77);
    const unsigned char eleven[11] = {0x05, 0x81, 0x02, 0x41, 0x51, 0x9F, 0xD9, 0x7E, 0x00, 0x00, 0x03};
    id.Assign(eleven, 11);
    // Bytes 6 to 8 hold 32473, so 17 is reached only if that number counts as the maker in the
    // table above. The four auxiliary bytes are absent, hence the empty text.
    EXPECT_EQ(id.SysId(), 17);
    EXPECT_STREQ(id.sAuxFWRevInfo(), "");
    EXPECT_STREQ(id.sFirmwareRevision(), "2.41");
    // The minor revision is BCD: 0x41 gives 41, not 65.
    EXPECT_EQ(id.MinorFirmwareRevision(), 41);
    const unsigned char three[3] = {0x04, 0x00, 0x01};
    // Reusing the object shows that a shorter answer clears what the longer one left: byte 5 held
    // 0x9F. Byte 14 is an exception and becomes 0xFF.
    id.Assign(three, 3);
    EXPECT_EQ(id.m_ab[5], 0) << "bytes not received read as 0";
    EXPECT_EQ(id.ManufacturerId(), 0u);
    EXPECT_EQ(id.m_ab[14], 0xFF);

    const unsigned char full[15] = {0x04, 0, 0, 0, 0, 0, 0xD9, 0x7E, 0x00, 0, 0, 0x03, 0x12, 0x00, 0x41};
    id.Assign(full, 15);
    EXPECT_EQ(id.SysId(), 15);
    // The quoted part reads 3, then 0x12 in decimal as 18, then 0x41 as the letter A. A space as
    // the letter is kept, not trimmed.
    EXPECT_STREQ(id.sAuxFWRevInfo(), "0x03,0x12,0x00,0x41,\"3.18A\"");
    id.m_ab[14] = 0x20;
    EXPECT_STREQ(id.sAuxFWRevInfo(), "0x03,0x12,0x00,0x20,\"3.18 \"");
    // Device 0x0E with product 2 switches the auxiliary format: 0x12 now comes before 0x03, and
    // the last two bytes form the build number, 0x0101 = 257.
    id.m_ab[0] = 0x0E;
    id.m_ab[9] = 0x02;
    id.m_ab[13] = 0x01;
    id.m_ab[14] = 0x01;
    EXPECT_STREQ(id.sAuxFWRevInfo(), "0x03,0x12,0x01,0x01,\"SCDR18.3/Build257\"");
}

TEST(DeviceIdentity, GuidText)
{
    IPMI_GUID g;
    EXPECT_FALSE(g.Valid());
    EXPECT_STREQ(g.sGuid(), "-");
    for (int i = 0; i < 16; ++i)
        g.m_ab[i] = static_cast<unsigned char>(i);
    // Groups are taken from the end of the array, but the byte order within them differs: the
    // first three run upwards (bytes 12 to 15, 10 to 11, 8 to 9), the last two downwards. A plain
    // reversal would start with 0F0E0D0C.
    EXPECT_STREQ(g.sGuid(), "0C0D0E0F-0A0B-0809-0706-050403020100");
}
