// A machine for the legacy hardware object: the simulated firmware behind
// /dev/vahtyxo, the data-service fixtures behind /dev/vahdata and SMBIOS, a
// shared-library folder with kybdata, kybcmos and kybproc, and a driver
// control script. The test program runs with the device shim preloaded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "../../../../services/kybdata/tests/KybDataFixture.h"
#include "CHardware.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

namespace ovk21test {

// The system of the tests: board 0x0E5A as the firmware's flash information
// names it, not write-protected, no PC lock.
const uint32_t kBoardId = 0x00000E5A;

inline std::vector<uint8_t> CleanSegment()
{
    std::vector<uint8_t> v = kybfix::Segment();
    for (uint32_t at : {kybfix::PCLOCK_1, kybfix::PCLOCK_2, kybfix::PCLOCK_PAST_END}) {
        memset(v.data() + (at - kybfix::BASE), 0, 16);
    }
    return v;
}

inline std::vector<uint8_t> Board176(uint16_t usHwConfig, uint32_t ulBoardId, size_t nFields = 8)
{
    std::vector<uint8_t> f = {static_cast<uint8_t>(usHwConfig), static_cast<uint8_t>(usHwConfig >> 8)};
    const std::vector<uint8_t> b = kybfix::Le32(ulBoardId);
    f.insert(f.end(), b.begin(), b.end());
    f.resize(nFields, 0);
    return kybfix::Structure(176, 0x00B0, f, {});
}

class HwMachine {
public:
    HwMachine()
    {
        m_structures = kybfix::Structures(kBoardId);
        m_structures[176] = Board176(0, kBoardId);
        m_sim.Set("nvram.password " HW_NVRAM_PASSWORD_DEFAULT);
        m_sim.Set("flashinfo.37 01");  // SecureFlash active
        mkdir(Shared().c_str(), 0700);
        Library("kybdata.so", ZQ_KYBDATA);
        Library("kybcmos.so", ZQ_INITONLY_LIBRARY);
        Library("kybproc.so", ZQ_INITONLY_LIBRARY);
        Script("vahcontrol_ok.sh");
    }

    // Lays the data-service fixtures; call before Initialize.
    bool Install() { return kybfix::Install(m_dir / "data", m_segment, m_structures); }
    void Library(const std::string& sName, const std::string& sTarget)
    {
        unlink((Shared() + "/" + sName).c_str());
        if (!sTarget.empty() && symlink(sTarget.c_str(), (Shared() + "/" + sName).c_str()) != 0) {
            ADD_FAILURE() << "symlink " << sName;
        }
    }
    void Script(const std::string& sStandIn)
    {
        ASSERT_TRUE(zqtest::WriteFile(ScriptPath(), zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/" + sStandIn)));
    }
    std::string Shared() const { return m_dir / "share"; }
    std::string ScriptPath() const { return m_dir / "vahcontrol"; }
    std::string ScriptLog() const { return zqtest::FileText(ScriptPath() + ".log"); }
    std::string EventLog() const { return m_dir / "events.log"; }

    zqtest::FwSim m_sim;
    zqtest::TempDir m_dir{"ovk21hw"};
    std::vector<uint8_t> m_segment = CleanSegment();
    std::map<int, std::vector<uint8_t>> m_structures;

private:
    struct DataDir {
        explicit DataDir(const std::string& s) { mkdir(s.c_str(), 0700); }
    } m_data{m_dir / "data"};
};

}  // namespace ovk21test
