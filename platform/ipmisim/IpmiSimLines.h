// Lines of ipmi_sim's command file and of the OEM module's files, as the bmcprobe
// tests build them: numbers, byte lists, SDRs and the BMC of a set-up.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "IpmiSim.h"

namespace zqtest {

typedef std::vector<unsigned char> SimBytes;

// "0x1f": a number as the command file takes it.
inline std::string Hex(unsigned v)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%x", v);
    return sz;
}

// " 0x1 0x2": bytes as arguments of a command-file line.
inline std::string HexList(const SimBytes& b)
{
    std::string s;
    for (unsigned char c : b)
        s += " " + Hex(c);
    return s;
}

// "01AB": bytes as the OEM module's script, configuration-space and device lines take them.
inline std::string Digits(const SimBytes& b)
{
    std::string s;
    char sz[3];
    for (unsigned char c : b) {
        snprintf(sz, sizeof(sz), "%02X", c);
        s += sz;
    }
    return s;
}

inline std::string TextDigits(const std::string& t) { return Digits(SimBytes(t.begin(), t.end())); }

// A maker's IANA number as the three bytes of a request, least significant first.
inline std::string IanaDigits(unsigned iana)
{
    return Digits({static_cast<unsigned char>(iana & 0xFF), static_cast<unsigned char>((iana >> 8) & 0xFF),
                   static_cast<unsigned char>((iana >> 16) & 0xFF)});
}

// A record of the BMC's SDR repository.
inline std::string SdrLine(const SimBytes& r)
{
    std::string s = "main_sdr_add 0x20";
    for (unsigned char c : r)
        s += " " + Hex(c);
    return s;
}

// An empty SDR of the type and total length: record id, version 51h, remaining length.
inline SimBytes SdrRecord(unsigned id, unsigned char type, unsigned length)
{
    SimBytes r(length, 0);
    r[0] = static_cast<unsigned char>(id);
    r[2] = 0x51, r[3] = type, r[4] = static_cast<unsigned char>(length - 5);
    return r;
}

// The BMC at 20h with its SEL enabled; sMcAdd is what follows "mc_add 0x20 ".
inline std::vector<std::string> IpmiSimBmc(const std::string& sMcAdd)
{
    return {"mc_setbmc 0x20", "mc_add 0x20 " + sMcAdd, "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
}

// A set-up with the OEM module and a BMC of the device id, maker and product id (the
// system id follows from them); the caller adds the module's files and more lines.
inline IpmiSimConfig IpmiSimOemBmc(unsigned device, unsigned iana, unsigned product)
{
    IpmiSimConfig c;
    c.bOem = true;
    c.commands =
        IpmiSimBmc(Hex(device) + " has-device-sdrs 0x23 2 0x41 0x9f " + Hex(iana) + " " + Hex(product));
    return c;
}

} // namespace zqtest
