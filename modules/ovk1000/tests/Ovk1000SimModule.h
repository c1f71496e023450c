// The module installed against the simulated firmware, and a host loop that
// drives a step-wise operation to its end as the kernel server does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COvk1000ModuleExt.h"
#include "CSystemConfigurationDataCapsule.h"
#include "Ovk2Status.h"
#include "ZqBuildSettings.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

namespace ovktest {

class CSimModule : public COvk1000ModuleExt {
public:
    CProfile* Locate(const std::string& sPath)
    {
        const char* list[] = {sPath.c_str(), nullptr};
        return ProfileLocate(list);
    }
};

// A configuration data capsule with the given package sizes; imageSize -1 is
// what was built, trailing bytes follow the capsule image.
inline zqtest::Bytes ScdCapsule(std::vector<uint32_t> packages = {40, 60}, int64_t imageSize = -1,
                                size_t trailing = 0)
{
    zqtest::Bytes b(sizeof(SYSTEM_CONFIGURATION_DATA_CAPSULE_HEAD_V1), 0);
    memcpy(b.data(), &CSystemConfigurationDataCapsule::s_CapsuleGuid, sizeof(EFI_GUID));
    b[28] = 1;
    zqtest::Set32(b, 16, static_cast<uint32_t>(b.size()));
    zqtest::Set32(b, 20, 0x10000);
    for (uint32_t ulSize : packages) {
        const size_t at = b.size();
        b.resize(at + ulSize, static_cast<uint8_t>(0x40 + at));
        zqtest::Set32(b, at + 20, ulSize);
    }
    zqtest::Set32(b, 24, static_cast<uint32_t>(imageSize < 0 ? b.size() : static_cast<size_t>(imageSize)));
    b.resize(b.size() + trailing, 0xEE);
    return b;
}

struct CRunResult {
    uint32_t ulStatus = 0;
    std::vector<int> sequence;  // iSeq after each call
    std::vector<std::string> requests;  // sNextFile of the calls that asked for one
};

class SimModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim.Set("flashinfo.4 " + zqtest::LeHex32(ZQ_VENDOR_ID_PRIMARY));
        ASSERT_TRUE(
            zqtest::WriteFile(m_sScript, zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/vahcontrol_ok.sh")));
        ASSERT_TRUE(zqtest::WriteFile(m_sConf, "[ovk1000.so]\nDeviceControl=" + m_sScript + "\n"));
    }
    void TearDown() override { m_module.OVK_Uninstall(); }

    void Install()
    {
        ASSERT_NE(nullptr, m_module.Locate(m_sConf));
        COvk2InstallInfo install;
        ASSERT_EQ(0u, m_module.OVK_Install(install));
    }
    std::string Store(const char* pszName) const { return m_sim.StateDir() + "/" + pszName; }
    bool StoreWrite(const char* pszName, const zqtest::Bytes& data) const
    {
        return zqtest::WriteFile(Store(pszName), data);
    }

    // Calls the operation from iSeq 0 until it finishes, fails or asks for a
    // file; deliver gets each requested name and places the file.
    template <class R>
    CRunResult Run(R& rec, std::function<uint32_t(R&)> call, std::function<void(R&)> deliver = nullptr)
    {
        CRunResult r;
        rec.m_iSeq = 0;
        for (int n = 0; n < 1000; ++n) {
            r.ulStatus = call(rec);
            r.sequence.push_back(rec.m_iSeq);
            if (r.ulStatus >= 0xC0000000u || rec.m_iSeq == OVK2_SEQ_FINISHED || rec.m_iSeq == OVK2_SEQ_FAILED) {
                break;
            }
            if (!rec.m_sNextFile.empty()) {
                r.requests.push_back(rec.m_sNextFile);
                if (deliver) {
                    deliver(rec);
                }
            }
        }
        return r;
    }

    zqtest::FwSim m_sim;
    zqtest::TempDir m_dir;
    std::string m_sScript = m_dir / "vahcontrol";
    std::string m_sConf = m_dir / "romstride.conf";
    CSimModule m_module;
};

}  // namespace ovktest
