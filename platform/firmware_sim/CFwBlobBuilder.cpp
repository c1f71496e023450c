#include "CFwBlobBuilder.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace fwsim {

Bytes CFwBlobBuilder::FromHex(const std::string& sHex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < sHex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(sHex.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes CFwBlobBuilder::Record(uint16_t usTag, const Bytes& data, bool fBadSum)
{
    Bytes r(8 + data.size());
    r[0] = static_cast<uint8_t>(usTag);
    r[1] = static_cast<uint8_t>(usTag >> 8);
    const uint32_t ulLength = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        r[4 + i] = static_cast<uint8_t>(ulLength >> (8 * i));
    std::copy(data.begin(), data.end(), r.begin() + 8);
    uint8_t ucSum = 0;
    for (uint8_t b : r)
        ucSum = static_cast<uint8_t>(ucSum + b);
    r[2] = static_cast<uint8_t>(0x100 - ucSum + (fBadSum ? 1 : 0));
    return r;
}

CFwBlobBuilder& CFwBlobBuilder::Add(uint16_t usTag, const Bytes& data, bool fBadSum)
{
    const Bytes r = Record(usTag, data, fBadSum);
    m_blob.insert(m_blob.end(), r.begin(), r.end());
    return *this;
}

CFwBlobBuilder& CFwBlobBuilder::AddHex(uint16_t usTag, const std::string& sHex, bool fBadSum)
{
    return Add(usTag, FromHex(sHex), fBadSum);
}

std::string CFwBlobBuilder::StateKey(uint16_t usTag) { return "flashinfo." + std::to_string(usTag); }

CFwBlobBuilder& CFwBlobBuilder::AddFromState(const CFwState& state)
{
    for (unsigned uTag = 1; uTag < 0xFF; ++uTag) {
        const std::string sKey = StateKey(static_cast<uint16_t>(uTag));
        if (state.Get(sKey, "-") == "-")
            continue;
        std::istringstream ss(state.Get(sKey));
        for (std::string sData; std::getline(ss, sData, ',');)
            AddHex(static_cast<uint16_t>(uTag), sData);
    }
    return *this;
}

Bytes CFwBlobBuilder::Build(size_t nCut) const
{
    return Bytes(m_blob.begin(), m_blob.end() - std::min(nCut, m_blob.size()));
}

std::vector<std::pair<uint16_t, std::string>> CFwBlobBuilder::Defaults()
{
    return {
        {1, "5a0e0000"},                          // board id
        {2, "01000000"},                          // board variant
        {3, "011a0000000500"},                    // BIOS id V1.26.0.0 R0.5.0
        {4, "01000000"},                          // vendor/creator
        {5, "00000000"},                          // not write-protected
        {6, "1503242056341200"},                  // built 2024-03-15 12:34:56 (BCD)
        {7, "00000001"},                          // 16 MiB flash
        {8, "ef401800"},                          // JEDEC id
        {9, "44333634342d42312e55504400"},        // "D3644-B1.UPD"
        {10, "4d43303830364543"},                 // "MC0806EC", no terminator
        {16, "ec060800010000002a000000002c0000"}, // microcode: CPU id, platform, revision, size
        {17, "05000000"},                         // feature id
        {18, "02000000"},                         // service release id
        {33, "00"},                               // TXT off
        {35, "0100000000000000" "01ff000000ff0000" "0119000000040000"},  // min, max, one excluded id
        {37, ""},                                 // secure-flash BIOS
        {38, "0100,0201,0300"},                   // runtime, capsule on POST (default), capsule on disk
        {39, "-"},                                // no last capsule action: nothing was flashed yet
        {42, "0101"},                             // configuration restore at runtime (default)
        {43, "0102000000020000001f0000001f000000"},  // save at level 1; level 1 restores setup settings, level 2 all
        {44, "00"},                               // no rollback
        {45, "78563412cdab01ef0123456789abcdef" "1a000100" "00000000" "01000000"},  // ESRT class, version, flags
        {46, "01"},                               // optimized memory handling
        {47, "44333634"},                         // board prefix "D364"
    };
}

}  // namespace fwsim
