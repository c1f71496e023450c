// Category 0x8203 of the simulated firmware (UEFI flash: flash information,
// archive, update steps with an 8-byte end token; flash.steps and flash.stall
// as in category 8; the image judged as CFwImage.h says; with the runtime switch
// written block by block as the steps arrive, else pended as a capsule on POST)
// and category 3 (legacy
// flash: image information, archive and block update; the driver refuses
// the last two unless the simulator runs "firmware only").
#include <algorithm>

#include "CFwFlash.h"
#include "CFwImage.h"
#include "CFwModel.h"
#include "CFwUpdateSequence.h"
#include "FwBytes.h"
#include "IFwCategory.h"

namespace fwsim {

namespace {

// The data size goes into the answer even when the buffer is too small, so the caller knows how
// much room to provide.
void ReadInto(CFwModel& fw, TyxoCall& call, const Bytes& data)
{
    const size_t nRoom = call.response.size() - AT_UEFI_DATA;
    if (nRoom < data.size()) {
        fw.Fail(call, EC_BUFFER_TOO_SMALL);
    } else {
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        std::copy(data.begin(), data.end(), call.response.begin() + AT_UEFI_DATA);
    }
    Set64(call.response, AT_DATA_SIZE, data.size());
}

// The sequence is the only state kept between calls. Step starts it, moves it on with each
// continuation and finishes it by writing or pending the image; leaving, aborting and rebooting
// drop it.
class CFwCategoryUefiFlash : public IFwCategory {
public:
    uint16_t Code() const override { return 0x8203; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
        // Dropping the sequence is all that happens here for function 2; the range test below then
        // returns false, leaving the call unanswered.
        if (usFunction == 2 && fw.SessionCheck(call) == EC_SUCCESS)
            m_seq.Drop();
        if (usFunction < 3 || usFunction > 5)
            return false;
        const uint16_t usCheck = fw.SessionCheck(call);
        if (usCheck != EC_SUCCESS) {
            fw.Fail(call, usCheck);
            return true;
        }
        CFwFlash flash(fw.State());
        if (usFunction == 5)
            ReadInto(fw, call, flash.FlashInfo());
        else if (usFunction == 4)
            ReadInto(fw, call, flash.Image());
        else
            Step(fw, call);
        return true;
    }

    // CFwFlash::Reboot is called by category 8, not here.
    void Reboot(CFwModel&) override { m_seq.Drop(); }

private:
    // Does the work of a step as category 8 does, but without levels, area permissions or
    // configuration data.
    void Step(CFwModel& fw, TyxoCall& call)
    {
        const uint64_t ullSpecial = Get64(call.request, 10);
        if (Get64(call.request, AT_DATA_SIZE) != call.request.size() - AT_UEFI_DATA) {
            fw.Fail(call, 0x0457);
            return;
        }
        // Tested before the continue bit, so a request with both bits set aborts.
        if (ullSpecial & 0x2) {
            m_seq.Drop();
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            Set16(call.response, AT_ACTION, 1);
            return;
        }
        // The sequence is replaced only once all checks have passed; a refused first step leaves
        // an earlier update as it was.
        if (!(ullSpecial & 0x1)) {
            std::vector<FwPart> parts;
            uint16_t usError = FwParseDescriptors(call.request, 8, parts);
            Bytes image;
            // Contents up to 4 are accepted, but only 1 is kept. A request without an image can
            // therefore start an update, which ends in success with nothing to flash.
            for (const FwPart& p : parts) {
                if (p.usContent > 4)
                    usError = 0x0458;
                if (p.usContent == 1) {
                    const auto first = call.request.begin() + static_cast<long>(AT_UEFI_DATA + p.ullStart);
                    image.assign(first, first + static_cast<long>(p.ullSize));
                }
            }
            if (usError == EC_SUCCESS && !image.empty())
                usError = FwImageJudge(fw.State(), image);
            if (usError != EC_SUCCESS) {
                fw.Fail(call, usError);
                return;
            }
            const std::string sStall = fw.State().Get("flash.stall");
            // The request size given here is the one each continuation must have.
            m_seq.Start(ullSpecial, call.request.size(), image, Bytes(), FwUpdateSteps(fw.State()),
                        sStall == "never" ? CFwUpdateSequence::STALL_NEVER
                                          : static_cast<unsigned>(fw.State().GetNumber("flash.stall", 0)));
        } else if (!m_seq.Active() || call.request.size() != m_seq.FullSize()) {
            // A continuation needs a running sequence and exactly the length of the first step;
            // there is no short form as in category 8. Both cases get the same error, and a
            // running sequence stays active.
            fw.Fail(call, 0x0466);
            return;
        }
        CFwFlash flash(fw.State());
        if (m_seq.Advance()) {
            // After a failed write the sequence is dropped, so the update can only be started
            // anew.
            if (!m_seq.WriteBlocks(flash, false)) {
                m_seq.Drop();
                fw.Fail(call, 0x0403);
                return;
            }
            fw.Respond(call, ST_SUCCESS, EC_IN_PROGRESS);
            Set16(call.response, AT_PROGRESS_STATE, m_seq.ProgressState());
            Set16(call.response, AT_PROGRESS_CODE, 0x8140);
            return;
        }
        // Flashed at once when asked for runtime flashing; else a capsule on POST
        // that the next reboot applies.
        const bool fRuntime = (m_seq.Mode() & FW_SPECIAL_RUNTIME) != 0;
        // An empty image counts as success. The pended capsule has no configuration data, hence
        // the area mask 0.
        const bool fOk = m_seq.Image().empty() || (fRuntime ? m_seq.WriteBlocks(flash, true)
                                                            : flash.CapsulePend("post", m_seq.Image(), Bytes(), 0));
        // Mode and image have been read by now; fRuntime keeps the one thing the answer still
        // needs.
        m_seq.Drop();
        if (!fOk) {
            fw.Fail(call, 0x0403);
            return;
        }
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        Set16(call.response, AT_ACTION, fRuntime ? 1 : 2);
    }

    // Separate from the sequence of category 8, so a step in one category does not advance an
    // update in the other.
    CFwUpdateSequence m_seq;
};

// Works without state of its own: each call is answered from the flash part alone. Function 3 is
// acknowledged without reading its data.
class CFwCategoryLegacyFlash : public IFwCategory {
public:
    uint16_t Code() const override { return 3; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
        if (usFunction < 3 || usFunction > 5)
            return false;
        const uint16_t usCheck = fw.SessionCheck(call);
        if (usCheck != EC_SUCCESS) {
            fw.Fail(call, usCheck);
            return true;
        }
        CFwFlash flash(fw.State());
        if (usFunction == 5) {
            // The sector map: half, quarter, quarter of the flash part.
            const uint32_t ulSize = flash.FlashSize();
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            Set32(call.response, AT_LEGACY_DATA, 0x00010001);
            // Pairs of start and size, closed by 0xFFFFFFFF and 0. A part of 0x1000000 bytes gives
            // 0 / 0x800000, 0x800000 / 0x400000 and 0xC00000 / 0x400000. The eight values fill
            // offsets 42 to 73.
            const uint32_t aul[] = {0, ulSize / 2, ulSize / 2, ulSize / 4, ulSize / 2 + ulSize / 4, ulSize / 4, 0xFFFFFFFF, 0};
            for (size_t i = 0; i < 8; ++i)
                Set32(call.response, 42 + 4 * i, aul[i]);
        } else if (usFunction == 4) {
            const Bytes image = flash.Image();
            // The size needed is not reported here, unlike in ReadInto; the caller has to know it
            // from the sector map.
            if (call.response.size() < AT_LEGACY_DATA + image.size()) {
                fw.Fail(call, EC_BUFFER_TOO_SMALL);
                return true;
            }
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            std::copy(image.begin(), image.end(), call.response.begin() + AT_LEGACY_DATA);
        } else {
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        }
        return true;
    }
};

}  // namespace

IFwCategory& FwCategoryUefiFlash()
{
    static CFwCategoryUefiFlash s_category;
    return s_category;
}

IFwCategory& FwCategoryLegacyFlash()
{
    static CFwCategoryLegacyFlash s_category;
    return s_category;
}

}  // namespace fwsim
