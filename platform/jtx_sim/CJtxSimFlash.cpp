/*
 * Plays the maker-specific side of a management controller for tests: flashing, firmware versions,
 * configuration values, CIM status, the chassis ID PROM and resets. The constructor hooks it into
 * the simulator twice, once for IPMI requests and once for text commands. Ipmi picks the requests
 * handled here, applies scripted faults and passes the maker's commands on to Oem. Control changes
 * the same members those two read, so a test sets up a situation by text and the following
 * requests meet it.
 */
#include "CJtxSimFlash.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#ifndef ZQ_MAKER_IANA
#error "ZQ_MAKER_IANA is a build setting"
#endif

namespace jtxsim {

namespace {

// Least significant byte first, the order in which requests and answers carry the number; 0x001234
// would become 34 12 00.
const uint8_t kIana[3] = {ZQ_MAKER_IANA & 0xFF, (ZQ_MAKER_IANA >> 8) & 0xFF, (ZQ_MAKER_IANA >> 16) & 0xFF};

// Two decimal digits in one byte: 42 becomes 0x42. Hundreds are dropped, so larger numbers must be
// split by the caller.
uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

std::string Hex(const Bytes& b)
{
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02X", c);
        s += t;
    }
    return s;
}

Bytes FromHex(const std::string& hex)
{
    // Digits are taken in pairs; an odd last digit is dropped, so "ABC" gives the single byte AB.
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return b;
}

// Base 0 lets the prefix decide: "0x10" is 16, "010" is octal 8. Text without a number gives 0,
// and so does a missing argument.
int Number(const std::string& s) { return static_cast<int>(strtol(s.c_str(), nullptr, 0)); }

// The default chassis ID PROM: common header, product info area at 8 with
// the SDRR id "0411" in its 2nd custom field.
Bytes DefaultProm()
{
    Bytes p(256, 0);
    // Byte 4 gives the product area's offset in units of 8 bytes, so 1 means offset 8. The last
    // byte makes the header sum to zero modulo 256: 01 + 01 + FE = 0x100.
    const uint8_t header[8] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFE};
    memcpy(p.data(), header, 8);
    Bytes area = {0x01, 0x06, 0x00};
    // Each field is a type/length byte followed by its text, so "GS1" becomes C3 47 53 31. The
    // length has six bits. A text of one character would encode as C1, which is the end mark.
    auto field = [&](const char* text) {
        area.push_back(static_cast<uint8_t>(0xC0 | strlen(text)));
        area.insert(area.end(), text, text + strlen(text));
    };
    field("QLT");
    field("RX1330");
    field("S26361");
    field("GS1");
    field("YK0001");
    field("");
    field("fru.bin");
    field("C1");
    field("0411");
    // Ends the field list; a reader walking the fields stops here.
    area.push_back(0xC1);
    memcpy(p.data() + 8, area.data(), area.size());
    return p;
}

}  // namespace

CJtxSimFlash::CJtxSimFlash(CJtxSimController& controller, CJtxSimProtocols& protocols) : m_Controller(controller)
{
    m_Prom = DefaultProm();
    m_Eeprom[2].fwMinor = 42;
    // Pairs of status and progress. After a flash start each status poll takes the next pair, and
    // the last one repeats.
    m_Sequence = {{0x01, 0}, {0x02, 0}, {0x08, 0}, {0x08, 50}, {0x08, 100}, {0x09, 100}};
    m_MemFree = {98000};
    m_Config[0x1408] = 1;
    m_Config[0x1660] = 1;
    // Both hooks capture this, so the object must stay at its address for as long as the
    // controller or the protocols may call them.
    protocols.SetIpmiExtension([this](const Bytes& request, Bytes& answer) { return Ipmi(request, answer); });
    controller.AddControl(
        [this](const std::string& cmd, std::istream& args, std::string& reply) { return Control(cmd, args, reply); });
}

// Settles a pending CIM status: 0x10 becomes 0x00 and 0x11 becomes 0x01, other values stay. It
// runs after a query has put the pending value into its answer, so the host sees that value before
// the settled one.
void CJtxSimFlash::Advance()
{
    if (m_iCimStatus == 0x10)
        m_iCimStatus = 0x00;
    else if (m_iCimStatus == 0x11)
        m_iCimStatus = 0x01;
}

// Returns 0 for a request not handled here, 1 for a finished answer, 2 for scripted silence and 3
// for an answer with a scripted hold. The request must have at least two bytes. The shift removes
// the two LUN bits: 0xB8 gives netFn 0x2E.
int CJtxSimFlash::Ipmi(const Bytes& d, Bytes& answer)
{
    const uint8_t netFn = d[0] >> 2, command = d[1];
    const bool oem = netFn == 0x2E && (command == 0xF5 || command == 0xE0);
    const bool cim = netFn == 0x32 && (command == 0xEF || command == 0xFA);
    const bool fru = netFn == 0x0A && command == 0x11;
    // The device ID request is taken over only once a test has set an ID; a negative one leaves it
    // to the caller.
    const bool app = netFn == 0x06 && (command == 0x02 || command == 0x03 || (command == 0x01 && m_iDeviceId >= 0));
    if (!oem && !cim && !fru && !app)
        return 0;
    // Logged before the script is consulted, so the log also shows requests that get no answer.
    m_Log.push_back(Hex(d));
    char k[16];
    // Sub-function 07 of command F5 gives the key "F5.07" and the wildcard "F5.*". Requests
    // without a sub-function use 00.
    snprintf(k, sizeof k, "%02X.%02X", command, oem && d.size() > 5 ? d[5] : 0);
    const std::string key = k, anyKey = std::string(k, 3) + "*";
    // Looks up the exact key first, then the wildcard. A positive count is used up by one per hit,
    // a negative one never runs out, and at zero the entry no longer matches, so a spent exact
    // entry lets the wildcard through.
    auto scripted = [&](std::map<std::string, Scripted>& m, int& value) {
        for (const std::string& name : {key, anyKey}) {
            auto it = m.find(name);
            if (it != m.end() && it->second.count != 0) {
                value = it->second.value;
                if (it->second.count > 0)
                    --it->second.count;
                return true;
            }
        }
        return false;
    };
    int v;
    if (scripted(m_Silent, v))
        return 2;
    const bool hold = scripted(m_Hold, v);
    if (oem) {
        // Six bytes are the least Oem needs, as it reads the sub-function at index 5. This early
        // return also bypasses the scripted completion code and length below.
        if (d.size() < 6 || memcmp(d.data() + 2, kIana, 3) != 0) {
            answer.push_back(0xCC);  // not the maker's enterprise number
            return 1;
        }
        // Oem returns false only before it has appended anything, so the completion code still
        // lands in its proper place.
        if (!Oem(command, d, answer))
            answer.push_back(0xC1);
    } else if (cim) {
        answer.push_back(0x00);
        // -1 stands for a missing value byte and turns command 0xFA into a plain query.
        const int value = d.size() > 2 ? d[2] : -1;
        if (command == 0xEF) {
            if (value == 0 || value == 1)
                m_iCimStatus = value == 1 ? 0x01 : 0x00;
        } else if (value == 0 || value == 1) {
            // A change starts out pending. After value 1 the answer is 0x11, the next query still
            // reports 0x11, and the one after that 0x01. Command 0xEF sets the settled value at
            // once.
            m_iCimStatus = value == 1 ? 0x11 : 0x10;
            answer.push_back(static_cast<uint8_t>(m_iCimStatus));
        } else {
            answer.push_back(static_cast<uint8_t>(m_iCimStatus));
            Advance();
        }
    } else if (fru) {
        if (d.size() < 6 || d[2] != 0x02) {
            answer.push_back(0xCB);
        } else {
            const size_t offset = d[3] | d[4] << 8, count = d[5];
            answer.push_back(0x00);
            answer.push_back(static_cast<uint8_t>(count));
            // Reads past the end are filled with 0xFF: offset 250 with count 10 gives six PROM
            // bytes and four of 0xFF.
            for (size_t i = 0; i < count; ++i)
                answer.push_back(offset + i < m_Prom.size() ? m_Prom[offset + i] : 0xFF);
        }
    } else if (command == 0x01) {
        answer.insert(answer.end(), {0x00, static_cast<uint8_t>(m_iDeviceId), 0x81, 0x09, 0x80, 0x02, 0xBF, kIana[0],
                                     kIana[1], kIana[2], 0x34, 0x12, 9, 80, 0, 'A'});
    } else {
        answer.push_back(0x00);
        if (m_bResetRestarts)
            m_Controller.Restart(m_u32ResetMs);
    }
    // Replaces the completion code at index 2, behind the two bytes already in the answer, and
    // drops the data. The command has run by now, so its changes of state remain even though the
    // host is told of a failure.
    if (scripted(m_Cc, v)) {
        answer.resize(3);
        answer[2] = static_cast<uint8_t>(v);
        if (oem)
            answer.insert(answer.end(), kIana, kIana + 3);
    }
    // Comes last, so the length covers the whole answer, leading bytes and scripted code included.
    // A longer length pads with zeros.
    if (scripted(m_Length, v))
        answer.resize(static_cast<size_t>(v));
    return hold ? 3 : 1;
}

// Handles one maker command whose length and enterprise number Ipmi has checked. True means a
// complete answer was appended, with the maker's number after the completion code even on failure;
// false means nothing was appended.
bool CJtxSimFlash::Oem(uint8_t command, const Bytes& d, Bytes& a)
{
    const uint8_t sub = d[5];
    auto ok = [&](std::initializer_list<uint8_t> data) {
        a.push_back(0x00);
        a.insert(a.end(), kIana, kIana + 3);
        a.insert(a.end(), data.begin(), data.end());
    };
    auto fail = [&](uint8_t cc) {
        a.push_back(cc);
        a.insert(a.end(), kIana, kIana + 3);
    };
    if (command == 0xE0) {
        if (d.size() < 9)
            return false;
        // The ID is little-endian, so bytes 60 16 mean 0x1660. A write takes its value from index
        // 10 and therefore needs eleven bytes.
        const int id = d[7] | d[8] << 8;
        auto it = m_Config.find(id);
        if (sub == 0x01) {
            if (it == m_Config.end())
                fail(0x13);
            else
                ok({0x00, static_cast<uint8_t>(it->second)});
            return true;
        }
        if (sub == 0x02 && d.size() >= 11) {
            if (it == m_Config.end()) {
                fail(0x02);
                return true;
            }
            // A stuck entry reports success but keeps its value, which the host can notice only by
            // reading it back.
            if (!m_ConfigStuck[id]) {
                it->second = d[10];
                // Writing this entry also starts a CIM status change, which later 0xFA queries
                // settle.
                if (id == 0x1660)
                    m_iCimStatus = d[10] ? 0x11 : 0x10;
            }
            ok({});
            return true;
        }
        return false;
    }
    switch (sub) {
    case 0x07: {
        // 1 and 3 set the boot and upload selectors, 2 and 4 only read them, and other values
        // report the running image. Each answer shows the state after the change.
        const uint8_t what = d.size() > 6 ? d[6] : 0, value = d.size() > 7 ? d[7] : 0;
        if (what == 1)
            m_iBootSelector = value;
        else if (what == 3 && !m_bSelectorStuck)
            m_iUploadSelector = value == 0 ? 3 - m_iRunning : value;
        const int shown = what == 1 || what == 2   ? m_iBootSelector
                          : what == 3 || what == 4 ? m_iUploadSelector
                                                   : m_iRunning;
        ok({static_cast<uint8_t>(shown)});
        return true;
    }
    case 0x0B:
        m_bFlashing = true;
        m_nStep = 0;
        ok({});
        return true;
    case 0x0D:
        if (d.size() > 7 && d[6] == 0x80) {
            // When stuck, the request is acknowledged but neither the status nor the running
            // sequence changes.
            if (!m_bStuck) {
                m_iStatus = d[7];
                m_bFlashing = false;
            }
            ok({});
            return true;
        }
        if (m_bFlashing && !m_Sequence.empty()) {
            // The index stops at the last pair, so with the default sequence the sixth and all
            // later polls report status 0x09 with progress 100.
            const auto& s = m_Sequence[m_nStep < m_Sequence.size() ? m_nStep : m_Sequence.size() - 1];
            m_iStatus = s.first;
            m_iProgress = s.second;
            ++m_nStep;
        }
        ok({static_cast<uint8_t>(m_iStatus), static_cast<uint8_t>(m_iProgress), 0x00});
        return true;
    case 0x0E: {
        // Reads and clears: the answer carries the status from before the reset to 0.
        const int previous = m_iStatus;
        m_iStatus = 0;
        ok({static_cast<uint8_t>(previous)});
        return true;
    }
    case 0x12: {
        const uint8_t selector = d.size() > 6 ? d[6] : 0;
        if (selector == 0x0C) {
            if (m_bPfr)
                ok({0x0C});
            else
                fail(0xCC);
            return true;
        }
        // Selector 1 addresses EEPROM 2; other values fall to EEPROM 1.
        const Eeprom& e = m_Eeprom[selector == 1 ? 2 : 1];
        // The SDRR ID goes out as two BCD bytes, low pair first: 411 becomes 11 04.
        ok({0x12, 0x00, 0x00, static_cast<uint8_t>(e.fwMajor), static_cast<uint8_t>(e.fwMinor), 0x00,
            static_cast<uint8_t>(e.letter), Bcd(e.sdrrMajor), Bcd(e.sdrrMinor), 0x00, Bcd(e.sdrrId % 100),
            Bcd(e.sdrrId / 100), 0x00, 0x00, static_cast<uint8_t>(e.bootMajor), static_cast<uint8_t>(e.bootMinor)});
        return true;
    }
    case 0x2E: {
        // The text starts at index 11 and ends at a NUL or at the end of the request, so it need
        // not be terminated.
        const std::string text = d.size() > 11
                                     ? std::string(reinterpret_cast<const char*>(d.data() + 11),
                                                   strnlen(reinterpret_cast<const char*>(d.data() + 11), d.size() - 11))
                                     : "";
        if (text == "fw cache") {
            ok({static_cast<uint8_t>(m_bDropCache ? 1 : 0), 0x00, 0x00});
            return true;
        }
        if (text != "stat mi")
            return false;
        // Each query uses up one value until the last, which stays. An empty list or a negative
        // value leaves the MemFree line out of the listing.
        const int kb = m_MemFree.empty() ? -1 : m_MemFree.front();
        if (m_MemFree.size() > 1)
            m_MemFree.pop_front();
        std::string listing = "MemTotal:   253952 kB\n";
        if (kb >= 0)
            listing += "MemFree:    " + std::to_string(kb) + " kB\n";
        listing += "Buffers:      1024 kB\n";
        ok({0x01, 0x00, 0x00});
        a.insert(a.end(), listing.begin(), listing.end());
        a.push_back(0);
        return true;
    }
    case 0xFE: ok({static_cast<uint8_t>(m_iReadBiosSupport)}); return true;
    default: return false;
    }
}

// Returns false for a command it does not know, leaving the reply untouched. Most settings leave
// the reply alone too; only a bad eeprom line and the two reporting commands fill it.
bool CJtxSimFlash::Control(const std::string& cmd, std::istream& in, std::string& reply)
{
    std::string a, b, n;
    // Without a count the entry works once. "oem-cc f5.07 0xC3 2" makes the next two such requests
    // fail with 0xC3; a count of -1 lasts until the key is scripted again.
    auto script = [&](std::map<std::string, Scripted>& m) {
        // KEY is "CMD.SUB" in hexadecimal, "CMD.*" for every sub-function.
        in >> a >> b >> n;
        Scripted s;
        s.value = Number(b);
        s.count = n.empty() ? 1 : Number(n);
        // Ipmi builds its keys with capital hex digits, so lower-case input would never match.
        for (char& ch : a)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        m[a] = s;
    };
    if (cmd == "device-id") {
        in >> a;
        m_iDeviceId = Number(a);
    } else if (cmd == "reset-ms") {
        in >> a;
        m_u32ResetMs = static_cast<uint32_t>(Number(a));
    } else if (cmd == "reset-restarts") {
        in >> a;
        m_bResetRestarts = a == "on";
    } else if (cmd == "chassis-prom") {
        in >> a;  // HEX, nothing for the default
        m_Prom = a.empty() ? DefaultProm() : FromHex(a);
        // Shorter input is padded with zeros and longer input cut, which keeps the PROM at 256
        // bytes.
        m_Prom.resize(256, 0);
    } else if (cmd == "eeprom") {
        // eeprom N FW_MAJOR FW_MINOR LETTER SDRR_MAJOR SDRR_MINOR SDRR_ID BOOT_MAJOR BOOT_MINOR
        int e;
        Eeprom v;
        std::string letter;
        in >> e >> v.fwMajor >> v.fwMinor >> letter >> v.sdrrMajor >> v.sdrrMinor >> v.sdrrId >> v.bootMajor >>
            v.bootMinor;
        // Checked before anything is stored, so a bad line leaves the EEPROM as it was.
        if (!in || (e != 1 && e != 2) || letter.size() != 1) {
            reply = "error eeprom N FW_MAJOR FW_MINOR LETTER SDRR_MAJOR SDRR_MINOR SDRR_ID BOOT_MAJOR BOOT_MINOR";
            return true;
        }
        v.letter = static_cast<unsigned char>(letter[0]);
        m_Eeprom[e] = v;
    } else if (cmd == "running") {
        in >> a;
        m_iRunning = Number(a);
    } else if (cmd == "pfr") {
        in >> a;
        m_bPfr = a == "on";
    } else if (cmd == "flash-status") {
        in >> a;
        m_iStatus = Number(a);
        // Ends a running sequence, as the next poll would otherwise overwrite the status set here.
        m_bFlashing = false;
    } else if (cmd == "selector-stuck") {
        in >> a;
        m_bSelectorStuck = a == "on";
    } else if (cmd == "flash-stuck") {
        in >> a;
        m_bStuck = a == "on";
    } else if (cmd == "flash-sequence") {
        // STATUS:PROGRESS ...
        m_Sequence.clear();
        // The new sequence waits for the next flash start. A step without a colon has progress 0.
        m_bFlashing = false;
        m_iStatus = 0;
        while (in >> a) {
            size_t colon = a.find(':');
            m_Sequence.push_back(
                {Number(a.substr(0, colon)), colon == std::string::npos ? 0 : Number(a.substr(colon + 1))});
        }
    } else if (cmd == "memfree") {
        m_MemFree.clear();
        while (in >> a)
            m_MemFree.push_back(Number(a));
    } else if (cmd == "drop-cache") {
        in >> a;
        m_bDropCache = a == "on";
    } else if (cmd == "read-bios-support") {
        in >> a;
        m_iReadBiosSupport = Number(a);
    } else if (cmd == "config") {
        in >> a >> b;  // ID VALUE, VALUE "missing" removes it
        if (b == "missing")
            m_Config.erase(Number(a));
        else
            m_Config[Number(a)] = Number(b);
    } else if (cmd == "config-stuck") {
        in >> a >> b;
        m_ConfigStuck[Number(a)] = b == "on";
    } else if (cmd == "cim-status") {
        in >> a;
        m_iCimStatus = Number(a);
    } else if (cmd == "oem-cc") {
        script(m_Cc);
    } else if (cmd == "oem-length") {
        script(m_Length);
    } else if (cmd == "oem-silent" || cmd == "oem-hold") {
        in >> a >> n;
        Scripted s;
        s.count = n.empty() ? 1 : Number(n);
        for (char& ch : a)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        (cmd == "oem-hold" ? m_Hold : m_Silent)[a] = s;
    } else if (cmd == "flash-state") {
        std::ostringstream o;
        // Reports -1 for a configuration entry that is missing. Reading the CIM status here does
        // not settle it, unlike a query by the host.
        o << "ok status=" << m_iStatus << " upload=" << m_iUploadSelector << " boot=" << m_iBootSelector
          << " snmp=" << (m_Config.count(0x1408) ? m_Config[0x1408] : -1)
          << " cim=" << (m_Config.count(0x1660) ? m_Config[0x1660] : -1) << " cimstatus=" << m_iCimStatus;
        reply = o.str();
    } else if (cmd == "oem-log") {
        reply = "ok";
        for (const std::string& l : m_Log)
            reply += "\n" + l;
    } else if (cmd == "oem-clear") {
        m_Log.clear();
    } else {
        return false;
    }
    return true;
}

}  // namespace jtxsim
