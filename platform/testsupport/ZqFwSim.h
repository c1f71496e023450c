// Test fixture of the simulated firmware: starts zqfwsim on a fresh state
// folder and socket, points the preloaded device shim at it (ZQ_FWSIM_SOCKET,
// read at each open of /dev/vahtyxo) and offers the simulator's control calls.
// The test program must run with the shim preloaded (LD_PRELOAD).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqSimProcess.h"
#include "ZqTestSupport.h"

#ifndef ZQ_BINARY_DIR
#error "ZQ_BINARY_DIR names the build tree"
#endif
// The tree the simulator comes from: the 32-bit tree names the 64-bit one.
#ifndef ZQ_SIM_BINARY_DIR
#define ZQ_SIM_BINARY_DIR ZQ_BINARY_DIR
#endif

namespace zqtest {

struct FwLogRecord {
    bool fResponse;
    uint32_t ulLength;  // full request length, or the produced length of a response
    int nErrno;
    Bytes data;         // cut at 64 KiB
    uint16_t Category() const { return data.size() >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0; }
    uint16_t Function() const { return data.size() >= 4 ? static_cast<uint16_t>(data[2] | data[3] << 8) : 0; }
};

class FwSim : public SimProcess {
public:
    static const char* Program() { return ZQ_SIM_BINARY_DIR "/platform/firmware_sim/zqfwsim"; }

    FwSim() : SimProcess("fwsim", "fw.sock", "ZQ_FWSIM_SOCKET"), m_sState(Dir() / "state") { Start(); }

    const std::string& StateDir() const { return m_sState; }

    // A restart of the simulator process on the same state.
    void Restart()
    {
        Stop();
        Start();
    }

    std::string ControlText(const std::string& sCommand)
    {
        Bytes b = Control(sCommand);
        return std::string(b.begin(), b.end());
    }

    // Fields at the k-th next request of category/function, e.g. "status=2 error=0x0300".
    void Inject(uint16_t usCategory, uint16_t usFunction, unsigned uNth, const std::string& sFields)
    {
        char sz[64];
        snprintf(sz, sizeof(sz), "inject 0x%04x %u %u ", usCategory, usFunction, uNth);
        Control(sz + sFields);
    }
    void Reboot() { Control("reboot"); }
    void Clear() { Control("clear"); }
    void Set(const std::string& sKeyValue) { Control("set " + sKeyValue); }
    // Whether the firmware keeps sText as the password of sKey (it keeps a hash, never the text).
    bool PasswordIs(const std::string& sKey, const std::string& sText)
    {
        return ControlText("password " + sKey + " " + sText) == "match";
    }

    std::vector<FwLogRecord> Log()
    {
        const Bytes b = Control("log");
        std::vector<FwLogRecord> records;
        for (size_t at = 0; at + 13 <= b.size();) {
            FwLogRecord r;
            r.fResponse = b[at] != 0;
            uint32_t aul[3];
            memcpy(aul, &b[at + 1], sizeof(aul));
            r.ulLength = aul[0];
            r.nErrno = static_cast<int>(aul[1]);
            at += 13;
            if (at + aul[2] > b.size())
                break;
            r.data.assign(b.begin() + at, b.begin() + at + aul[2]);
            at += aul[2];
            records.push_back(std::move(r));
        }
        return records;
    }
    // Only the requests of the log.
    std::vector<FwLogRecord> Requests()
    {
        std::vector<FwLogRecord> all = Log(), out;
        for (auto& r : all)
            if (!r.fResponse)
                out.push_back(std::move(r));
        return out;
    }

private:
    void Start()
    {
        if (!SimProcess::Start({Program(), "--state", m_sState, "--socket", Socket()}, true))
            FAIL() << "zqfwsim did not start: " << Program();
    }

    std::string m_sState;
};

}  // namespace zqtest
