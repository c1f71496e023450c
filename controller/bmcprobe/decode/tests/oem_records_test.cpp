// The maker's OEM SDR record views, in heap slots of 65 bytes so that ASan sees any overrun.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "IpmiDeviceId.h"
#include "IpmiOemRecords.h"

namespace {
// Lays out raw OEM SDR records and reads them through the view types that are cast over them. Slot
// owns a zeroed heap block and writes the common header; a test then sets further bytes by their
// offset in the record, picks a view with As and checks its texts or its captured Dump. The views
// work on the same bytes, so a change to p shows at the next call. The length byte counts what
// follows the first 5 bytes: a record of length n ends before byte n + 5, and texts must be cut
// there whatever their own length byte claims. As checks nothing, so the subtype and the view must
// be matched by the caller.
struct Slot {
    explicit Slot(unsigned char subtype, unsigned length = 59) : p(new unsigned char[kSdrSlotBytes]())
    {
        const uint32_t iana = BmcMakerIana();
        p[2] = 0x51;
        p[3] = 0xC0;
        p[4] = static_cast<unsigned char>(length);
        // The maker's number takes three bytes, lowest first.
        p[5] = static_cast<unsigned char>(iana);
        p[6] = static_cast<unsigned char>(iana >> 8);
        p[7] = static_cast<unsigned char>(iana >> 16);
        p[8] = 0x01;
        p[10] = subtype;
    }
    template <typename T>
    T* As()
    {
        return reinterpret_cast<T*>(p.get());
    }
    // Writes no terminating zero and stops at the end of the stored record, so a long text fills
    // the record to its last byte.
    void Put(unsigned at, const char* text)
    {
        for (size_t i = 0; text[i] != 0 && at + i < kSdrStoredBytes; ++i)
            p[at + i] = static_cast<unsigned char>(text[i]);
    }
    std::unique_ptr<unsigned char[]> p;
};

// googletest allows one stdout capture at a time, so f must not start another.
std::string OemRecordsCapture(std::function<void()> f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(OemRecords, HeaderAndSdrVersion)
{
    Slot s(0x22);
    EXPECT_TRUE(s.As<IPMI_SDR_TYPE_C0H_QLT_HEADER>()->IsMakers());
    EXPECT_STREQ(s.As<IPMI_SDR_TYPE_C0H_QLT_HEADER>()->sOEMSubtype(), "SDR Version");
    // One changed bit makes it another maker's number; the same operation undoes it below.
    s.p[5] ^= 1;
    EXPECT_FALSE(s.As<IPMI_SDR_TYPE_C0H_QLT_HEADER>()->IsMakers());
    s.p[5] ^= 1;
    s.p[12] = 0x1A;
    s.p[13] = 0x02;
    s.p[14] = 0x62;
    s.p[15] = 0x23;
    s.p[16] = 0x01;
    auto* v = s.As<IPMI_SDR_TYPE_C0H_22H_SDR_VERSION>();
    // Bytes 16 and 15 give 0123, bytes 13 and 12 give 02.1A, and byte 14 is the letter b. With
    // byte 14 at 0 the letter is left out.
    EXPECT_STREQ(v->sVersion(), "0123,02.1Ab");
    s.p[14] = 0x00;
    EXPECT_STREQ(v->sSDRRRevision(), "02.1A");
    // Strings: "ABC", empty, "XY", then one whose length runs past the record's end.
    s.p[17] = 0xC3;
    s.Put(18, "ABC");
    s.p[21] = 0xC0;
    s.p[22] = 0xC2;
    s.Put(23, "XY");
    s.p[25] = 0xFF;  // 63 bytes claimed
    s.Put(26, "SYSTEM-NAME-THAT-RUNS-TO-THE-END-OF-THE-RECORD");
    EXPECT_STREQ(v->sString(0), "ABC");
    EXPECT_STREQ(v->sString(1), "");
    EXPECT_STREQ(v->sString(2), "XY");
    EXPECT_EQ(strlen(v->sString(3)), kSdrStoredBytes - 26);
    EXPECT_STREQ(v->sString(4), "");
    Slot shortRecord(0x22, 20);  // stored end 25: the fourth string starts past it
    // Copies the strings but not the header, so the length byte keeps its 20.
    memcpy(shortRecord.p.get() + 12, s.p.get() + 12, 52);
    EXPECT_STREQ(shortRecord.As<IPMI_SDR_TYPE_C0H_22H_SDR_VERSION>()->sString(3), "");
    Slot other(0x99);
    EXPECT_STREQ(other.As<IPMI_SDR_TYPE_C0H_QLT_HEADER>()->sOEMSubtype(), "");
}

TEST(OemRecords, FanControlExtension)
{
    Slot s(0x2C);
    auto* f = s.As<IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION>();
    // With 1 in byte 12 the number is looked up from byte 13 on, and the 3 and 5 in bytes 24 and
    // 25 do not count. With 2 those two are the first and last number of a range, so 3, 4 and 5
    // match and 6 does not.
    s.p[12] = 1;
    s.p[13] = 7;
    s.p[24] = 3;
    s.p[25] = 5;
    EXPECT_TRUE(f->ReferencesToFanControl(7));
    EXPECT_FALSE(f->ReferencesToFanControl(4));
    s.p[12] = 2;
    for (unsigned short i : {3, 4, 5})
        EXPECT_TRUE(f->ReferencesToFanControl(i));
    EXPECT_FALSE(f->ReferencesToFanControl(6));
    // The end of the range is now below its start, so 4 is outside.
    s.p[25] = 0;
    EXPECT_FALSE(f->ReferencesToFanControl(4));
    s.p[33] = 0xC5;
    s.Put(34, "FANS-and-more");
    EXPECT_STREQ(f->sFanControlDescription(), "FANS-");
    s.p[33] = 0xFF;
    s.Put(34, "0123456789012345678901234567890123456789");
    // Bytes 34 to 62 hold 29 characters, and byte 63 must be the zero that ends the text.
    EXPECT_EQ(strlen(f->sFanControlDescription()), 29u);
    EXPECT_EQ(s.p[63], 0);
    Slot cut(0x2C, 35);  // stored end 40
    cut.p[33] = 0xD0;
    cut.Put(34, "ABCDEFGHIJKLMNOP");
    // The text claims 16 characters, but only bytes 34 to 39 belong to the record.
    EXPECT_STREQ(cut.As<IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION>()->sFanControlDescription(), "ABCDEF");
}

TEST(OemRecords, PowerMeter)
{
    Slot s(0x31);
    auto* m = s.As<IPMI_SDR_TYPE_C0H_31H>();
    s.p[14] = 0x41;
    s.p[38] = 0x03;
    s.p[39] = 0xB0;
    EXPECT_EQ(m->PMBusInterfaceI2CAddress(1), 0) << "device type 1 has no PMBus interface";
    // The low half of byte 14 is the device type, now 6 instead of 1, so the pair in bytes 38 and
    // 39 is reported.
    s.p[14] = 0x46;
    EXPECT_STREQ(m->sValidity(), "Standard PSU");
    EXPECT_STREQ(m->sHardwarePowerMeterDeviceType(), "PSUs under Node Manager control");
    EXPECT_EQ(m->PMBUsInterfaceI2CBus(1), 0x03);
    EXPECT_EQ(m->PMBusInterfaceI2CAddress(1), 0xB0);
    EXPECT_EQ(m->PMBusInterfaceI2CAddress(0), 0);
    EXPECT_EQ(m->PMBusInterfaceI2CAddress(5), 0);
    // Claims 31 characters; from byte 48 there is room for 15 and the ending zero.
    s.p[47] = 0xDF;
    s.Put(48, "PSU-POWER-METER-LONG");
    EXPECT_STREQ(m->sIDString(), "PSU-POWER-METER");
    EXPECT_EQ(s.p[63], 0);
    EXPECT_NE(OemRecordsCapture([&] { m->Dump(); }).find("PMBusInterfaceI2CBus/Addr 1  = 0x03 / 0xB0\n"),
              std::string::npos);
}

TEST(OemRecords, PcieSlotsAndCards)
{
    Slot s(0x34);
    // Entries take three bytes each, beginning with the slot number. The one at byte 16 has number
    // 0 and must not be printed, while the one after it must be.
    s.p[13] = 3;
    s.p[14] = 0x95;
    s.p[15] = 2;
    s.p[16] = 0;  // an empty entry
    s.p[19] = 7;
    s.p[20] = 0x00;
    s.p[21] = 4;
    std::string dump = OemRecordsCapture([&] { s.As<IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS>()->Dump(); });
    EXPECT_NE(dump.find("    3            X4 open ended  X8 open ended 2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("    7            X16            X16           4\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("  0  "), std::string::npos);

    Slot c(0x35, 54);  // stored end 59: a description of 20 bytes is cut at 9
    c.p[14] = 0x09;
    c.p[16] = 0x48;
    c.p[49] = 20;
    c.Put(50, "DESCRIPTION-OF-CARD");
    dump = OemRecordsCapture([&] { c.As<IPMI_SDR_TYPE_C0H_35H_PCIE_ADD_IN_CARD>()->Dump(); });
    EXPECT_NE(dump.find("FRUDeviceType         = 0x09 = 24C02\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Bifurcation           = 4 x X8\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Description           = \"DESCRIPTI\"\n"), std::string::npos) << dump;
}

TEST(OemRecords, ArraySensorsAndHardwareInformation)
{
    Slot s(0x33);
    s.p[13] = 2;
    s.p[17] = 0x0C;
    // Entries of four bytes start at byte 48. The second has type 0 and is skipped, but the third
    // keeps its index 2.
    s.p[48] = 0x01;
    s.p[49] = 0x10;
    s.p[52] = 0x00;
    s.p[56] = 0x02;
    std::string dump = OemRecordsCapture([&] { s.As<IPMI_SDR_TYPE_C0H_33H_2>()->Dump(); });
    EXPECT_NE(dump.find("ArrayID                      = 0x02 = Drive Slot Status\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("0: ControllerType            = 0x01\n   BaseArrayIndex            = 0x10\n"),
              std::string::npos);
    EXPECT_EQ(dump.find("1: ControllerType"), std::string::npos);
    EXPECT_NE(dump.find("2: ControllerType            = 0x02\n"), std::string::npos);
    s.p[13] = 9;
    EXPECT_STREQ(s.As<IPMI_SDR_TYPE_C0H_33H_2>()->sArrayID(), "?");

    Slot h(0x2B);
    // Two bytes, lowest first, read as 0x8086.
    h.p[14] = 0x86;
    h.p[15] = 0x80;
    dump = OemRecordsCapture([&] { h.As<IPMI_SDR_TYPE_C0H_2BH_HARDWARE_INFORMATION>()->Dump(); });
    EXPECT_NE(dump.find("VendorID4    = 0x8086\n"), std::string::npos) << dump;
}
