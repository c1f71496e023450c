// The multi-step update of the simulated firmware, shared by the flash-update
// API (category 8) and the UEFI flash category (0x8203): the first step carries
// the whole buffer and is checked; the image is kept; "in progress" answers for
// flash.steps further steps (default 2); then completion.
#pragma once

#include <cstdint>
#include <string>

#include "CFwFlash.h"
#include "CFwModel.h"

namespace fwsim {

struct FwPart {
    uint16_t usContent = 0;
    uint64_t ullStart = 0;  // from byte 46
    uint64_t ullSize = 0;
};

// Parses the descriptor table at byte 46: signature, 18-byte descriptors, an end
// token of nTokenSize bytes. 1 when sound, else the error code to answer.
uint16_t FwParseDescriptors(const Bytes& request, size_t nTokenSize, std::vector<FwPart>& parts);

class CFwUpdateSequence {
public:
    bool Active() const { return m_fActive; }
    void Drop() { *this = CFwUpdateSequence(); }

    enum : unsigned { STALL_NEVER = ~0u };

    // Starts a sequence for the image and configuration data of the first step;
    // every progress state is answered uRepeat more times (STALL_NEVER: for ever).
    void Start(uint64_t ullMode, size_t nFullSize, const Bytes& image, const Bytes& config, unsigned uSteps,
               unsigned uRepeat = 0)
    {
        m_uRepeat = uRepeat;
        m_uRepeatLeft = 0;
        m_fActive = true;
        m_ullMode = ullMode;
        m_nFullSize = nFullSize;
        m_image = image;
        m_config = config;
        m_uRemaining = uSteps;
        m_usProgressState = 0;
    }
    // One more step: true while the firmware still works.
    bool Advance()
    {
        if (m_uRepeatLeft > 0) {
            if (m_uRepeatLeft != STALL_NEVER)
                --m_uRepeatLeft;
            return true;
        }
        m_uRepeatLeft = m_uRepeat;
        m_usProgressState = static_cast<uint16_t>(m_usProgressState + 10);
        if (m_uRemaining == 0)
            return false;
        --m_uRemaining;
        return true;
    }

    uint64_t Mode() const { return m_ullMode; }
    size_t FullSize() const { return m_nFullSize; }
    const Bytes& Image() const { return m_image; }
    const Bytes& Config() const { return m_config; }
    uint16_t ProgressState() const { return m_usProgressState; }

private:
    bool m_fActive = false;
    uint64_t m_ullMode = 0;
    size_t m_nFullSize = 0;
    Bytes m_image;
    Bytes m_config;
    unsigned m_uRemaining = 0;
    unsigned m_uRepeat = 0;
    unsigned m_uRepeatLeft = 0;
    uint16_t m_usProgressState = 0;
};

}  // namespace fwsim
