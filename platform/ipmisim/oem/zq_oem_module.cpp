// ipmi_sim module: the maker's OEM commands and the standard commands ipmi_sim
// lacks, driven by files in the folder named in the loadlib options:
//   script.txt        "<netfn> <cmd> <request prefix|*> <cc> <delay ms> [hex bytes]" lines: a
//                     request whose data (behind the IANA number) starts with the prefix gets
//                     the answer; lines of one key answer in turn, the last one again and again
//   configspace.txt   "<value id> <object> <hex bytes>" (hex numbers); F5h/E3h enumerates these values
//   standard.txt      "guid <32 hex>", "poh <minutes per count> <count>", "acpi <system> <device>",
//                     "factors <sensor> <hex bytes>", "hysteresis <sensor> <positive> <negative>",
//                     "i2c <bus id> <address> <hex bytes>" (all hex)
//                     devices behind the extended master write-read (F5h/8Ch), two hex digits each:
//                     "xprom <port> <address> <hex bytes>"   a 24C02 (256 bytes, FFh where not given)
//                     "psu <port> <address> <generation>"    a power supply with its PMBus identification
//                                                            registers (generation 01: DDh/D8h, 02: E5h/E0h/D7h)
//                     "psuset <product id> <generation>"     power supplies where controllers of that
//                                                            product id (4 hex digits) look for them
//                     "pmbus <port> <address> <command> <hex bytes>"  the bytes a register read returns
//                                                            (block registers: length byte first)
//                     a power supply's firmware upload (DAh-DCh for generation 01, E2h-E4h for 02):
//                     mode register (a write: mode byte and PEC), blocks (byte count, bytes, PEC),
//                     each checked for byte count and PEC; the status word after the last block is
//                     0001h when every block was sound, 0008h otherwise; the uploaded bytes go to
//                     "psu-<port>-<address>.bin" in the folder, "psu-<port>-<address>.log" takes a
//                     line per refused write
//                     "psustatus <port> <address> <status>"  the status word instead (4 hex digits)
//                     "psunak <port> <address> <command>"    that command is not answered (NAK)
//                     "psustuck <port> <address>"            the mode register stays 0
//                     the maintenance families (hex):
//                     "cli <command> <answer>"  a command-line command and its answer text (both as hex
//                                               bytes); lines of one command answer in turn, the last again
//                     "cliendless <command>"    a command whose answer never ends (continuation never 0)
//                     "mem <address> <hex bytes>" controller memory from the address (8 hex digits), 32 bytes per answer
//                     "logd <hex bytes>"        the answer of every logging control request
//                     "fantest <state> <reads>" 03h/10h sets value 2405h to the state; it reads back
//                                               0 after that many reads
//                     "fanparam <index> <10 hex bytes>" fan control parameters (F5h/F1h, F0h)
//                     "css <22 hex bytes>"      a component status signal of the F5h/40h list
//                     "led <identify> <error>"  the LED states
//                     "picver <hex bytes>"      a record of the F5h/4Fh version list: entity, instance,
//                                               length L, L description bytes, status, 00h, registers 00h-02h
//                     Standard commands named in script.txt (Get Device ID, Cold Reset) are answered
//                     from the script alone, and so is the blade-chassis family (NetFn 30h, kBlade).
//   journal.txt       written: "<netfn> <cmd> <hex request data>" per request handled here
extern "C" {
#include <OpenIPMI/mcserv.h>
#include <OpenIPMI/msg.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "zq_oem_psu.h"

#ifndef ZQ_MAKER_IANA
#define ZQ_MAKER_IANA 32473
#endif

namespace {
typedef std::vector<unsigned char> Bytes;

struct Answer {
    unsigned char cc;
    int delayMs;
    Bytes data;
};

struct Script {
    std::vector<Answer> answers;
    size_t next = 0;
};

std::string g_sFolder;
std::map<std::tuple<int, int, std::string>, Script> g_script; // netfn, cmd, request prefix ("": any)
std::map<std::pair<unsigned, unsigned>, Bytes> g_configSpace;
std::map<std::string, std::vector<Bytes>> g_standard;
Bytes g_guid;

// Devices on the private buses: a 24C02 or PMBus registers (bytes returned after the command code).
struct I2cDevice {
    Bytes prom;
    std::map<unsigned char, Bytes> registers;
    ZqPsuUpload psu;  // a power supply's firmware upload
};
std::map<std::pair<unsigned, unsigned>, I2cDevice> g_xi2c;

Bytes Block(const std::string& text)
{
    Bytes b(text.size() + 1);
    b[0] = static_cast<unsigned char>(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        b[i + 1] = static_cast<unsigned char>(text[i]);
    return b;
}

void AddPowerSupply(unsigned port, unsigned address, unsigned generation)
{
    g_xi2c[{port, address}].psu.generation = generation;
    char serial[16];
    snprintf(serial, sizeof(serial), "PS%02X%02X-%u", port, address, generation);
    auto& r = g_xi2c[{port, address}].registers;
    r[0x99] = Block("PSUMAKER");
    r[0x9A] = Block(generation >= 2 ? "PS-2200W-G2 " : "PS-1600W");
    r[0x9B] = Block("A2");
    r[0x9C] = Block("Hall 3");
    r[0x9D] = Block("261117");
    r[0x9E] = Block(serial);
    r[0xAD] = Block("PMC-17");
    r[0xAE] = Block("B1");
    if (generation >= 2) {
        r[0xE5] = {0x03, 0x04, 0x01, 0x02};
        r[0xE0] = {0x21, 0x00};
        r[0xD7] = Block("2.1.4");
    } else {
        r[0xDD] = {0x03, 0x03, 0x02, 0x01};
        r[0xD8] = {0x12, 0x00};
    }
}
unsigned g_acpiSystem = 0, g_acpiDevice = 0;

// The maintenance families.
struct CliCommand {
    std::vector<std::string> answers;
    size_t next = 0;
    bool bEndless = false;
};
std::map<std::string, CliCommand> g_cli;
std::vector<Bytes> g_cliPieces;  // the pieces of the answer being fetched
size_t g_cliNext = 0;
bool g_cliEndless = false;
std::map<unsigned long, unsigned char> g_memory;
Bytes g_logging;
unsigned char g_fanTestState = 1;
int g_fanTestReads = 0;
int g_fanTestLeft = -1;  // reads of 2405h until the test ends; -1: none running
std::map<unsigned, Bytes> g_fanParameters;
std::vector<Bytes> g_signals;
unsigned char g_leds[2] = {0, 0};
std::vector<Bytes> g_picVersions;

std::string Text(const Bytes& b, size_t from = 0)
{
    std::string s;
    for (size_t i = from; i < b.size() && b[i] != 0; ++i)
        s += static_cast<char>(b[i]);
    return s;
}

Bytes HexBytes(std::istringstream& in)
{
    Bytes b;
    std::string s;
    while (in >> s) {
        for (size_t i = 0; i + 1 < s.size(); i += 2)
            b.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
    }
    return b;
}

void Load()
{
    std::ifstream script(g_sFolder + "/script.txt");
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string netfn, cmd, sub, cc, delay;
        if (!(in >> netfn >> cmd >> sub >> cc >> delay) || netfn[0] == '#')
            continue;
        Answer a{static_cast<unsigned char>(std::stoul(cc, nullptr, 16)), std::stoi(delay), HexBytes(in)};
        std::string prefix = sub == "*" ? std::string() : sub;
        for (char& ch : prefix)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        g_script[{std::stoi(netfn, nullptr, 16), std::stoi(cmd, nullptr, 16), prefix}].answers.push_back(a);
    }
    std::ifstream config(g_sFolder + "/configspace.txt");
    while (std::getline(config, line)) {
        std::istringstream in(line);
        std::string id, object;
        if (in >> id >> object)
            g_configSpace[{static_cast<unsigned>(std::stoul(id, nullptr, 16)),
                           static_cast<unsigned>(std::stoul(object, nullptr, 16))}] = HexBytes(in);
    }
    std::ifstream standard(g_sFolder + "/standard.txt");
    while (std::getline(standard, line)) {
        std::istringstream in(line);
        std::string key;
        if (in >> key)
            g_standard[key].push_back(HexBytes(in));
    }
    for (const Bytes& b : g_standard["xprom"]) {
        if (b.size() < 2)
            continue;
        Bytes prom(256, 0xFF);
        std::copy(b.begin() + 2, b.begin() + std::min<size_t>(b.size(), 258), prom.begin());
        g_xi2c[{b[0], b[1]}].prom = prom;
    }
    for (const Bytes& b : g_standard["psuset"]) {
        if (b.size() < 3)
            continue;
        const unsigned product = b[0] << 8 | b[1];
        if (product == 0x0423 || product == 0x0427) {
            AddPowerSupply(6, 0xB0, b[2]);
            AddPowerSupply(6, 0xB2, b[2]);
        } else if (product == 0x0425 || product == 0x0426) {
            AddPowerSupply(2, 0x80, b[2]);
        } else if (product == 0x0443 || product == 0x0493 || product == 0x0494) {
            for (unsigned n = 0; n < 4; ++n)
                AddPowerSupply(8 + n, n % 2 ? 0xB2 : 0xB0, b[2]);
        }
    }
    for (const Bytes& b : g_standard["psu"])
        if (b.size() >= 3)
            AddPowerSupply(b[0], b[1], b[2]);
    for (const Bytes& b : g_standard["pmbus"])
        if (b.size() >= 3)
            g_xi2c[{b[0], b[1]}].registers[b[2]] = Bytes(b.begin() + 3, b.end());
    for (const Bytes& b : g_standard["psustatus"])
        if (b.size() >= 4)
            g_xi2c[{b[0], b[1]}].psu.status = b[2] << 8 | b[3];
    for (const Bytes& b : g_standard["psunak"])
        if (b.size() >= 3)
            g_xi2c[{b[0], b[1]}].psu.nak.push_back(b[2]);
    for (const Bytes& b : g_standard["psustuck"])
        if (b.size() >= 2)
            g_xi2c[{b[0], b[1]}].psu.stuck = true;
    for (const Bytes& b : g_standard["mem"]) {
        if (b.size() < 4)
            continue;
        unsigned long at = static_cast<unsigned long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        for (size_t i = 4; i < b.size(); ++i)
            g_memory[at + i - 4] = b[i];
    }
    if (!g_standard["logd"].empty())
        g_logging = g_standard["logd"][0];
    if (!g_standard["fantest"].empty() && g_standard["fantest"][0].size() >= 2) {
        g_fanTestState = g_standard["fantest"][0][0];
        g_fanTestReads = g_standard["fantest"][0][1];
    }
    for (const Bytes& b : g_standard["fanparam"])
        if (!b.empty())
            g_fanParameters[b[0]] = Bytes(b.begin() + 1, b.end());
    for (const Bytes& b : g_standard["css"]) {
        Bytes signal(b);
        signal.resize(22, 0);
        g_signals.push_back(signal);
    }
    if (!g_standard["led"].empty() && g_standard["led"][0].size() >= 2) {
        g_leds[0] = g_standard["led"][0][0];
        g_leds[1] = g_standard["led"][0][1];
    }
    g_picVersions = g_standard["picver"];
    {
        std::ifstream again(g_sFolder + "/standard.txt");
        while (std::getline(again, line)) {
            std::istringstream in(line);
            std::string key, command;
            if (!(in >> key >> command) || (key != "cli" && key != "cliendless"))
                continue;
            std::istringstream hex(command);
            const std::string name = Text(HexBytes(hex));
            if (key == "cliendless") {
                g_cli[name].bEndless = true;
                continue;
            }
            g_cli[name].answers.push_back(Text(HexBytes(in)));
        }
    }
    if (!g_standard["guid"].empty())
        g_guid = g_standard["guid"][0];
    if (!g_standard["acpi"].empty() && g_standard["acpi"][0].size() >= 2) {
        g_acpiSystem = g_standard["acpi"][0][0];
        g_acpiDevice = g_standard["acpi"][0][1];
    }
}

void Journal(unsigned netfn, unsigned cmd, const unsigned char* data, unsigned len, bool bIana)
{
    FILE* f = fopen((g_sFolder + "/journal.txt").c_str(), "a");
    if (f == nullptr)
        return;
    fprintf(f, "%02X %02X", netfn, cmd);
    if (len > 0 || bIana)
        fprintf(f, " ");
    if (bIana)
        fprintf(f, "%02X%02X%02X", ZQ_MAKER_IANA & 0xFF, (ZQ_MAKER_IANA >> 8) & 0xFF, (ZQ_MAKER_IANA >> 16) & 0xFF);
    for (unsigned i = 0; i < len; ++i)
        fprintf(f, "%02X", data[i]);
    fprintf(f, "\n");
    fclose(f);
}

bool Scripted(int netfn, int cmd, const unsigned char* data, unsigned len, unsigned char* rdata,
              unsigned int* rdata_len)
{
    std::string hex;
    char sz[3];
    for (unsigned i = 0; i < len; ++i) {
        snprintf(sz, sizeof(sz), "%02X", data[i]);
        hex += sz;
    }
    auto best = g_script.end();
    for (auto it = g_script.begin(); it != g_script.end(); ++it) {
        const std::string& prefix = std::get<2>(it->first);
        if (std::get<0>(it->first) == netfn && std::get<1>(it->first) == cmd && hex.compare(0, prefix.size(), prefix) == 0 &&
            (best == g_script.end() || prefix.size() > std::get<2>(best->first).size()))
            best = it;
    }
    auto it = best;
    if (it == g_script.end() || it->second.answers.empty())
        return false;
    Script& s = it->second;
    const Answer& a = s.answers[std::min(s.next, s.answers.size() - 1)];
    ++s.next;
    if (a.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
    rdata[0] = a.cc;
    const size_t n = std::min<size_t>(a.data.size(), IPMI_SIM_MAX_MSG_LENGTH - 4);
    memcpy(rdata + 1, a.data.data(), n);
    *rdata_len = static_cast<unsigned>(1 + n);
    return true;
}

void Reply(unsigned char* rdata, unsigned int* rdata_len, unsigned char cc, const Bytes& data = Bytes())
{
    rdata[0] = cc;
    const size_t n = std::min<size_t>(data.size(), IPMI_SIM_MAX_MSG_LENGTH - 4);
    memcpy(rdata + 1, data.data(), n);
    *rdata_len = static_cast<unsigned>(1 + n);
}

// Extended master write-read behind the IANA number: 8Ch, 01h, port, address, 00h, read count, write bytes.
void ExtendedWriteRead(msg_t* msg, unsigned char* rdata, unsigned int* rdata_len)
{
    if (msg->len < 6)
        return Reply(rdata, rdata_len, 0xC7);
    const unsigned port = msg->data[2], address = msg->data[3] & 0xFE, count = msg->data[5];
    const unsigned char* write = msg->data + 6;
    const unsigned nWrite = msg->len - 6;
    auto it = g_xi2c.find({port, address});
    if (it == g_xi2c.end())
        return Reply(rdata, rdata_len, 0x83);  // NAK on address
    I2cDevice& dev = it->second;
    Bytes out;
    if (nWrite > 0 && ZqPsuTakes(dev.psu, write[0])) {
        const unsigned char cc = ZqPsuTransaction(dev.psu, g_sFolder, port, msg->data[3], write, nWrite, count, out);
        return Reply(rdata, rdata_len, cc, out);
    }
    if (!dev.prom.empty()) {
        // 24C02: the first write byte sets the address counter, further bytes are written from there.
        unsigned at = nWrite > 0 ? write[0] : 0;
        for (unsigned i = 1; i < nWrite; ++i)
            dev.prom[(at + i - 1) & 0xFF] = write[i];
        if (nWrite > 1)
            at = (at + nWrite - 1) & 0xFF;
        for (unsigned i = 0; i < count; ++i)
            out.push_back(dev.prom[(at + i) & 0xFF]);
    } else {
        auto reg = nWrite > 0 ? dev.registers.find(write[0]) : dev.registers.end();
        for (unsigned i = 0; i < count; ++i)
            out.push_back(reg != dev.registers.end() && i < reg->second.size() ? reg->second[i] : 0xFF);
    }
    return Reply(rdata, rdata_len, 0x00, out);
}

// F5h/2Eh: 2Eh, 01h 00h 10h 00h, continuation, the command with its zero in the first request.
// The answer: 00h 00h, continuation, up to 16 bytes of text and a closing 00h.
void TestCli(msg_t* msg, unsigned char* rdata, unsigned int* rdata_len)
{
    if (msg->len < 6)
        return Reply(rdata, rdata_len, 0xC7);
    if (msg->data[5] == 0) {
        const std::string name = Text(Bytes(msg->data + 6, msg->data + msg->len));
        g_cliPieces.clear();
        g_cliNext = 0;
        g_cliEndless = false;
        auto it = g_cli.find(name);
        std::string answer = "unknown command";
        if (it != g_cli.end()) {
            CliCommand& c = it->second;
            g_cliEndless = c.bEndless;
            if (!c.answers.empty())
                answer = c.answers[std::min(c.next++, c.answers.size() - 1)];
        }
        for (size_t at = 0; at < answer.size() || at == 0; at += 16)
            g_cliPieces.push_back(Bytes(answer.begin() + at, answer.begin() + std::min(answer.size(), at + 16)));
    }
    Bytes piece = g_cliEndless ? Bytes(16, 'x') : g_cliNext < g_cliPieces.size() ? g_cliPieces[g_cliNext] : Bytes();
    ++g_cliNext;
    const bool bLast = !g_cliEndless && g_cliNext >= g_cliPieces.size();
    Bytes out(3 + piece.size() + 1, 0x00);
    out[2] = static_cast<unsigned char>(bLast ? 0 : (g_cliNext % 255) + 1);
    std::copy(piece.begin(), piece.end(), out.begin() + 3);
    return Reply(rdata, rdata_len, 0x00, out);
}

Bytes* Signal(const unsigned char* key)
{
    for (Bytes& s : g_signals)
        if (s[0] == key[0] && s[1] == key[1] && s[2] == key[2])
            return &s;
    return nullptr;
}

// The maintenance sub-commands of F5h; false for the others.
bool Maintenance(msg_t* msg, unsigned char* rdata, unsigned int* rdata_len)
{
    const unsigned char* d = msg->data;
    switch (d[0]) {
    case 0x2E: TestCli(msg, rdata, rdata_len); return true;
    case 0x00: {
        if (msg->len < 6)
            break;
        const unsigned long at = d[1] | d[2] << 8 | d[3] << 16 | static_cast<unsigned long>(d[4]) << 24;
        // ipmi_sim's LAN path does not carry a 64-byte piece: at most 32 bytes per answer.
        Bytes out;
        for (unsigned i = 0; i < d[5] && i < 32; ++i) {
            auto it = g_memory.find(at + i);
            out.push_back(it != g_memory.end() ? it->second : 0x00);
        }
        Reply(rdata, rdata_len, 0x00, out);
        return true;
    }
    case 0x2F: Reply(rdata, rdata_len, 0x00, g_logging); return true;
    case 0xE3: {
        // The first value of the configuration store at or after the id, named "Value<id>".
        if (msg->len < 4)
            break;
        const unsigned from = d[2] | d[3] << 8;
        auto it = g_configSpace.lower_bound({from, 0});
        if (it == g_configSpace.end()) {
            Reply(rdata, rdata_len, 0x00, Bytes(10, 0));
            return true;
        }
        const unsigned id = it->first.first;
        unsigned char objects = 0;
        for (auto o = it; o != g_configSpace.end() && o->first.first == id; ++o)
            ++objects;
        char name[16];
        snprintf(name, sizeof(name), "Value%04X", id);
        Bytes out = {0, 0, 0, 0x01, 0x00, static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                     objects, 0x01, static_cast<unsigned char>(strlen(name))};
        out.insert(out.end(), name, name + strlen(name));
        Reply(rdata, rdata_len, 0x00, out);
        return true;
    }
    case 0xDE:
    case 0xDF:
    case 0xE0:
    case 0xF8:
    case 0xF2:
    case 0x34:
    case 0xB6: Reply(rdata, rdata_len, 0x00); return true;
    case 0xF1: {
        auto it = msg->len >= 2 ? g_fanParameters.find(d[1]) : g_fanParameters.end();
        if (it == g_fanParameters.end())
            Reply(rdata, rdata_len, 0xCB);
        else
            Reply(rdata, rdata_len, 0x00, it->second);
        return true;
    }
    case 0xF0:
        if (msg->len < 12)
            break;
        g_fanParameters[d[1]] = Bytes(d + 2, d + 12);
        Reply(rdata, rdata_len, 0x00);
        return true;
    case 0xB0:
    case 0xB2:
        if (msg->len < 2)
            break;
        g_leds[d[0] == 0xB2] = d[1];
        Reply(rdata, rdata_len, 0x00);
        return true;
    case 0xB1:
    case 0xB3: Reply(rdata, rdata_len, 0x00, {g_leds[d[0] == 0xB3]}); return true;
    case 0x40: {
        if (msg->len < 3)
            break;
        const unsigned index = d[1] | d[2] << 8;
        if (index >= g_signals.size()) {
            Reply(rdata, rdata_len, 0xC9);
            return true;
        }
        const unsigned next = index + 1 < g_signals.size() ? index + 1 : 0xFFFF;
        Bytes out = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8)};
        out.insert(out.end(), g_signals[index].begin(), g_signals[index].end());
        Reply(rdata, rdata_len, 0x00, out);
        return true;
    }
    case 0x42: {
        if (msg->len < 4)
            break;
        Bytes* s = Signal(d + 1);
        if (s == nullptr)
            Reply(rdata, rdata_len, 0x01);
        else
            Reply(rdata, rdata_len, 0x00, {(*s)[3]});
        return true;
    }
    case 0x41: {
        if (msg->len < 5)
            break;
        Bytes* s = Signal(d + 1);
        if (s != nullptr)
            (*s)[3] = d[4];
        Reply(rdata, rdata_len, s != nullptr ? 0x00 : 0xCB);
        return true;
    }
    case 0x4F: {
        if (msg->len < 4)
            break;
        const unsigned id = d[2] | d[3] << 8;
        if (id >= g_picVersions.size()) {
            Reply(rdata, rdata_len, 0xCB);
            return true;
        }
        const unsigned next = id + 1 < g_picVersions.size() ? id + 1 : 0xFFFF;
        Bytes out = {0x00, static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8)};
        out.insert(out.end(), g_picVersions[id].begin(), g_picVersions[id].end());
        Reply(rdata, rdata_len, 0x00, out);
        return true;
    }
    default: break;
    }
    return false;
}

// OEM requests arrive with the IANA number stripped; the answer gets it back.
void HandleOem(lmc_data_t*, msg_t* msg, unsigned char* rdata, unsigned int* rdata_len, void*)
{
    Journal(msg->netfn, msg->cmd, msg->data, msg->len, true);
    if (Scripted(msg->netfn, msg->cmd, msg->data, msg->len, rdata, rdata_len))
        return;
    if (msg->cmd == 0xF5 && msg->len >= 1 && msg->data[0] == 0x8C)
        return ExtendedWriteRead(msg, rdata, rdata_len);
    if (msg->cmd == 0xF5 && msg->len >= 1 && Maintenance(msg, rdata, rdata_len))
        return;
    if (msg->cmd == 0x03 && msg->len >= 1 && msg->data[0] == 0x10) {
        g_configSpace[{0x2405, 0}] = {g_fanTestState};
        g_fanTestLeft = g_fanTestReads;
        return Reply(rdata, rdata_len, 0x00);
    }
    if (msg->cmd == 0xE0 && msg->len >= 4 && (msg->data[0] == 0x01 || msg->data[0] == 0x02)) {
        const unsigned object = msg->data[1];
        const unsigned id = msg->data[2] | msg->data[3] << 8;
        if (msg->data[0] == 0x01) {
            if (id == 0x2405 && g_fanTestLeft == 0) {
                g_configSpace[{0x2405, 0}] = {0x00};
                g_fanTestLeft = -1;
            } else if (id == 0x2405 && g_fanTestLeft > 0) {
                --g_fanTestLeft;
            }
            auto it = g_configSpace.find({id, object});
            if (it == g_configSpace.end())
                return Reply(rdata, rdata_len, 0xCB);
            Bytes out = {static_cast<unsigned char>(it->second.size())};
            out.insert(out.end(), it->second.begin(), it->second.end());
            return Reply(rdata, rdata_len, 0x00, out);
        }
        if (msg->len < 5 || msg->len < 5u + msg->data[4])
            return Reply(rdata, rdata_len, 0xC7);
        g_configSpace[{id, object}] = Bytes(msg->data + 5, msg->data + 5 + msg->data[4]);
        return Reply(rdata, rdata_len, 0x00);
    }
    Reply(rdata, rdata_len, 0xC1);
}

void HandleStandard(lmc_data_t*, msg_t* msg, unsigned char* rdata, unsigned int* rdata_len, void*)
{
    Journal(msg->netfn, msg->cmd, msg->data, msg->len, false);
    if (Scripted(msg->netfn, msg->cmd, msg->data, msg->len, rdata, rdata_len))
        return;
    const unsigned key = msg->netfn << 8 | msg->cmd;
    switch (key) {
    case 0x0608: // Get Device GUID
        return g_guid.size() == 16 ? Reply(rdata, rdata_len, 0, g_guid) : Reply(rdata, rdata_len, 0xC1);
    case 0x000F: { // Get POH Counter
        const auto& v = g_standard["poh"];
        if (v.empty() || v[0].size() < 5)
            return Reply(rdata, rdata_len, 0xC1);
        return Reply(rdata, rdata_len, 0, v[0]);
    }
    case 0x0606: // Set ACPI Power State
        if (msg->len < 2)
            return Reply(rdata, rdata_len, 0xC7);
        if (msg->data[0] & 0x80)
            g_acpiSystem = msg->data[0] & 0x7F;
        if (msg->data[1] & 0x80)
            g_acpiDevice = msg->data[1] & 0x7F;
        return Reply(rdata, rdata_len, 0);
    case 0x0607: // Get ACPI Power State
        return Reply(rdata, rdata_len, 0,
                     {static_cast<unsigned char>(g_acpiSystem), static_cast<unsigned char>(g_acpiDevice)});
    case 0x0423: // Get Sensor Reading Factors: sensor, reading byte
    case 0x0425: { // Get Sensor Hysteresis: sensor, mask
        const char* name = key == 0x0423 ? "factors" : "hysteresis";
        for (const Bytes& b : g_standard[name])
            if (!b.empty() && msg->len >= 1 && b[0] == msg->data[0])
                return Reply(rdata, rdata_len, 0, Bytes(b.begin() + 1, b.end()));
        return Reply(rdata, rdata_len, 0xCB);
    }
    case 0x0652: { // Master Write-Read: bus, address, read count, write data
        if (msg->len < 3)
            return Reply(rdata, rdata_len, 0xC7);
        const unsigned char bus = msg->data[0], addr = msg->data[1] & 0xFE, count = msg->data[2];
        // Serial EEPROMs: each address step of 2 above the device's base selects the next 256-byte page,
        // the first write byte is the offset inside the page, further write bytes are data.
        for (Bytes& dev : g_standard["i2c"]) {
            if (dev.size() < 2 || dev[0] != bus || addr < dev[1])
                continue;
            const size_t size = dev.size() - 2;
            const unsigned page = (addr - dev[1]) / 2u;
            if (page * 256u >= (size > 256 ? size : 256))
                continue;
            const unsigned nWrite = msg->len - 3;
            unsigned offset = page * 256u + (nWrite > 0 ? msg->data[3] : 0);
            for (unsigned i = 1; i < nWrite; ++i)
                if (offset + i - 1 < size)
                    dev[2 + offset + i - 1] = msg->data[3 + i];
            Bytes out;
            for (unsigned i = 0; i < count; ++i)
                out.push_back(offset + i < size ? dev[2 + offset + i] : 0xFF);
            return Reply(rdata, rdata_len, 0, out);
        }
        return Reply(rdata, rdata_len, 0x83); // NAK on address
    }
    default:
        return Reply(rdata, rdata_len, 0xC1);
    }
}
// System boot options (chassis 08h set, 09h get): each parameter keeps the bytes last set.
std::map<unsigned, Bytes> g_bootOptions = {{0, {0x00}}, {3, {0x00}}, {4, {0x00, 0x00}}, {5, Bytes(5, 0)}};

void HandleBootOptions(lmc_data_t*, msg_t* msg, unsigned char* rdata, unsigned int* rdata_len, void*)
{
    Journal(msg->netfn, msg->cmd, msg->data, msg->len, false);
    if (msg->len < 1)
        return Reply(rdata, rdata_len, 0xC7);
    const unsigned parameter = msg->data[0] & 0x7F;
    auto it = g_bootOptions.find(parameter);
    if (it == g_bootOptions.end())
        return Reply(rdata, rdata_len, 0x80);  // parameter not supported
    if (msg->cmd == 0x08) {
        if (msg->len != 1 + it->second.size())
            return Reply(rdata, rdata_len, 0xC7);
        it->second.assign(msg->data + 1, msg->data + msg->len);
        return Reply(rdata, rdata_len, 0x00);
    }
    Bytes out = {0x01, static_cast<unsigned char>(parameter)};
    out.insert(out.end(), it->second.begin(), it->second.end());
    Reply(rdata, rdata_len, 0x00, out);
}
} // namespace

extern "C" int ipmi_sim_module_print_version(sys_data_t*, char*)
{
    printf("zq OEM module 1\n");
    return 0;
}

extern "C" int ipmi_sim_module_init(sys_data_t*, const char* options)
{
    g_sFolder = options != nullptr ? options : ".";
    Load();
    ipmi_emu_register_iana_handler(ZQ_MAKER_IANA, HandleOem, nullptr);
    static const unsigned char kStandard[][2] = {{0x06, 0x08}, {0x00, 0x0F}, {0x06, 0x06}, {0x06, 0x07},
                                                 {0x04, 0x23}, {0x04, 0x25}, {0x06, 0x52}};
    for (const auto& c : kStandard)
        ipmi_emu_register_cmd_handler(c[0], c[1], HandleStandard, nullptr);
    // The blade-chassis family (NetFn 30h), answered from the script alone (C1h without a line).
    static const unsigned char kBlade[] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10, 0x11, 0x14, 0x15, 0x16,
        0x17, 0x18, 0x68, 0x69, 0x6A, 0x6B, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
        0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C,
        0x9D, 0x9E, 0xA0, 0xA1, 0xA2, 0xC0, 0xC1, 0xC2, 0xC3, 0xD3, 0xD6, 0xD7, 0xD9, 0xE1, 0xE3, 0xF0, 0xF1,
        0xF2, 0xF3};
    for (unsigned char cmd : kBlade)
        ipmi_emu_register_cmd_handler(0x30, cmd, HandleStandard, nullptr);
    // Further standard commands the script answers (Get Device ID and Cold Reset around a reset).
    for (const auto& entry : g_script) {
        const int netfn = std::get<0>(entry.first), cmd = std::get<1>(entry.first);
        const bool bKnown = std::any_of(std::begin(kStandard), std::end(kStandard),
                                        [&](const unsigned char* c) { return c[0] == netfn && c[1] == cmd; });
        const bool bBlade = netfn == 0x30 && std::find(std::begin(kBlade), std::end(kBlade), cmd) != std::end(kBlade);
        if (netfn != 0x2E && !bKnown && !bBlade)
            ipmi_emu_register_cmd_handler(static_cast<unsigned char>(netfn), static_cast<unsigned char>(cmd),
                                          HandleStandard, nullptr);
    }
    ipmi_emu_register_cmd_handler(0x00, 0x08, HandleBootOptions, nullptr);
    ipmi_emu_register_cmd_handler(0x00, 0x09, HandleBootOptions, nullptr);
    return 0;
}
