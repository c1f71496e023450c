// The TFTPFLASH, LOGD, IEL and ENUMCFG operations of the bmcprobe program against ipmi_sim
// with the OEM module: output, result words and the requests in the module's journal.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BmcprobeSimRun.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {
// Runs the bmcprobe executable against a simulated controller and judges each run by exit code,
// printed text and the requests the simulator journaled. A test describes the controller through
// OemOperationsE2eConfig: scripted answers keyed by the first request bytes, the log descriptor
// and memory lines, and configuration values. Probe then performs the whole run and hands back a
// ProbeRun. Two tests start the simulator themselves, because they need a special environment or
// working folder for the program. The small byte builders produce the binary records that the
// simulator serves as hex digits.
typedef std::vector<unsigned char> Bytes;
using bmcprobetest::Count;
using bmcprobetest::Has;
using bmcprobetest::kEnv;
using bmcprobetest::Probe;
using bmcprobetest::ProbeRun;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::TextDigits;

// A controller of system id 17.
zqtest::IpmiSimConfig OemOperationsE2eConfig(std::vector<std::string> script, std::vector<std::string> standard = {},
                                             std::vector<std::string> configSpace = {})
{
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(0x05, ZQ_MAKER_IANA, 0);
    c.oemScript = script;
    c.standard = standard;
    c.configSpace = configSpace;
    return c;
}

// Journal patterns carry the maker number between the command byte and the data, as in "2E F5 " +
// kIana + "0D". The script lines spell the same request without it, as "2e f5 0D".
const std::string kIana = zqtest::IanaDigits(ZQ_MAKER_IANA);

// Overwrites b[at] to b[at + 3] and does not grow the vector, so the caller must size it first.
// For 0x00C01000 the bytes are 00 C0 10 00 with big set and 00 10 C0 00 without.
void Put32(Bytes& b, size_t at, uint32_t v, bool big)
{
    for (unsigned i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// Builds one log record: a 10-byte header followed by the data. The length byte counts the header
// too, so the five characters of "Hel\to" give 15. One byte holds that length, which limits the
// data to 245 bytes. Seconds and counter are big-endian here, while the addresses in the log
// descriptor are little-endian.
Bytes LogEntry(unsigned char type, uint32_t seconds, uint32_t counter, const Bytes& data)
{
    Bytes e(10, 0);
    e[0] = static_cast<unsigned char>(10 + data.size());
    e[1] = type;
    Put32(e, 2, seconds, true);
    Put32(e, 6, counter, true);
    e.insert(e.end(), data.begin(), data.end());
    return e;
}
}  // namespace

TEST(BmcprobeOem, TftpFlashStatusSequenceAndBadLists)
{
    // Lines with the same prefix are used up in order, one for each status poll. The first answer
    // byte is the status and the last one the progress: 080032 is status 0x08 at 0x32 = 50 %,
    // 090064 is status 0x09 at 0x64 = 100 %.
    const std::vector<std::string> script = {"2e f5 0B 00 0", "2e f5 0D 00 0 010000", "2e f5 0D 00 0 020005",
                                             "2e f5 0D 00 0 080032", "2e f5 0D 00 0 090064"};
    ProbeRun r = Probe(OemOperationsE2eConfig(script), "-TFTPFLASH=10.0.0.5,fw/image.bin,1");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  Set TftpUdateServer = \"10.0.0.5\"\n  Set TftpUpdateFile = \"fw/image.bin\"\n"
                               "  Start Obmx TFTP Flash (FlashSelect = 1)\n"))
        << r.sOutput;
    EXPECT_TRUE(
        Has(r.sOutput, "\r  Status = 0x08, OverallProgress = 50 %\r  Status = 0x09, OverallProgress = 100 %\n\n"))
        << r.sOutput;
    EXPECT_EQ(Count(r.journal, "2E E0 " + kIana + "02006919" + "09" + TextDigits("10.0.0.5") + "00"), 1u);
    EXPECT_EQ(Count(r.journal, "2E E0 " + kIana + "02006A19" + "0D" + TextDigits("fw/image.bin") + "00"), 1u);
    // The 01 after 0B is the third field of the option list, shown as FlashSelect in the output.
    EXPECT_EQ(Count(r.journal, "2E F5 " + kIana + "0B01"), 1u);
    // One poll for each scripted status: 0x09 ends the polling, so there is no fifth request.
    EXPECT_EQ(Count(r.journal, "2E F5 " + kIana + "0D"), 4u);

    // Status 0x03 also ends the polling, but as a failure with exit code 255.
    r = Probe(OemOperationsE2eConfig({"2e f5 0B 00 0", "2e f5 0D 00 0 010000", "2e f5 0D 00 0 030000"}),
              "-TFTPFLASH=s,f,0");
    EXPECT_EQ(r.iExit, 255) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Status = 0x03")) << r.sOutput;

    // A missing field or a flash selector that is not a number must be refused before the first
    // request, hence the empty journal.
    for (const char* list : {"-TFTPFLASH=server,file", "-TFTPFLASH=server,file,x", "-TFTPFLASH=server"}) {
        r = Probe(OemOperationsE2eConfig(script), list);
        EXPECT_EQ(r.iExit, 255) << list << r.sOutput;
        EXPECT_TRUE(r.journal.empty()) << list << "no traffic";
    }
}

TEST(BmcprobeOem, TftpFlashGivesUpAfterThirtyMinutesOfPolls)
{
    // 30 minutes are 1800 s, and at one poll every 100 ms that makes 18000 polls. The preloaded
    // library shortens the waits. AddressSanitizer normally insists on being the first library
    // loaded, so its link order check is switched off for the preload to work.
    zqtest::IpmiSim sim;
    // The single 0D line answers every poll, since the last line of a prefix keeps being used. The
    // status thus stays at 0x08 with 7 % and only the poll limit can end the run.
    ASSERT_TRUE(sim.Start(OemOperationsE2eConfig({"2e f5 0B 00 0", "2e f5 0D 00 0 080007"}))) << sim.Log();
    // The 100 ms pauses shortened a thousandfold: 18000 polls, then 255.
    auto r = zqtest::RunProgram(
        {BMCPROBE_EXE, "-HOST=" + sim.Address(), "-TFTPFLASH=s,f,1"},
        {"ASAN_OPTIONS=verify_asan_link_order=0", "ZQ_TIMEWARP=1000", "LD_PRELOAD=" TIMEWARP_SO}, 240);
    // Thousands of status lines are printed, so a failure message shows just the start of the
    // output.
    EXPECT_EQ(r.iExit, 255) << r.sOutput.substr(0, 1000);
    // A request that the retry policy sent again under load is journaled twice
    // (the answer waits are shortened a thousandfold too), so the bound above
    // leaves room for a few hundred resends on a busy machine.
    const size_t polls = Count(sim.Journal(), "2E F5 " + kIana + "0D");
    EXPECT_GE(polls, 18000u);
    EXPECT_LT(polls, 19000u);
}

TEST(BmcprobeOem, LogdWrappedRingAndEntryWalk)
{
    // A ring of 256 bytes at C01000h, read position F0h, write position 30h: wrapped, 10h + 30h bytes.
    Bytes log = LogEntry(5, 0x5A000000, 3000, {'H', 'e', 'l', '\t', 'o'});
    // The first record takes 15 bytes, so this one starts at offset 15. Its length byte is the
    // last byte before the end of the ring and the rest continues at the ring's start, which
    // checks that the walk joins both parts before it reads a record.
    const Bytes second = LogEntry(3, 0x5A000001, 0, {0xDE, 0xAD, 0xBE, 0xEF});
    log.insert(log.end(), second.begin(), second.end());
    log.push_back(0);  // length 0 ends the walk
    // A complete record of type 7 placed behind the terminator. The walk would reach it only by
    // ignoring the zero length, and the check for "I2C" below would then fail.
    const Bytes hidden = LogEntry(7, 0x5A000002, 0, {0x01});
    log.insert(log.end(), hidden.begin(), hidden.end());
    // Zero fill up to 64 bytes, the distance from read to write position across the wrap.
    log.resize(0x40, 0);
    // Four little-endian addresses follow four zero bytes: start at offset 4, end at 8, read
    // position at 12, write position at 16. The end address is inclusive, so C01000h to C010FFh is
    // 256 bytes.
    Bytes descriptor(20, 0);
    Put32(descriptor, 4, 0x00C01000, false);
    Put32(descriptor, 8, 0x00C010FF, false);
    Put32(descriptor, 12, 0x00C010F0, false);
    Put32(descriptor, 16, 0x00C01030, false);
    // The log is served in the two stretches that a wrapped ring needs: 16 bytes from the read
    // position to the end, then 48 from the start to the write position.
    const std::vector<std::string> standard = {"logd " + Digits(descriptor),
                                               "mem 00c010f0 " + Digits(Bytes(log.begin(), log.begin() + 16)),
                                               "mem 00c01000 " + Digits(Bytes(log.begin() + 16, log.end()))};
    ProbeRun r = Probe(OemOperationsE2eConfig({}, standard), "-LOGD");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "LogStartAddr = 0x00C01000\nLogEndAddr   = 0x00C010FF\nLogRdAddr    = 0x00C010F0\n"
                               "LogWrAddr    = 0x00C01030\nLogLength    = 0x00000040 = 64\n\n"))
        << r.sOutput;
    // The tab in the data is printed as an underscore, and the counter 3000 as the fraction .500.
    EXPECT_TRUE(Has(r.sOutput, ".500  05 TEXT     Hel_o\n")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, ".000  03 KCS0     DE AD BE EF \n\n")) << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "I2C")) << "the entry behind the zero length is not shown";

    // Read position above the end: the four address lines and 0.
    Put32(descriptor, 12, 0x00C01100, false);
    // C01100h is one past the inclusive end. No memory lines are supplied, because the program
    // must stop after the addresses and send no F5 request that begins with 00.
    r = Probe(OemOperationsE2eConfig({}, {"logd " + Digits(descriptor)}), "-LOGD");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "LogWrAddr    = 0x00C01030\n")) << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "LogLength")) << r.sOutput;
    EXPECT_EQ(Count(r.journal, "2E F5 " + kIana + "00"), 0u);

    // A ring of 4 GiB with equal positions: a full ring, read and walked up to 1 MiB.
    Put32(descriptor, 4, 0x00000000, false);
    // The size, end - start + 1, is 0x100000000 and would wrap to 0 in 32 bits, so the length has
    // to be computed in a wider type.
    Put32(descriptor, 8, 0xFFFFFFFF, false);
    Put32(descriptor, 12, 0xFFFFFFF0, false);
    Put32(descriptor, 16, 0xFFFFFFF0, false);
    // The same 64 log bytes, again split 16 and 48, now around the wrap from FFFFFFFFh to 0.
    r = Probe(OemOperationsE2eConfig({}, {"logd " + Digits(descriptor),
                                          "mem fffffff0 " + Digits(Bytes(log.begin(), log.begin() + 16)),
                                          "mem 00000000 " + Digits(Bytes(log.begin() + 16, log.end()))}),
              "-LOGD");
    EXPECT_EQ(r.iExit, 0) << r.sOutput.substr(0, 2000);
    EXPECT_TRUE(Has(r.sOutput, "LogLength    = 0x100000000 = 4294967296\n")) << r.sOutput.substr(0, 2000);
    EXPECT_TRUE(Has(r.sOutput, "only the first 1048576 bytes")) << r.sOutput.substr(0, 2000);
    EXPECT_TRUE(Has(r.sOutput, "05 TEXT     Hel_o\n")) << r.sOutput.substr(0, 2000);
}

TEST(BmcprobeOem, IelTwoWalksStopAtAnIndexSeenBefore)
{
    // Builds a record of 20 header bytes and the text. Bytes 2 to 5 are the error code in
    // little-endian order, 34 12 02 00, printed as 0002-1234. Bytes 12 and 13 hold the index of
    // the next record, and the text length stands at both 16 and 18. The index and the lengths are
    // filled as single bytes, so they must stay below 256.
    auto entry = [](unsigned index, unsigned next, const std::string& text) {
        Bytes b = {static_cast<unsigned char>(index),
                   0,
                   0x34,
                   0x12,
                   0x02,
                   0x00,
                   0,
                   0,
                   0,
                   0x5A,
                   0x10,
                   4,
                   static_cast<unsigned char>(next),
                   static_cast<unsigned char>(next >> 8),
                   0,
                   0,
                   static_cast<unsigned char>(text.size()),
                   0,
                   static_cast<unsigned char>(text.size()),
                   0};
        b.insert(b.end(), text.begin(), text.end());
        return Digits(b);
    };
    // Entry 0 leads to 1, entry 1 back to 0: each walk reads two entries.
    ProbeRun r = Probe(OemOperationsE2eConfig({"2e f5 82 00 0 02100800000000000100000100000000000000",
                                               "2e f5 89000000 00 0 " + entry(0, 1, "first"),
                                               "2e f5 89000100 00 0 " + entry(1, 0, "second")}),
                       "-IEL");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  IEL_INFO:\n    iELVersion               = 0x02\n")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "    TextData                     = \"second\"\n")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  Timestamp           ErrorCode Severity Page-Grp Text\n")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, " 0002-1234 MINOR    MEMORY   second\n")) << r.sOutput;
    // Two walks of two records each. Following 0 to 1 and back to 0 would go on forever if a walk
    // did not remember the indexes it had read.
    EXPECT_EQ(Count(r.journal, "2E F5 " + kIana + "89"), 4u);
}

TEST(BmcprobeOem, EnumCfgListsValuesByType)
{
    // Each configuration line is identifier, instance and value bytes. The two lines for 1a20 are
    // therefore one entry with an OIDs count of 2 and value rows [0] and [1].
    ProbeRun r = Probe(OemOperationsE2eConfig({}, {}, {"1a20 0 07", "1a20 1 08", "2000 0 3412"}), "-ENUMCFG");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  VID    OIDs Type        Name                 \n"
                               "  ------ ---- ----------- -------------------- \n"
                               "  0x1A20   2  0x01 "))
        << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Value1A20\n                                  [0] (1): 0x07 = 7\n"
                               "                                  [1] (1): 0x08 = 8\n"))
        << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  0x2000   1  0x01 ")) << r.sOutput;
}

TEST(BmcprobeOem, EnumCfgShortAndUnknownValues)
{
    // Builds one enumeration answer: the continue flag at bytes 3 and 4, the identifier at 5 and
    // 6, both little-endian, then the instance count 1, the type, the name length and the name.
    auto answer = [](unsigned more, unsigned id, unsigned type, const std::string& name) {
        Bytes b = {0,
                   0,
                   0,
                   static_cast<unsigned char>(more),
                   static_cast<unsigned char>(more >> 8),
                   static_cast<unsigned char>(id),
                   static_cast<unsigned char>(id >> 8),
                   1,
                   static_cast<unsigned char>(type),
                   static_cast<unsigned char>(name.size())};
        b.insert(b.end(), name.begin(), name.end());
        return Digits(b);
    };
    // Each request asks from the identifier after the last one found: 0x3000 is followed by a
    // request with 01 30, that is 0x3001, and that one by 02 30. The third answer has a continue
    // flag of 0 and ends the list.
    ProbeRun r = Probe(OemOperationsE2eConfig({"2e f5 E3010000 00 0 " + answer(1, 0x3000, 0x02, "Word"),
                                               "2e f5 E3010130 00 0 " + answer(1, 0x3001, 0x33, "Odd"),
                                               "2e f5 E3010230 00 0 " + answer(0, 0, 0, "")},
                                              {}, {"3000 0 07", "3001 0 0102"}),
                       "-ENUMCFG");
    // Values that cannot be decoded do not fail the run. The row still shows the byte count in
    // parentheses, and nothing follows the colon.
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  0x3000   1  0x02 ")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Word\n                                  [0] (1): \n")) << "a 2-byte value of 1 byte\n"
                                                                                       << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Odd\n                                  [0] (2): \n")) << "an unknown type\n"
                                                                                      << r.sOutput;
}

TEST(BmcprobeOem, DEnumCfgAddsTheDefinitionColumns)
{
    // The program finds both definition files by name in its working folder, so they are written
    // here and the folder is passed as sDir below.
    zqtest::TempDir dir;
    // The first number picks a table column, counted from 0. With 0 behind it the column joins the
    // main listing, as Head2 does; with 1 it is appended to the value row, as in Head5(sixth). The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // program starts.
    std::ofstream(dir.Path() + "/dconfigspace.cfg") << "2,0\n5,1\n";
    std::string table = "<HTML><TABLE>\n<THEAD><TR>\n";
    for (unsigned h = 0; h < 17; ++h)
        table += "<TH>Head" + std::to_string(h) + "</TH>\n";
    // The first cell is the identifier that ties the row to the value 1a20. The row has 6 cells
    // under 17 headings, so a row shorter than the heading must be accepted. "Enabled flag" is 12
    // characters and fills its column exactly.
    table += "</TR></THEAD>\n<TBODY>\n<TR>\n<TD>0x1A20</TD>\n<TD>one</TD>\n<TD>Enabled flag</TD>\n<TD>c3</TD>\n"
             "<TD>c4</TD>\n<TD>sixth</TD>\n</TR>\n</TBODY></TABLE>\n";
    std::ofstream(dir.Path() + "/ObmxS FW ConfigSpace Overview.htm") << table;
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(OemOperationsE2eConfig({}, {}, {"1a20 0 07"}))) << sim.Log();
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    o.env = kEnv;
    o.sDir = dir.Path();
    o.iTimeoutSeconds = 120;
    auto r = zqtest::ProgramExec({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-DENUMCFG"}, o);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  VID    OIDs Type        Name                 Head2       \n"
                               "  ------ ---- ----------- -------------------- ------------ \n"))
        << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput,
                    "Value1A20 Enabled flag |\n\n                                  [0] (1): 0x07 = 7 Head5(sixth)\n\n"))
        << r.sOutput;
}
