// The simulated flash part behind categories 3, 8 and 0x8203: the current image
// ("flash.bin", 0xFF-filled to the flash size of tag 7 until first written), the
// configuration data ("config.bin"), the debug-code archive ("archive.bin") and
// a pending capsule ("capsule.bin" with "capsule.pending" = post | disk and
// "capsule.kind" = image | config).
#pragma once

#include <cstdint>
#include <string>

#include "CFwState.h"

namespace fwsim {

class CFwFlash {
public:
    explicit CFwFlash(CFwState& state) : m_state(state) {}

    uint32_t FlashSize() const;
    Bytes Image() const;
    bool ImageWrite(const Bytes& image);
    Bytes ConfigurationData() const;
    bool ConfigurationDataWrite(const Bytes& data);
    Bytes Archive() const;
    // The flash-information blob of the state's records.
    Bytes FlashInfo() const;

    // Keeps a capsule for the next restart and marks tag 39 "pending".
    bool CapsulePend(const std::string& sMode, const std::string& sKind, const Bytes& payload);
    // At a restart: applies a pending capsule and rewrites tag 39 with its result.
    void Reboot();

    // The hexadecimal data of tag 39 for a status, basic error, error and progress code, stamped now.
    static std::string LastCapsuleRecord(uint16_t usStatus, uint16_t usBasic, uint16_t usError, uint16_t usProgress);

private:
    CFwState& m_state;
};

}  // namespace fwsim
