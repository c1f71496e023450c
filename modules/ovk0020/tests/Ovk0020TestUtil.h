// Fixtures of the module tests: package descriptions, images of a board, NVRAM
// variables files and a module on the hardware object of the tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BiosFixture.h"
#include "CBupInfo.h"
#include "COvk0020ModuleExt.h"
#include "FakeHardware.h"
#include "ZqBupFixture.h"
#include "ZqTestSupport.h"

namespace ovk20test {

using zqbios::BiosRecipe;
using zqbios::Bytes;

// The running system of the tests: the recipe's board, variant and BIOS id.
inline BiosRecipe Running()
{
    BiosRecipe r;
    r.boardId = 0x1234;
    return r;
}

inline BiosRecipe Newer()
{
    BiosRecipe r = Running();
    r.biosId[3] = 9;
    return r;
}

// BupInfo.xml text with the file entries and, when not empty, the binary.
inline std::string BupXml(const std::vector<std::string>& files, const Bytes& binary,
                          const std::string& sBiosId = "V1.2.3.4 R5.6.7", const std::string& sSystemId = "D1234")
{
    CBupInfo b;
    b.TokenNameSet("\\", 0, "bupinfo");
    b.TokenAdd("bupinfo", 0, "manufacturer", "Quorvel", nullptr);
    b.TokenAdd("bupinfo", 0, "systemid", sSystemId.c_str(), nullptr);
    b.TokenAdd("bupinfo", 0, "biosid", sBiosId.c_str(), nullptr);
    b.TokenAdd("bupinfo", 0, "packtype", "ROMSTRIDE_320_ARCHIVE", nullptr);
    for (const std::string& s : files)
        b.TokenAdd("bupinfo", 0, "file", s.c_str(), nullptr);
    if (!binary.empty()) {
        b.TokenAdd("bupinfo", 0, "binary", "", nullptr);
        b.TokenContentSetAsBin("bupinfo\\binary", 0, binary.data(), static_cast<uint32_t>(binary.size()));
    }
    return zqtest::BupInfoText(b);
}

// An NVRAM variables file of version 1 with one variable.
inline Bytes NvramFile(uint16_t usPolicy, const std::string& sValue)
{
    Bytes b;
    zqtest::Put16(b, usPolicy);
    zqtest::Put16(b, 32);  // header length behind the policy word
    zqtest::Put16(b, 1);
    for (uint32_t v : {0x11u, 0x22u, 0x33u, 0x1234u, 0u})
        zqtest::Put32(b, v);
    b.insert(b.end(), 8, 0x5C);
    for (int i = 0; i < 16; ++i)
        b.push_back(static_cast<uint8_t>(0x40 + i));
    zqtest::Put32(b, 7);
    zqtest::Put64(b, sValue.size());
    zqtest::Put64(b, 10);
    for (char c : std::string("Boot"))
        zqtest::Put16(b, static_cast<uint8_t>(c));
    zqtest::Put16(b, 0);
    b.insert(b.end(), sValue.begin(), sValue.end());
    return b;
}

// A module installed on the hardware object of the tests, its profile in a
// folder of its own, and the host's source folder.
struct ModuleFixture {
    explicit ModuleFixture(const std::string& sProfile = "[ovk0020.so]\nBlockProgressTimeout=2\n")
    {
        auto p = std::make_unique<CFakeHardware>();
        hw = p.get();
        CUefiFirmwareVolume vol;
        image = zqbios::SmallImage(Running());
        CUefiFile file;
        std::vector<uint8_t> copy(image);
        file.SupportedVolumeGuidAdd(CEfiGuid("8C8CE578-8A3D-4F1C-9935-896185C32DD3"), true);
        uint8_t* pBuf = new uint8_t[copy.size()];
        memcpy(pBuf, copy.data(), copy.size());
        if (file.DataImportNChk(pBuf, static_cast<ULONG>(copy.size())) != EFI_SUCCESS)
            delete[] pBuf;
        if (vol.Analyze(file, false) == EFI_SUCCESS) {
            hw->m_Flash.ulBoardId = vol.BoardIdGet();
            hw->m_Flash.ulBoardVariantId = vol.BoardVariantIdGet();
            vol.BiosIdGet(hw->m_Flash.BiosId);
        } else {
            ADD_FAILURE() << "the image of the running system does not analyse";
        }
        hw->m_Flash.ulFlashSize = static_cast<uint32_t>(image.size());
        hw->m_flash = image;
        m.HardwareSet(std::move(p));
        zqtest::WriteFile(Profile(), sProfile);
        m.m_pProfile = new CProfile(Profile().c_str());
        mkdir(Source().c_str(), 0700);
        COvkInstallInfo info;
        info.m_dwVersion = 170;
        EXPECT_EQ(0u, m.OVK_Install(info));
    }
    std::string Profile() const { return dir / "romstride.conf"; }
    std::string Source() const { return dir / "src"; }
    uint32_t Check(const std::vector<std::string>& files, const Bytes& binary, COvkBupInfo& info)
    {
        std::string s = BupXml(files, binary);
        return m.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), info);
    }
    uint32_t Check(const std::vector<std::string>& files, const Bytes& binary)
    {
        COvkBupInfo info;
        return Check(files, binary, info);
    }

    zqtest::TempDir dir{"ovk0020"};
    COvk0020ModuleExt m;
    CFakeHardware* hw = nullptr;
    Bytes image;
};

// One call of a step operation as the host sees it.
struct Answer {
    uint32_t ulRet;
    int32_t iSeq;
    uint32_t ulProgress;
    uint32_t ulLoc;
    std::string sNext, sPart, sStatus;
};

template <class TInfo, class F>
Answer Call(TInfo& info, F call)
{
    Answer a;
    a.ulRet = call(info);
    a.iSeq = info.m_iSeq;
    a.ulProgress = info.m_ulProgress;
    a.ulLoc = info.m_NextFileLoc;
    a.sNext = static_cast<const char*>(info.m_csNextFile);
    a.sPart = static_cast<const char*>(info.m_csPartInfo);
    a.sStatus = static_cast<const char*>(info.m_csStatusInfo);
    return a;
}

}  // namespace ovk20test
