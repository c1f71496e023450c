// Platform Network Inventory: navigation inside the image, texts and renderings.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "IpmiPni.h"

namespace {
// Puts network inventory images together from small parts and checks how PNI finds its way through
// them and prints them. The builders return the bytes of one area each, and Cat joins them in the
// order of the walk: header, then each module followed by its ports, each port followed by its
// functions. PniImage holds the result in a heap block of its exact size and casts it to PNI,
// whose methods are given the size or the end address, so ASan reports a read past the image. The
// renderings print to a stream and return no text; Captured, Report and BoundedRenderings collect
// it for comparison. The later tests place separators and line ends in texts, and zeros in length
// bytes.
typedef std::vector<unsigned char> Bytes;

// Copies without a terminating zero and without checking the room: b must already be large enough
// and zeroed behind the text.
void PniText(Bytes& b, size_t at, const char* s) { memcpy(b.data() + at, s, strlen(s)); }

// The 26 header bytes. The low half of byte 17 selects the layout, 0Ah for 1.0 and 0Bh for 1.1.
// Byte 11 only claims a number of modules, which lets tests claim more than they add.
Bytes Head(unsigned char layout, unsigned char modules)
{
    Bytes b(26, 0);
    b[0] = 1;
    b[1] = 1;
    b[11] = modules;
    b[16] = 0xC0;
    b[17] = layout;
    b[18] = 0x10;  // recordLength, not enforced
    return b;
}

Bytes Module(const char* name, const char* fw, unsigned char ports, unsigned char tech = 3, unsigned char type = 1)
{
    Bytes b(56, 0);
    b[0] = 0x41;
    // Modules and ports store their length in bytes, while port functions store it in units of 4
    // bytes.
    b[1] = 56;
    b[2] = ports;
    b[22] = tech;
    b[23] = type;
    // The codes in bytes 22 and 23 are written first, so a name of 20 or 21 characters replaces
    // them. The firmware text comes last and overwrites what a still longer name left from byte 24
    // on.
    PniText(b, 3, name);  // a layout 1.0 name runs over the two codes
    PniText(b, 24, fw);
    return b;
}

// Four bytes: a first byte of 40h, the length in bytes, the number of functions and the
// wake-on-LAN code.
Bytes Port(unsigned char wol, unsigned char functions) { return {0x40, 4, functions, wol}; }

// Layout 1.1 function: a 34-byte common part, then the detail.
Bytes Function11(unsigned char tech, const Bytes& detail, unsigned char speedLo = 0x0A, unsigned char speedHi = 0x40)
{
    Bytes b(34, 0);
    b[0] = 0x40;
    b[2] = 34;
    // The top two bits of the two speed bytes are the unit and the other 14 the value: 400Ah is
    // unit 1 with 10, that is 10 Gb/s.
    b[3] = 7;
    PniText(b, 4, "PXE");
    b[14] = tech;
    b[15] = speedLo;
    b[16] = speedHi;
    b[17] = 0xFF;
    b[18] = 0x0F;
    b[19] = 50;
    b[20] = 100;
    b[21] = 1;
    b[22] = 0x86;
    b[23] = 0x80;
    b[30] = 0x11;
    b.insert(b.end(), detail.begin(), detail.end());
    while (b.size() % 4)
        b.push_back(0);
    // The fill before makes the division exact: 34 + 345 bytes of a NIC function grow to 380,
    // stored as 95. The byte limits a function to 1020 bytes.
    b[1] = static_cast<unsigned char>(b.size() / 4);
    return b;
}

// A layout 1.0 function has a common part of 39 bytes, in which technology and speed are texts
// instead of codes. The length is again stored in units of 4 bytes.
Bytes Function10(const char* tech, const Bytes& detail)
{
    Bytes b(39, 0);
    b[0] = 0x40;
    b[2] = 39;
    PniText(b, 4, "iSCSIBoot");
    PniText(b, 14, tech);
    PniText(b, 24, "10 Gb/s");
    b.insert(b.end(), detail.begin(), detail.end());
    while (b.size() % 4)
        b.push_back(0);
    b[1] = static_cast<unsigned char>(b.size() / 4);
    return b;
}

Bytes Nic(unsigned char mac0, unsigned char counts)
{
    Bytes d(345, 0);
    for (int i = 0; i < 6; ++i)
        d[i] = static_cast<unsigned char>(mac0 + i);
    PniText(d, 12, "PXE 2.1");
    // The low half counts IPv4 addresses and the high half IPv6 addresses: 21h is one IPv4 and two
    // IPv6 addresses. The addresses below are always written, so the counts alone decide what is
    // shown.
    d[44] = counts;
    d[45] = 192, d[46] = 168, d[47] = 0, d[48] = 1;
    d[49] = 0xFE, d[50] = 0x80;
    // The second IPv6 address lies 16 bytes after the first.
    d[65] = 0x20, d[66] = 0x01;
    return d;
}

Bytes Cat(std::vector<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Layout 1.1: module 0 with two ports (two NICs, then one FC), module 1 without ports.
Bytes Image11(unsigned char layout = 0x8B)
{
    // The offsets the tests rely on: module 0 at byte 26, its port 0 at 82 with functions at 86
    // and 466, port 1 at 846 with its function at 850, and module 1 at 982. The image ends at
    // 1038.
    Bytes fc(96, 0);
    PniText(fc, 0, "2000001B32A0B0C0");
    PniText(fc, 16, "2100001B32A0B0C0");
    PniText(fc, 64, "FC 3.0");
    return Cat({Head(layout, 2), Module("DualPort", "FW 1.2.3", 2), Port(2, 2), Function11(0, Nic(0x10, 0x21)),
                Function11(0, Nic(0x20, 0x01)), Port(0, 1), Function11(1, fc, 0xE8, 0x03),
                Module("Spare", "0", 0, 0xFF, 0xFF)});
}

Bytes Image10()
{
    Bytes iscsi(299, 0);
    // Layout 1.0 with one module, one port and one iSCSI function, which begins at byte 86 and is
    // the last area. The adapter name uses all 21 characters that this layout allows.
    PniText(iscsi, 12, "iqn.2026-01.test:host");
    PniText(iscsi, 267, "iSCSI 1.0");
    return Cat({Head(0x0A, 1), Module("Layout10 adapter name", "2.0", 1), Port(1, 1), Function10("iSCSI", iscsi)});
}

// Owns the bytes that pni() and top() point into, so neither pointer may be used after the object
// is gone. top() is the address just past the last byte. An empty image still gets one allocated
// byte.
struct PniImage {
    explicit PniImage(const Bytes& b) : p(new unsigned char[b.size() ? b.size() : 1]), size(b.size())
    {
        if (!b.empty())
            memcpy(p.get(), b.data(), b.size());
    }
    PNI* pni() { return reinterpret_cast<PNI*>(p.get()); }
    void* top() { return p.get() + size; }
    std::unique_ptr<unsigned char[]> p;
    size_t size;
};

// What f writes to stream (stdout or stderr).
template <typename F>
std::string Captured(FILE* stream, F f)
{
    const int fd = fileno(stream);
    // Sends out what was buffered before; otherwise it would end up in the captured text.
    fflush(stream);
    FILE* tmp = tmpfile();
    int saved = dup(fd);
    dup2(fileno(tmp), fd);
    f();
    // Must come before the descriptor is put back, or the end of f's output would go to the real
    // stream.
    fflush(stream);
    dup2(saved, fd);
    close(saved);
    // Descriptor fd and the temporary file share one position, which stands at the end after the
    // writing.
    rewind(tmp);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), tmp)) > 0)
        out.append(buf, n);
    fclose(tmp);
    return out;
}

template <typename F>
std::string Stdout(F f)
{
    return Captured(stdout, f);
}

// SCD takes the stream as an argument, so no redirection is needed.
std::string Report(PniImage& img)
{
    FILE* tmp = tmpfile();
    img.pni()->SCD(tmp, static_cast<unsigned short>(img.size));
    rewind(tmp);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), tmp)) > 0)
        out.append(buf, n);
    fclose(tmp);
    return out;
}
}  // namespace

TEST(PniNavigation, WalksModulesPortsAndFunctions)
{
    PniImage img(Image11());
    PNI* pni = img.pni();
    unsigned short size = static_cast<unsigned short>(img.size);
    unsigned char v = pni->Version();
    // The layout byte is 8Bh; only its low half, 11, is the version.
    EXPECT_EQ(11, v);
    PNI_MODULE_AREA* m0 = pni->pPniModuleArea(0, size);
    ASSERT_EQ(img.p.get() + 26, reinterpret_cast<unsigned char*>(m0));
    EXPECT_EQ(2, m0->NumberOfPorts());
    PNI_PORT_AREA* p0 = m0->pPniPortArea(0, v, img.top());
    PNI_PORT_AREA* p1 = m0->pPniPortArea(1, v, img.top());
    ASSERT_NE(nullptr, p1);
    // The function index equal to the count is where the next port begins.
    EXPECT_EQ(reinterpret_cast<void*>(p1), p0->pPniPortFunction(2, v, img.top()));
    // One past the position behind the last function there is nothing to locate.
    EXPECT_EQ(nullptr, p0->pPniPortFunction(3, v, img.top()));
    // Module 1 is found by stepping over both ports of module 0 and their three functions, so a
    // wrong length in one of them would fail here.
    PNI_MODULE_AREA* m1 = pni->pPniModuleArea(1, size);
    ASSERT_NE(nullptr, m1);
    EXPECT_STREQ("Spare", m1->sModuleName(v));
    EXPECT_STREQ("Unknown", m1->sModuleType(v));
    // As with functions, the index equal to the count gives the place behind the last module,
    // which in this image is its end.
    EXPECT_EQ(reinterpret_cast<void*>(img.top()), pni->pPniModuleArea(2, size));
    EXPECT_EQ(nullptr, pni->pPniModuleArea(3, size));

    PNI_PORTFN_COMMON* nic = p0->pPniPortFunction(0, v, img.top());
    // The caller chooses the type of the detail: it has to fit the technology code, here 0 for a
    // NIC.
    auto* d = static_cast<PNI_PORTFN_NIC*>(nic->pFunctionDetail(v, img.top()));
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("192.168.0.1", d->sIPv4Address(0));
    // The count in the detail is one IPv4 and two IPv6 addresses; an index beyond it gives an
    // empty text.
    EXPECT_STREQ("", d->sIPv4Address(1));
    EXPECT_STREQ("FE80:0000:0000:0000:0000:0000:0000:0000", d->sIPv6Address(0));
    EXPECT_STREQ("2001:0000:0000:0000:0000:0000:0000:0000", d->sIPv6Address(1));
    EXPECT_STREQ("", d->sIPv6Address(2));
}

TEST(PniNavigation, ShortAndBrokenImages)
{
    Bytes full = Image11();
    PniImage i25(Bytes(full.begin(), full.begin() + 25));
    // One byte less than the header.
    EXPECT_EQ(nullptr, i25.pni()->pPniModuleArea(0, 25));
    PniImage i26(Head(0x0B, 1));
    // The header is whole and claims one module, but no byte of it follows.
    EXPECT_EQ(nullptr, i26.pni()->pPniModuleArea(0, 26));

    // A function of totalRecordLen 0 comes back for every later index of its port.
    Bytes zero = full;
    // Byte 87, the length byte of the first function.
    zero[26 + 56 + 4 + 1] = 0;
    PniImage iz(zero);
    PNI_PORT_AREA* p0 =
        iz.pni()->pPniModuleArea(0, static_cast<unsigned short>(iz.size))->pPniPortArea(0, 11, iz.top());
    ASSERT_NE(nullptr, p0);
    EXPECT_EQ(p0->pPniPortFunction(0, 11, iz.top()), p0->pPniPortFunction(1, 11, iz.top()));

    // A module count above the modules present: the missing ones are not located.
    Bytes more = full;
    // With a count of 5, index 2 asks for a module itself and not for the place behind the last
    // one, so the end of the image is no longer a valid answer.
    more[11] = 5;
    PniImage im(more);
    EXPECT_NE(nullptr, im.pni()->pPniModuleArea(1, static_cast<unsigned short>(im.size)));
    EXPECT_EQ(nullptr, im.pni()->pPniModuleArea(2, static_cast<unsigned short>(im.size)));
}

// Every cut of both layouts renders in all four forms without reading past the image.
TEST(PniNavigation, EveryCutRendersInsideTheImage)
{
    for (const Bytes& full : {Image11(), Image10()}) {
        for (size_t n = 0; n <= full.size(); ++n) {
            PniImage img(Bytes(full.begin(), full.begin() + n));
            unsigned short size = static_cast<unsigned short>(n);
            // The text of a longer cut is not compared; these runs count on ASan to report a read
            // past the block. Below the 26 header bytes nothing at all may be printed.
            std::string out = Stdout([&] {
                img.pni()->Dump(size);
                img.pni()->DumpTable(size);
                img.pni()->DumpCsv(size);
            });
            std::string rep = Report(img);
            if (n < 26) {
                EXPECT_EQ("", out + rep) << n;
            }
        }
    }
}

// Goes through the text methods with known, unknown and undefined codes. The version is an
// argument, so one block of bytes can be read as different layouts, and 9 serves as a layout the
// methods do not know.
TEST(PniTexts, LayoutsAndValues)
{
    struct Case {
        unsigned char lo, hi;
        const char* speed;
    } speeds[] = {{0x64, 0x40, "100 Gb/s"},
                  {0x0A, 0x80, "100 Gb/s"},
                  {0xFF, 0x3F, "NotDefined"},
                  {0xE8, 0x03, "1000 Mb/s"},
                  {0x01, 0xC0, "NotDefined"}};
    // The unit in the top two bits is 0 for Mb/s, 1 for Gb/s and 2 for tens of Gb/s: 800Ah is 10 *
    // 10 = 100 Gb/s, 03E8h is 1000 Mb/s. A value with all 14 bits set, or unit 3, is not defined.
    for (const Case& c : speeds) {
        Bytes f = Function11(0, {}, c.lo, c.hi);
        PniImage img(f);
        auto* fn = reinterpret_cast<PNI_PORTFN_COMMON*>(img.p.get());
        EXPECT_STREQ(c.speed, fn->sSpeed(11)) << c.speed;
        EXPECT_STREQ("0x0FFF", fn->sVlanId(11));
        EXPECT_STREQ("?", fn->sSpeed(9));
        EXPECT_STREQ("?", fn->sTechnologyType(9));
        EXPECT_STREQ("NotDefined", fn->sVlanId(9));
    }
    Bytes f = Function11(9, {});
    f[17] = 0, f[18] = 0;
    PniImage img(f);
    auto* fn = reinterpret_cast<PNI_PORTFN_COMMON*>(img.p.get());
    // A code without a name is shown as its hex value.
    EXPECT_STREQ("09h", fn->sTechnologyType(11));
    EXPECT_STREQ("Disabled/Native", fn->sVlanId(11));

    // Layout selection by the low nibble of byte 17; end-of-list bit ignored.
    for (unsigned char layout : {0x0B, 0x8B})
        EXPECT_EQ(11, PniImage(Head(layout, 0)).pni()->Version());
    PniImage m(Module("A module name longer than 21", "fw", 0));
    auto* mod = reinterpret_cast<PNI_MODULE_AREA*>(m.p.get());
    EXPECT_STREQ("A module name longer", std::string(mod->sModuleName(10)).substr(0, 20).c_str());
    // The name area is full and has no ending zero in the image, so the method has to stop after
    // 21 characters by itself.
    EXPECT_EQ(21u, strlen(mod->sModuleName(10)));
    EXPECT_STREQ("-", mod->sModuleType(10));
    EXPECT_STREQ("72h", mod->sModuleTechnologyType(11));  // in 1.1 byte 22 is a code, here the 'r' of the name
    EXPECT_STREQ("?", mod->sModuleName(9));

    unsigned char guid[8] = {1, 2, 3, 4, 5, 6, 7, 0xAB};
    EXPECT_STREQ("01 02 03 04 05 06 07 AB", PNI::sGUID(guid));
    unsigned char wol[4] = {0x40, 4, 0, 7};
    EXPECT_STREQ("07h", reinterpret_cast<PNI_PORT_AREA*>(wol)->sWoLBehaviour());
}

TEST(PniRender, ReportKeysByLayout)
{
    // The keys hold the port number inside the name and the module number after the point. The
    // device bytes 86h 80h become the low half of 0x00008086, as the half above them is 0 in the
    // test data.
    PniImage i11(Image11(0x0B));
    std::string r = Report(i11);
    EXPECT_NE(std::string::npos, r.find("  PNIModuleName.0=\"DualPort\"\n"
                                        "  PNIModuleTechnologyType.0=Eth\n"
                                        "  PNIModuleType.0=Mezzanine\n"
                                        "  PNIModuleFirmwareVersion.0=\"FW 1.2.3\"\n"
                                        "  PNIPort0NICPCIVendorDeviceID.0=0x00008086\n"
                                        "  PNIPort0NICPCISegBusDevFct.0=0x00000000\n"
                                        "  PNIPort0NICPCISubVendorDeviceID.0=0x00000011\n"
                                        "  PNIPort0NICMAC.0=10:11:12:13:14:15\n"))
        << r;
    // Two NICs on port 0 of module 0 write the MAC key twice.
    EXPECT_NE(std::string::npos, r.find("  PNIPort0NICMAC.0=20:21:22:23:24:25\n")) << r;
    // Port 1 belongs to the same module, so the number after the point stays 0.
    EXPECT_NE(std::string::npos, r.find("  PNIPort1FCWWNN.0=\"2000001B32A0B0C0\"\n")) << r;

    // With 12 in the low half of the layout byte the function keys still appear, but the module
    // type key does not.
    PniImage i12(Image11(0x0C));
    r = Report(i12);
    EXPECT_EQ(std::string::npos, r.find("PNIModuleType"));
    EXPECT_NE(std::string::npos, r.find("PCIVendorDeviceID"));

    PniImage i10(Image10());
    r = Report(i10);
    // The whole report is compared, which also shows that layout 1.0 writes no technology or type
    // key. The MAC is all zeros because Image10 leaves those bytes unset.
    EXPECT_EQ("  PNIModuleName.0=\"Layout10 adapter name\"\n"
              "  PNIModuleFirmwareVersion.0=\"2.0\"\n"
              "  PNIPort0iSCSIMAC.0=00:00:00:00:00:00\n"
              "  PNIPort0iSCSIOprom.0=\"iSCSI 1.0\"\n\n",
              r);

    // A detail that does not fit ends the keys of its port.
    Bytes cut = Image11(0x0B);
    // Keeps the common part of the first function and 100 of the 345 detail bytes. The PCI keys
    // come from the common part and stay; the MAC key is left out although its six bytes are
    // there, because the detail as a whole does not fit.
    cut.resize(26 + 56 + 4 + 34 + 100);
    PniImage ic(cut);
    r = Report(ic);
    EXPECT_NE(std::string::npos, r.find("PNIPort0NICPCIVendorDeviceID.0"));
    EXPECT_EQ(std::string::npos, r.find("NICMAC"));
}

TEST(PniRender, TableAndCsv)
{
    PniImage img(Image11());
    unsigned short size = static_cast<unsigned short>(img.size);
    // Only rulers and heading lines are held to 136 characters; the rows of data are not measured.
    // The table has to end with a line end, because the step to end + 1 counts on finding one.
    std::string t = Stdout([&] { img.pni()->DumpTable(size); });
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        std::string line = t.substr(start, end - start);
        if (line.find("---") != std::string::npos || line.find("MODULE") != std::string::npos ||
            line.find("ModuleName") != std::string::npos) {
            EXPECT_LE(line.size(), 136u) << line;
        }
        start = end + 1;
    }
    EXPECT_NE(std::string::npos, t.find("  |1|DualPort            |FW 1.2.3       |Eth    |Mezzanine|1|  2|1|NIC      |"
                                        "bootOptionId         = 0x07\n"))
        << t;
    // The second port starts with the empty module cells, after a port ruler.
    EXPECT_NE(std::string::npos, t.find("  | |                    |               |       |         -----")) << t;
    EXPECT_NE(std::string::npos,
              t.find("  | |                    |               |       |         |1|  0|1|FC       |"))
        << t;
    // A module without ports has a row that ends after its type cell. Its codes FFh are shown as
    // Unknown.
    EXPECT_NE(std::string::npos, t.find("|1|Spare               |0              |Unknown|Unknown  |\n")) << t;

    std::string c = Stdout([&] { img.pni()->DumpCsv(size); });
    // The first row of a module also carries its first port, first function and first value. The
    // values that follow leave the nine columns before them empty. A value with double quotes is
    // put in quotes and its own are doubled.
    EXPECT_EQ(0u, c.find("E,ModuleName,FirmwareVersion,Technol,Type,E,WoL,E,TechnType,PhysicalFunctionSpecifics\n"
                         "1,DualPort,FW 1.2.3,Eth,Mezzanine,1,2,1,NIC,bootOptionId=0x07\n"
                         ",,,,,,,,,\"bootOptionName=\"\"PXE\"\"\"\n"
                         ",,,,,,,,,\"speed=\"\"10 Gb/s\"\"\"\n"
                         ",,,,,,,,,vlanId=0x0FFF\n"
                         ",,,,,,,,,bandwidth=50 %\n"))
        << c;
    // The second function of the same port: the seven module and port columns are empty, the
    // function's own columns are filled again.
    EXPECT_NE(std::string::npos, c.find(",,,,,,,1,NIC,bootOptionId=0x07\n")) << c;
    EXPECT_NE(std::string::npos, c.find(",,,,,,,,,ipv6Address[1]=2001:")) << c;

    std::string tree = Stdout([&] { img.pni()->Dump(size); });
    // Head leaves the stored checksum at 0; the tree prints it with a second value in parentheses
    // and still goes on to the modules.
    EXPECT_NE(std::string::npos, tree.find("      recordChecksum      = 0x00 (0x")) << tree;
    EXPECT_NE(std::string::npos, tree.find("        PNI_PORTFN_NIC:\n          mfgMACAddr     = 10:11:12:13:14:15\n"))
        << tree;
    EXPECT_NE(std::string::npos, tree.find("          ipv4Address[0] = 192.168.0.1\n")) << tree;
}

// The CSV rows as Python's csv module reads them.
nlohmann::json CsvRows(const std::string& csv)
{
    char path[] = "/tmp/pnicsvXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return nullptr;
    // Only the unique name is needed; the file is opened again for writing below.
    close(fd);
    // The stream is a temporary object that is destroyed at the end of this statement, so the file
    // is complete before Python opens it. Binary mode and newline="" keep the line ends inside
    // fields as they are.
    std::ofstream(path, std::ios::binary) << csv;
    const std::string command = std::string("python3 -c 'import csv, json, sys; "
                                            "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\")))))' ") +
                                path;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    unlink(path);
    // Output that is not JSON gives a discarded value instead of an exception, and a missing
    // temporary file gives null. The caller's is_array check catches both.
    return nlohmann::json::parse(out, nullptr, false);
}

// Texts of the image with commas, double quotes and line ends stay inside
// their fields: every row of a kind has its number of fields, and every
// module, port and text of the image reads back whole.
TEST(PniRender, CsvFieldsHoldCommasQuotesAndLineEnds)
{
    Bytes nic = Nic(0x10, 0x01);
    // Clears the 32 bytes of the version text and stops before byte 44, which holds the address
    // counts.
    memset(nic.data() + 12, 0, 32);
    PniText(nic, 12, "PXE \"2\",1\nend");
    Bytes boot = Function11(0, nic);
    // Ten bytes of option name, up to the technology code in byte 14.
    memset(boot.data() + 4, 0, 10);
    PniText(boot, 4, "PXE,\"a\"");
    Bytes iscsi(299, 0);
    PniText(iscsi, 12, "iqn,\"x\"\r\ny");
    PniText(iscsi, 267, "iSCSI,1");
    // What must come back from the CSV: the module names in order, the number of ports, and some
    // texts that may stand in any column.
    struct Case {
        Bytes image;
        std::vector<std::string> modules;
        size_t ports;
        std::vector<std::string> fields;
    } cases[] = {
        {Cat({Head(0x8B, 3), Module("1,Eth,Quad", "FW \"1\",2\r\nX", 2), Port(2, 1), boot, Port(0, 0),
              Module("\"Quoted", "2.0", 1), Port(1, 1), Function11(0, Nic(0x20, 0x01)), Module("Spare\nTwo", "0", 0)}),
         {"1,Eth,Quad", "\"Quoted", "Spare\nTwo"},
         3,
         {"FW \"1\",2\r\nX", "bootOptionName=\"PXE,\"a\"\"", "opromVersion=\"PXE \"2\",1\nend\""}},
        {Cat({Head(0x0A, 1), Module("Layout10, \"one\"", "2.0", 1), Port(1, 1), Function10("iSCSI", iscsi)}),
         {"Layout10, \"one\""},
         1,
         {"iSCSIInitiator=\"iqn,\"x\"\r\ny\"", "opromVersion=\"iSCSI,1\""}},
    };
    for (const Case& c : cases) {
        PniImage img(c.image);
        const std::string csv = Stdout([&] { img.pni()->DumpCsv(static_cast<unsigned short>(img.size)); });
        const nlohmann::json rows = CsvRows(csv);
        ASSERT_TRUE(rows.is_array()) << csv;
        ASSERT_FALSE(rows.empty()) << csv;
        EXPECT_EQ(rows[0].size(), 10u) << csv;
        std::vector<std::string> modules, all;
        size_t ports = 0;
        // Starts behind the heading row. Blank lines come back from the csv module as empty rows
        // and are skipped.
        for (size_t i = 1; i < rows.size(); ++i) {
            const nlohmann::json& row = rows[i];
            if (row.empty())
                continue;
            for (const auto& f : row)
                all.push_back(f.get<std::string>());
            // Column 0 is filled only in the first row of a module and column 5 only in the first
            // row of a port, so counting these rows counts modules and ports. A line end that
            // broke out of its field would add rows or change their length.
            const bool module = !row[0].get<std::string>().empty();
            const bool port = row.size() > 5 && !row[5].get<std::string>().empty();
            // A function row has 10 fields; a port without functions 8; a module without ports 6.
            if (row.size() == 6)
                EXPECT_TRUE(module) << csv;
            else if (row.size() == 8)
                EXPECT_TRUE(port && row[7].get<std::string>().empty()) << csv;
            else
                EXPECT_EQ(row.size(), 10u) << csv;
            if (module)
                modules.push_back(row[1].get<std::string>());
            ports += port ? 1 : 0;
        }
        EXPECT_EQ(modules, c.modules) << csv;
        EXPECT_EQ(ports, c.ports) << csv;
        for (const std::string& f : c.fields)
            EXPECT_NE(std::find(all.begin(), all.end(), f), all.end()) << f << "\n" << csv;
    }
}

// All four renderings of an image: tree, table, CSV, then the report keys.
std::string Renderings(PniImage& img)
{
    const unsigned short size = static_cast<unsigned short>(img.size);
    // Takes only standard output; the note that DumpCsv writes to standard error is not part of
    // the result.
    return Stdout([&] {
               img.pni()->Dump(size);
               img.pni()->DumpTable(size);
               img.pni()->DumpCsv(size);
           }) +
           Report(img);
}

// Renderings() in a child process, read up to `limit` bytes: a rendering that
// runs away is cut there instead of filling the disk.
std::string BoundedRenderings(PniImage& img, size_t limit)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // The child inherits a copy of the stdout buffer; text still in it would be written a second
    // time, into the pipe.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        const unsigned short size = static_cast<unsigned short>(img.size);
        img.pni()->Dump(size);
        img.pni()->DumpTable(size);
        img.pni()->DumpCsv(size);
        fflush(stdout);
        // The report also goes to stdout here, so that it passes through the same pipe and counts
        // towards the limit.
        img.pni()->SCD(stdout, size);
        fflush(stdout);
        // Leaves without exit handlers or a second flush, which belong to the parent's test run.
        _exit(0);
    }
    // While the parent held the writing end open, read would never report the end of the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The limit is checked before each read, so the result may exceed it by less than one buffer
    // of 4096 bytes.
    while (out.size() < limit && (n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    // A child that still has output would otherwise keep running, so it is stopped before waitpid
    // waits for it.
    if (out.size() >= limit)
        kill(pid, SIGKILL);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

size_t Occurrences(const std::string& s, const std::string& what)
{
    size_t n = 0;
    // Searching on from at + 1 also counts overlapping matches.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// An area of length 0 cannot be stepped over: the walk shows it and what came
// before it, ends there and says so once in each rendering (the report as a
// comment line).
TEST(PniRender, AreaOfLengthZeroEndsTheWalk)
{
    // 88 bytes from a controller: 149 modules of 248 ports of 248 functions, all at byte 26.
    const char* const kHex =
        "040000000000007f680401957a957a46414e2f070100002001060000f80132001020b4b4b4b4b4b4b4b4b4"
        "b4b4b4b4fff8f00204060202000000c846414e2f070100002001060000f8013200102030884d496e7680010008";
    Bytes controller;
    // Takes two hex digits at a time, each pair giving one byte.
    for (const char* h = kHex; h[0] && h[1]; h += 2)
        controller.push_back(static_cast<unsigned char>(std::stoi(std::string(h, 2), nullptr, 16)));
    ASSERT_EQ(88u, controller.size());
    PniImage ic(controller);
    // At most about 1 MiB is read; the checks below then expect the real output to stay under 4096
    // bytes.
    std::string out = BoundedRenderings(ic, 1 << 20);
    EXPECT_LT(out.size(), 4096u) << out.substr(0, 4096);
    EXPECT_LT(Occurrences(out, "\n"), 80u);
    // Tree, table and report; the CSV's note goes to standard error.
    EXPECT_EQ(3u, Occurrences(out, "PNI data malformed: module 0 (byte 26) has length 0, the inventory behind it is "
                                   "not shown\n"))
        << out.substr(0, 4096);
    EXPECT_EQ(1u, Occurrences(out, "    PNI_MODULE_AREA:\n")) << out.substr(0, 4096);
    EXPECT_EQ(0u, Occurrences(out, "PNI_PORT_AREA:")) << out.substr(0, 4096);
    EXPECT_NE(std::string::npos, out.find("  PNIModuleName.0=\"")) << out;
    EXPECT_NE(std::string::npos, out.find("\n  ; PNI data malformed: module 0 ")) << "a comment in the report";

    // Lengths made 0 at each level of the sound layout 1.1 image; what lies
    // before the area and the area itself are shown, nothing behind it.
    const size_t port0 = 26 + 56, fn0 = port0 + 4, fn1 = fn0 + Function11(0, Nic(0, 0)).size();
    struct Case {
        size_t at;  // the length byte set to 0
        const char* note;
        size_t modules, ports, functions;
    } cases[] = {
        {26 + 1, "module 0 (byte 26)", 1, 0, 0},
        {port0 + 1, "port 0 of module 0 (byte 82)", 1, 1, 0},
        {fn0 + 1, "port function 0 of port 0 of module 0 (byte 86)", 1, 1, 1},
        {fn1 + 1, "port function 1 of port 0 of module 0 (byte 466)", 1, 1, 2},
    };
    for (const Case& c : cases) {
        // A fresh image each time, so only one length is 0.
        Bytes b = Image11();
        b[c.at] = 0;
        PniImage img(b);
        out = Renderings(img);
        const std::string note =
            std::string("PNI data malformed: ") + c.note + " has length 0, the inventory behind it is not shown\n";
        EXPECT_EQ(3u, Occurrences(out, note)) << c.note << "\n" << out;
        EXPECT_EQ(c.modules, Occurrences(out, "    PNI_MODULE_AREA:\n")) << c.note;
        EXPECT_EQ(c.ports, Occurrences(out, "      PNI_PORT_AREA:\n")) << c.note;
        EXPECT_EQ(c.functions, Occurrences(out, "        PNI_PORTFN_COMMON:\n")) << c.note;
        // The table and the tree put spaces around the equals sign, so this text counts only rows
        // of the CSV.
        EXPECT_EQ(c.functions, Occurrences(out, ",bootOptionId=0x07\n")) << c.note << " (CSV)";
        EXPECT_EQ(std::string::npos, out.find("Spare")) << c.note << ": module 1 lies behind the area";
    }

    // The sound images carry no note.
    for (const Bytes& b : {Image11(), Image11(0x0B), Image10()}) {
        PniImage img(b);
        EXPECT_EQ(std::string::npos, Renderings(img).find("malformed"));
    }
}

// 89 bytes: 255 modules, each of 255 ports of 255 port functions, all of
// length 0 at the same place: one module is shown, then the note.
TEST(PniRender, ZeroLengthAreasAreWalkedOnce)
{
    // With the 26 header bytes this makes 89. Because a length of 0 does not move on, the same
    // bytes serve as module, port and function: byte 1 is the length of each and byte 2 the count.
    Bytes area(63, 0);
    area[0] = 0x40;
    area[1] = 0;    // module, port and function lengths
    area[2] = 255;  // port and function counts
    PniImage img(Cat({Head(0x0A, 255), area}));
    ASSERT_EQ(89u, img.size);
    const std::string note =
        "PNI data malformed: module 0 (byte 26) has length 0, the inventory behind it is not shown\n";
    // A walk that went on would come to 255 * 255 * 255 = 16581375 functions, so the output is
    // read through the bounded child.
    const std::string out = BoundedRenderings(img, 1 << 20);
    EXPECT_NE(std::string::npos, out.find("E,ModuleName,FirmwareVersion,Technol,Type,E,WoL,E,TechnType,"
                                          "PhysicalFunctionSpecifics\n1,,,-,-,\n\n"))
        << out.substr(0, 4096);
    EXPECT_NE(std::string::npos,
              out.find("  PNIModuleName.0=\"\"\n  PNIModuleFirmwareVersion.0=\"\"\n\n  ; " + note + "\n"))
        << out.substr(0, 4096);
    EXPECT_EQ(3u, Occurrences(out, note));
    EXPECT_LT(out.size(), 4096u);
}

template <typename F>
std::string Stderr(F f)
{
    return Captured(stderr, f);
}

// An area of length 0 that is the last of the image leaves nothing out: the
// note says only that its length is 0. The CSV stays CSV: only rows of fields
// on standard output, the note on standard error.
TEST(PniRender, ZeroLengthLastAreaAndCsvNote)
{
    // 26 + 56 + 4 + 2 * 380 + 4 + 132 = 982, the start of the last module.
    const size_t module1 = 26 + 56 + 4 + 2 * Function11(0, Nic(0, 0)).size() + 4 + Function11(1, Bytes(96, 0)).size();
    struct Case {
        Bytes image;
        size_t at;  // the length byte set to 0
        const char* note;
    } cases[] = {
        {Image11(), module1 + 1, "module 1 (byte 982) has length 0\n"},
        {Image10(), 26 + 56 + 4 + 1, "port function 0 of port 0 of module 0 (byte 86) has length 0\n"},
        {Image11(), 26 + 1, "module 0 (byte 26) has length 0, the inventory behind it is not shown\n"},
    };
    // Not const, because the length byte is set to 0 in the table entry itself.
    for (Case& c : cases) {
        c.image[c.at] = 0;
        PniImage img(c.image);
        const std::string note = std::string("PNI data malformed: ") + c.note;
        const std::string out = Renderings(img);
        EXPECT_EQ(3u, Occurrences(out, note)) << c.note << "\n" << out;
        // Together with the count before, this shows that no rendering writes a second note with
        // other words. The short notes end right after the 0, so the longer form would not match
        // them.
        EXPECT_EQ(3u, Occurrences(out, "PNI data malformed")) << c.note << "\n" << out;
        std::string csv;
        const std::string err =
            Stderr([&] { csv = Stdout([&] { img.pni()->DumpCsv(static_cast<unsigned short>(img.size)); }); });
        // The inner capture takes the rows from standard output, the outer one the note from
        // standard error, which must hold nothing else.
        EXPECT_EQ(note, err) << c.note;
        // Every line that is not blank must have a comma. The two short notes have none, so they
        // would fail here if they were printed among the rows.
        std::istringstream rows(csv);
        for (std::string row; std::getline(rows, row);)
            EXPECT_TRUE(row.empty() || row.find(',') != std::string::npos) << c.note << ": " << row;
    }
}
