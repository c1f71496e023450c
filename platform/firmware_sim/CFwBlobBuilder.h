// Builds flash-information blobs: records {u16 tag, two checksum bytes, u32
// data length, data} whose bytes sum to 0. The firmware answers from the
// records kept in its state ("flashinfo.N" = hexadecimal data, several records
// of one tag separated by commas); tests build theirs with the switches below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CFwState.h"

namespace fwsim {

class CFwBlobBuilder {
public:
    // One record; fBadSum leaves its sum at 1.
    CFwBlobBuilder& Add(uint16_t usTag, const Bytes& data, bool fBadSum = false);
    CFwBlobBuilder& AddHex(uint16_t usTag, const std::string& sHex, bool fBadSum = false);
    // Every record kept in the state, in tag order.
    CFwBlobBuilder& AddFromState(const CFwState& state);
    // The blob; the last cut bytes are left out (a record running past the end).
    Bytes Build(size_t nCut = 0) const;

    static Bytes Record(uint16_t usTag, const Bytes& data, bool fBadSum = false);
    static Bytes FromHex(const std::string& sHex);
    // The realistic records of a fresh firmware: tag -> hexadecimal data.
    static std::vector<std::pair<uint16_t, std::string>> Defaults();
    static std::string StateKey(uint16_t usTag);

private:
    Bytes m_blob;
};

}  // namespace fwsim
