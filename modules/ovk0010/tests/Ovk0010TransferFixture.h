// Byte builders of the module-transfer tests: a BCPSYS component chain laid
// into a BIOS image body, module appendices and the transfer file.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "COmfModule.h"
#include "Ovk0010Fixture.h"

namespace ovk0010test {

const uint32_t TRANSFER_BODY = 0x20000 - 113;
const uint32_t INSERT_AT = 0x2000;

struct CModuleSpec {
    uint16_t usId;
    uint32_t ulReal;
    uint32_t ulFoot;
    uint8_t ucSeed;
    std::vector<uint8_t> appendix = {};  // behind the module data
    uint32_t ulRoom = 0;                 // bytes laid behind the header; 0: the footprint and 16
};

// The address of a body offset as the chain holds it: counted back from the image's top.
inline uint32_t Address(uint32_t ulOffset, uint32_t ulBody = TRANSFER_BODY) { return ulOffset - ulBody; }

// BCPSYS and a component chain, placed at INSERT_AT of a body of ulBody bytes.
inline std::vector<uint8_t> Components(const std::vector<CModuleSpec>& mods, uint32_t ulBody = TRANSFER_BODY)
{
    std::vector<uint8_t> v(123, 0);
    memcpy(v.data(), "BCPSYS", 6);
    uint32_t ulFirst = Address(INSERT_AT + 128, ulBody);
    memcpy(v.data() + 119, &ulFirst, 4);
    v.resize(128, 0);
    for (size_t i = 0; i < mods.size(); ++i) {
        const CModuleSpec& m = mods[i];
        const size_t at = v.size();
        const uint32_t ulRoom = m.ulRoom != 0 ? m.ulRoom : m.ulFoot + 16;
        const size_t next = at + 27 + ulRoom;
        std::vector<uint8_t> h(27, 0);
        const uint32_t ulNext = i + 1 < mods.size() ? Address(static_cast<uint32_t>(INSERT_AT + next), ulBody) : 0;
        memcpy(h.data(), &ulNext, 4);
        h[5] = m.ucSeed;
        h[6] = static_cast<uint8_t>(m.ucSeed + 1);
        h[7] = static_cast<uint8_t>(m.usId);
        h[8] = static_cast<uint8_t>(m.usId >> 8);
        h[9] = 27;
        h[10] = static_cast<uint8_t>(m.ucSeed + 2);
        h[19] = static_cast<uint8_t>(m.ulReal);
        h[20] = static_cast<uint8_t>(m.ulReal >> 8);
        h[21] = static_cast<uint8_t>(m.ulReal >> 16);
        memcpy(h.data() + 23, &m.ulFoot, 4);
        v.insert(v.end(), h.begin(), h.end());
        std::vector<uint8_t> data(ulRoom, 0xEE);
        for (uint32_t k = 0; k < m.ulReal && k < data.size(); ++k)
            data[k] = static_cast<uint8_t>(m.ucSeed + k);
        if (m.ulReal + m.appendix.size() <= data.size())
            std::copy(m.appendix.begin(), m.appendix.end(), data.begin() + m.ulReal);
        v.insert(v.end(), data.begin(), data.end());
    }
    return v;
}

inline std::vector<uint8_t> Appendix(uint8_t ucLength, uint8_t ucVersion, uint8_t ucFlags, bool fGoodSum = true)
{
    std::vector<uint8_t> a(ucLength < 8 ? 8 : ucLength, 0x5C);
    const uint32_t ulSig = 0x0A584D41;
    memcpy(a.data(), &ulSig, 4);
    a[4] = ucLength;
    a[5] = 0;
    a[6] = ucVersion;
    a[7] = ucFlags;
    uint8_t s = 0;
    for (size_t i = 0; i < std::min<size_t>(ucLength, a.size()); ++i)
        s = static_cast<uint8_t>(s + a[i]);
    a[5] = static_cast<uint8_t>(-s + (fGoodSum ? 0 : 1));
    return a;
}

inline std::string TransferFile(const std::string& sPath, uint8_t ucType, const std::vector<uint16_t>& ids)
{
    COmfModule omf;
    const uint32_t ulEntry = ucType == OMF_RT_TRANSFER32 ? 4 : 2;
    // The id list and the body checksum byte behind it.
    uint8_t* p = omf.BodyInit(static_cast<uint32_t>(ids.size() * ulEntry + 1));
    for (size_t i = 0; i < ids.size(); ++i) {
        memset(p + i * ulEntry, 0, ulEntry);
        memcpy(p + i * ulEntry, &ids[i], 2);
    }
    omf.HeaderInit(BOARD_ID, SYSTEM_BIOS);
    omf.HeaderGet()->record_type = ucType;
    omf.ChkSumBodyRebuild();
    omf.MacSignatureMake(nullptr);
    omf.ChkSumFileRebuild();
    EXPECT_TRUE(omf.FileSaveAs(sPath.c_str(), 0));
    return sPath;
}

}  // namespace ovk0010test
