// The multi-step update of the simulated firmware, shared by the flash-update
// API (category 8) and the UEFI flash category (0x8203): the first step carries
// the whole buffer and is checked; the image is kept; "in progress" answers for
// flash.steps further steps (default 12); then completion. A runtime update
// writes the flash part block by block as its progress moves (one block per
// progress state, the last with the completion), so an update that is cut off
// leaves the flash part partly written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CFwFlash.h"
#include "CFwModel.h"

namespace fwsim {

// The runtime switch of the update requests (categories 8 and 0x8203).
const uint64_t FW_SPECIAL_RUNTIME = 0x200000;

struct FwPart {
    uint16_t usContent = 0;
    uint64_t ullStart = 0;  // from byte 46
    uint64_t ullSize = 0;
};

// "in progress" answers after the first step: flash.steps, default 12.
inline unsigned FwUpdateSteps(const CFwState& state) { return static_cast<unsigned>(state.GetNumber("flash.steps", 12)); }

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
        m_uBlocks = uSteps + 1;
        m_uBlocksWritten = 0;
        m_fStepped = false;
    }
    // One more step: true while the firmware still works.
    bool Advance()
    {
        m_fStepped = false;
        if (m_uRepeatLeft > 0) {
            if (m_uRepeatLeft != STALL_NEVER)
                --m_uRepeatLeft;
            return true;
        }
        m_uRepeatLeft = m_uRepeat;
        m_fStepped = true;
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

    // With the runtime switch: writes the block of the progress state just reached
    // (every block left with the completion). False when the flash part failed.
    bool WriteBlocks(CFwFlash& flash, bool fCompletion);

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
    unsigned m_uBlocks = 1;
    unsigned m_uBlocksWritten = 0;
    bool m_fStepped = false;  // the last Advance moved the progress state
};

}  // namespace fwsim
