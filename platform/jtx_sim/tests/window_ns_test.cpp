// End to end through the memory-mapped controller window, without a driver
// node: a fixture PCI function of the chip with its two memory BARs in
// /proc/iomem, the register window trapped by the preloaded shim and served
// by jtx_simd, the shared memory a memfd of jtx_simd's.
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "JtxSimProcess.h"
#include "JtxTestSupport.h"
#include "ZqProgram.h"

namespace {

const uint32_t kShmem = 0xF8000000u;
const uint32_t kRegs = 0xF8100000u;

struct ChipFunction {
    uint16_t vendor, device, subVendor, subId;
    uint32_t chip, registerBytes;
};

const ChipFunction kAst2600 = {0x1A03, 0x2402, 0x1A03, 0x2402, 6, 0x40000};
const ChipFunction kPilot4 = {JTX_MAKER_VENDOR_ID, 0x1228, JTX_MAKER_VENDOR_ID, 0x1229, 4, 0x1000};

void Put16(std::string& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void Put32(std::string& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

void Bind(const std::string& source, const char* target)
{
    ASSERT_EQ(mount(source.c_str(), target, nullptr, MS_BIND, nullptr), 0) << target << ": " << strerror(errno);
}

// The function at 3a:00.0 in /proc/bus/pci, its BARs in /proc/iomem, and
// the physical-memory fixture with the trapped registers and the shared memory.
void LayMachine(const zqtest::TempDir& dir, const ChipFunction& f)
{
    std::string config(64, '\0');
    Put16(config, 0x00, f.vendor);
    Put16(config, 0x02, f.device);
    config[0x0A] = 0x07;
    config[0x0B] = 0x0C;
    Put32(config, 0x10, kShmem);
    Put32(config, 0x14, kRegs);
    Put16(config, 0x2C, f.subVendor);
    Put16(config, 0x2E, f.subId);
    const std::string pci = dir / "pci";
    jtxtest::MakeDirs(pci + "/3a");
    ASSERT_TRUE(zqtest::WriteFile(pci + "/3a/00.0", config));
    char line[512];
    int n = snprintf(line, sizeof line, "3a00\t%04x%04x\t0", f.vendor, f.device);
    for (int i = 0; i < 14; ++i)
        n += snprintf(line + n, sizeof line - n, "\t%16llx",
                      static_cast<unsigned long long>(i == 0 ? kShmem : i == 1 ? kRegs : 0));
    ASSERT_TRUE(zqtest::WriteFile(pci + "/devices", std::string(line) + "\t\n"));
    Bind(pci, "/proc/bus/pci");

    char iomem[256];
    snprintf(iomem, sizeof iomem, "%08x-%08x : shm\n%08x-%08x : regs\n", kShmem, kShmem + 0x1FFFF, kRegs,
             kRegs + f.registerBytes - 1);
    ASSERT_TRUE(zqtest::WriteFile(dir / "iomem", iomem));
    Bind(dir / "iomem", "/proc/iomem");

    char map[256];
    snprintf(map, sizeof map, "%x shared-memory 20000\n%x registers %x\n", kShmem, kRegs, f.registerBytes);
    ASSERT_TRUE(zqtest::WriteFile(dir / "physmem", map));
    setenv("ZQ_PHYSMEM", (dir / "physmem").c_str(), 1);
}

class Window : public ::testing::Test {
protected:
    void Start(const ChipFunction& f, std::vector<std::string> args = {})
    {
        ASSERT_TRUE(m_Dir.Valid());
        m_Store = m_Dir / "store";
        jtxtest::MakeDirs(m_Store);
        // Both rings inside the 0x20000 bytes the window maps.
        args.insert(args.begin(), {"--rings", "0xFF00", "0xFF00"});
        args.insert(args.end(), {"--chip", std::to_string(f.chip), "--store", m_Store});
        m_Sim.reset(new jtxtest::JtxSim(args));
        unlink("/dev/lf_jtx");  // no driver node: the window is the only way
        LayMachine(m_Dir, f);
        ASSERT_TRUE(m_Jtx.Open(JTX_LIBRARY));
    }

    // IPMI and a 1 MiB file there and back, all through the window.
    void RequestsAndFiles(const ChipFunction& f)
    {
        Start(f);
        ASSERT_EQ(m_Jtx.Detect(), 1);
        EXPECT_EQ(m_Jtx.GetConnectionType(), 1);
        char* msg = nullptr;
        ASSERT_TRUE(m_Jtx.Connect("flobmxs5", &msg)) << m_Jtx.GetLastErrorCode();

        unsigned char buf[64];
        const unsigned char deviceId[] = {0x18, 0x01};
        ASSERT_EQ(m_Jtx.IpmiRequest(deviceId, 2, buf, sizeof buf, 0), 18u);
        EXPECT_EQ(buf[0], 0x1C);
        EXPECT_EQ(buf[2], 0x00);

        std::string data(1 << 20, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 13 + i / 4093 + f.chip);
        const std::string image = m_Dir / "image.bin", back = m_Dir / "back.bin";
        ASSERT_TRUE(zqtest::WriteFile(image, data));
        ASSERT_TRUE(m_Jtx.WriteFile(image.c_str(), "image.bin", 0, 0)) << m_Jtx.GetLastErrorCode();
        ASSERT_TRUE(m_Jtx.ReadFile("image.bin", back.c_str(), 0, 0)) << m_Jtx.GetLastErrorCode();
        EXPECT_TRUE(zqtest::FileText(back) == data);
        EXPECT_TRUE(zqtest::FileText(m_Store + "/image.bin") == data);
        m_Jtx.Disconnect();

        // The words went through the registers, no driver control was used.
        EXPECT_EQ(m_Sim->WordCodes().compare(0, 12, ">2 <3 >4 <5 "), 0) << m_Sim->WordCodes();
        EXPECT_EQ(m_Sim->Control("ioctl-counts"), "ok");
    }

    zqtest::TempDir m_Dir{"jtxwin"};
    std::string m_Store;
    std::unique_ptr<jtxtest::JtxSim> m_Sim;
    jtxtest::JtxLibrary m_Jtx;
};

TEST_F(Window, Ast2600RequestsAndFiles) { RequestsAndFiles(kAst2600); }

// Pilot-4: the small register window and the chip's own register offsets.
TEST_F(Window, Pilot4RequestsAndFiles) { RequestsAndFiles(kPilot4); }

// The reference pump drives the same window directly, both rings wrapping.
TEST_F(Window, PumpInWindowMode)
{
    Start(kAst2600, {"--rings", "0x4000", "0x4000"});
    const zqtest::ProgramResult run =
        zqtest::RunProgram({JTX_PUMP, "--window", "--echo", "--bytes", "300000", "--payload", "1000"});
    EXPECT_EQ(run.iExit, 0) << run.sOutput;
    EXPECT_NE(run.sOutput.find("bytes=300000"), std::string::npos) << run.sOutput;
    EXPECT_NE(m_Sim->Control("state").find("name=jtx_pump"), std::string::npos);
    EXPECT_EQ(m_Sim->Control("ioctl-counts"), "ok");
}

// The controller lays its receive queue up to 0x20100, past the 0x20000
// bytes the window maps: the connect ends with 243 before the queues are
// touched.
TEST_F(Window, QueuesBeyondTheMappedWindowEndTheConnect)
{
    Start(kAst2600, {"--rings", "0x10000", "0x10000"});
    ASSERT_EQ(m_Jtx.Detect(), 1);
    char* msg = nullptr;
    EXPECT_FALSE(m_Jtx.Connect("flobmxs5", &msg));
    EXPECT_EQ(m_Jtx.GetLastErrorCode(), 243);
    EXPECT_STREQ(m_Jtx.GetLastErrorMessage(), "Error with JTX shared memory");
    // Initialised, then stopped before any connect word or packet.
    EXPECT_EQ(m_Sim->WordCodes(), ">2 <3 ");
}

}  // namespace
