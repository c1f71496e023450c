// Category 8 of the simulated firmware, the flash-update API. Settings used:
//   flash.level.max   highest privilege level granted (default 2)
//   flash.quirk       "handle0" or "extra11", as setup.quirk of category 2
//   flash.steps       "in progress" answers after the first step (default 12)
// An image is judged as CFwImage.h says (flash.idoffset, flash.checksum), the
// configuration data as CFwConfigData.h says; a runtime update writes the flash
// part block by block as the steps arrive (CFwUpdateSequence.h).
//   flash.stall       N: every progress state is answered N more times; "never": the
//                     progress state never changes and the update never ends
// The password is the setup password (setup.password, setup.encoding; FwPasswords.h).
//   flash.password.empty  "allow": an entry at level 1 without password bytes is granted
//                         even when a password is set, for reading the flash information
//                         only: such a session cannot take an image or write blocks
#include <algorithm>
#include <cstring>
#include <string>

#include "CFwBlobBuilder.h"
#include "CFwConfigData.h"
#include "CFwFlash.h"
#include "CFwImage.h"
#include "CFwModel.h"
#include "CFwUpdateSequence.h"
#include "FwBytes.h"
#include "FwPasswords.h"
#include "IFwCategory.h"

namespace fwsim {

namespace {

// A step without this bit is a first step: it replaces a running update and carries the data that
// Step checks.
const uint64_t SPECIAL_CONTINUE = 0x1;
const uint64_t SPECIAL_ABORT = 0x2;
const uint64_t SPECIAL_CAPSULE_ON_DISK = 0x0010000000000000ull;
// First of five neighbouring bits that CheckAreas reaches by shifting left 0 to 4 places; the last
// one is 0x100000000, so the constant has to be 64 bits wide. AreasOf moves them down: 0x20000000
// / 0x10000000 = 2, and 2 << 2 = 0x08.
const uint64_t SPECIAL_AREA_FIRST = 0x10000000ull;  // logo; then setup, system data, passwords, boot order
const uint16_t EC_INPUT_BUFFER = 0x0457;
const uint16_t EC_IMAGE_TYPE = 0x0458;
const uint16_t EC_PROGRAMMING = 0x0403;
const uint16_t EC_POLICY = 0x042D;
const uint16_t EC_CALL_FIRST = 0x0466;
const uint16_t EC_DATA_ID_UNKNOWN = 0x0104;

// Areas of the request's mode bits as UPDATE_AREAS bits (logo 0x04 ... boot order 0x40).
uint32_t AreasOf(uint64_t ullSpecial) { return static_cast<uint32_t>((ullSpecial / SPECIAL_AREA_FIRST) & 0x1F) << 2; }

// The result is handed over when a sequence starts, so a change of the setting during an update
// has no effect until the next first step.
unsigned StallOf(const CFwState& st)
{
    const std::string s = st.Get("flash.stall");
    return s == "never" ? CFwUpdateSequence::STALL_NEVER : static_cast<unsigned>(st.GetNumber("flash.stall", 0));
}

// Enter opens the session and notes its level, Step feeds the sequence, and Complete ends it by
// writing or pending the data. The sequence, the level and the information-only mark live in the
// object between calls, so leaving and rebooting have to reset all three together.
class CFwCategoryFlashUpdate : public IFwCategory {
public:
    uint16_t Code() const override { return 8; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
        if (usFunction == 1) {
            Enter(fw, call);
            return true;
        }
        // Only this category's own state is cleared, and only when SessionCheck accepts the call,
        // so a rejected call cannot end a running update. The result is false in either case: the
        // call itself is not answered here.
        if (usFunction == 2) {
            if (fw.SessionCheck(call) == EC_SUCCESS) {
                m_seq.Drop();
                m_usLevel = 0;
                m_fInfoOnly = false;
            }
            return false;
        }
        if (usFunction < 3 || usFunction > 7)
            return false;
        const uint16_t usCheck = fw.SessionCheck(call);
        if (usCheck != EC_SUCCESS) {
            fw.Fail(call, usCheck);
            return true;
        }
        CFwFlash flash(fw.State());
        switch (usFunction) {
        // The level is tested before the archive, so a session below the policy level gets
        // EC_POLICY even when there is no archive to read.
        case 4:
        case 6:
            // Saving needs the level that the save policy of tag 43 names.
            if (m_usLevel < SavePolicyLevel(fw))
                fw.Fail(call, EC_POLICY);
            else if (usFunction == 4 && flash.Archive().empty())
                fw.Fail(call, EC_DATA_ID_UNKNOWN);
            else
                Read(fw, call, usFunction == 4 ? flash.Archive() : flash.ConfigurationData());
            break;
        case 5:
            Read(fw, call, flash.FlashInfo());
            break;
        default:
            if (m_fInfoOnly)
                fw.Fail(call, EC_PASSWORD);
            else
                Step(fw, call, usFunction);
            break;
        }
        return true;
    }

    // An unfinished sequence does not outlive the reboot; what was put into the state before is
    // left to CFwFlash::Reboot.
    void Reboot(CFwModel& fw) override
    {
        m_seq.Drop();
        m_usLevel = 0;
        m_fInfoOnly = false;
        CFwFlash(fw.State()).Reboot();
    }

private:
    // Reads the level at offset 38, the encoding at 40, the password length at 41 and the password
    // from 43 on. The tests run in a fixed order (open session, level, length, encoding,
    // password), and the first that fails decides the error.
    void Enter(CFwModel& fw, TyxoCall& call)
    {
        const CFwState& st = fw.State();
        const uint16_t usLevel = Get16(call.request, 38);
        const unsigned uEncoding = call.request.size() > 40 ? call.request[40] : 0;
        const size_t nLength = Get16(call.request, 41);
        const unsigned uFirmwareEncoding = static_cast<unsigned>(st.GetNumber("setup.encoding", 1));
        const std::string sPassword = st.Get("setup.password");
        const std::string sQuirk = st.Get("flash.quirk");
        // A level above the maximum is lowered, not refused: a request for 2 with flash.level.max
        // at 1 opens at level 1, and the caller sees that in the answer at offset 38.
        const uint16_t usGranted = static_cast<uint16_t>(std::min<uint64_t>(usLevel, st.GetNumber("flash.level.max", 2)));
        // Captured by reference, so finish sees the value set further down, just before the last
        // call.
        bool fInfoGrant = false;
        auto finish = [&](uint16_t usError) {
            // This grant opens no session, so m_usLevel and m_fInfoOnly keep their values.
            if (usError == EC_SUCCESS && sQuirk == "handle0") {
                fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
                Set32(call.response, AT_HANDLE, 0);
            } else if (usError == EC_SUCCESS) {
                if (fw.SessionOpen(call)) {
                    m_usLevel = usGranted;
                    m_fInfoOnly = fInfoGrant;
                }
            } else {
                fw.Fail(call, usError);
            }
            // The error is read back from the response because SessionOpen may have refused
            // although usError was success; the granted level is reported only for a real success.
            if (Get16(call.response, AT_ERROR) == EC_SUCCESS)
                Set16(call.response, 38, usGranted);
            // The firmware's encoding is reported on failure too, so a caller refused with
            // EC_ENCODING learns which one to use.
            if (call.response.size() > 40)
                call.response[40] = static_cast<uint8_t>(uFirmwareEncoding);
        };
        if (fw.SessionCategory() != 0) {
            finish(EC_OTHER_DRIVER);
            return;
        }
        if (usLevel < 1 || usLevel > 2) {
            finish(EC_UNEXPECTED_DATA);
            return;
        }
        // The fixed part must be there and the password must end inside the request: 50 bytes
        // leave room for 7 password bytes, and a length of 8 fails because 43 + 8 = 51. The copy
        // into given depends on this test.
        if (call.request.size() < 43 || 43 + nLength > call.request.size()) {
            finish(EC_UNEXPECTED_DATA);
            Set16(call.response, AT_EXTRA_STATUS, 11);
            return;
        }
        // Encoding 0 passes and goes to FwPasswordGiven unchanged. With a firmware encoding of 1,
        // the values 0 and 1 go on and 2 is refused.
        if (uEncoding != 0 && uEncoding != uFirmwareEncoding) {
            finish(EC_ENCODING);
            return;
        }
        const Bytes given(call.request.begin() + 43, call.request.begin() + 43 + static_cast<long>(nLength));
        // "flash.password.empty allow": an entry without password bytes gets level 1 (information).
        const bool fInfoOnly = nLength == 0 && usLevel == 1 && st.Get("flash.password.empty") == "allow";
        const bool fPassword =
            sPassword.empty() || FwPasswordGiven(sPassword, given, uEncoding);
        // The session is marked information-only just when the switch alone let it in. With no
        // password set, the same empty entry gets an ordinary level 1 session.
        fInfoGrant = fInfoOnly && !fPassword;
        const bool fMatch = fPassword || fInfoOnly;
        if (!fMatch && sQuirk == "extra11") {
            finish(EC_UNEXPECTED_DATA);
            Set16(call.response, AT_EXTRA_STATUS, 11);
            return;
        }
        finish(fMatch ? EC_SUCCESS : EC_PASSWORD);
    }

    // Byte 0 of the tag 43 data is the lowest level that may save. Data starting with 02 shuts out
    // level 1 sessions; without a record level 1 is enough.
    static uint16_t SavePolicyLevel(CFwModel& fw)
    {
        const Bytes policy = CFwBlobBuilder::FromHex(fw.State().Get(CFwBlobBuilder::StateKey(43)));
        return policy.empty() ? 1 : policy[0];
    }

    static void Read(CFwModel& fw, TyxoCall& call, const Bytes& data)
    {
        const size_t nRoom = call.response.size() - AT_UEFI_DATA;
        if (nRoom < data.size()) {
            fw.Fail(call, EC_BUFFER_TOO_SMALL);
        } else {
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            std::copy(data.begin(), data.end(), call.response.begin() + AT_UEFI_DATA);
        }
        // The full size is reported in both cases: with room for 100 bytes and 300 to deliver, the
        // caller gets the error together with 300 and can come back with a larger buffer.
        Set64(call.response, AT_DATA_SIZE, data.size());
    }

    // A restore takes configuration data of this board and BIOS only.
    static uint16_t CheckConfigurationData(CFwModel& fw, const Bytes& config)
    {
        // This test has to come first, since FwConfigurationDataCheck reads fixed offsets of the
        // head without looking at the length.
        if (!FwConfigurationDataIsCapsule(config))
            return EC_IMAGE_TYPE;
        return FwConfigurationDataCheck(fw.State(), config);
    }

    // The tag 43 data holds one permission mask for level 1 at offset 1 and one for level 2 at
    // offset 9. Bit i of the mask permits area i, so request bit 0x20000000 (i = 1) needs mask bit
    // 0x2. One forbidden area refuses the whole request.
    uint16_t CheckAreas(CFwModel& fw, uint64_t ullSpecial) const
    {
        const Bytes policy = CFwBlobBuilder::FromHex(fw.State().Get(CFwBlobBuilder::StateKey(43)));
        const uint32_t ulPermitted = Get32(policy, m_usLevel >= 2 ? 9 : 1);
        for (int i = 0; i < 5; ++i)
            if ((ullSpecial & (SPECIAL_AREA_FIRST << i)) && !(ulPermitted & (1u << i)))
                return EC_POLICY;
        return EC_SUCCESS;
    }

    // A first step is checked in full before the sequence starts; a continuation is checked only
    // for a running sequence and its length. Both then advance the sequence by one, so the first
    // step already counts.
    void Step(CFwModel& fw, TyxoCall& call, uint16_t usFunction)
    {
        const uint64_t ullSpecial = Get64(call.request, 10);
        const size_t nSize = call.request.size();
        if (Get64(call.request, AT_DATA_SIZE) != nSize - AT_UEFI_DATA) {
            fw.Fail(call, EC_INPUT_BUFFER);
            return;
        }
        // Abort is tested before the continue bit, so a request with both (0x3) aborts. It
        // succeeds even when no update is running.
        if (ullSpecial & SPECIAL_ABORT) {
            m_seq.Drop();
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            Set16(call.response, AT_ACTION, 1);
            return;
        }
        if (!(ullSpecial & SPECIAL_CONTINUE)) {
            // The old update is gone before the new data is judged. After a refused first step, a
            // continuation therefore gets EC_CALL_FIRST and cannot resume the earlier one.
            m_seq.Drop();
            Bytes image, config;
            uint16_t usError = CheckAreas(fw, ullSpecial);
            if (usError == EC_SUCCESS && usFunction == 7) {
                // Function 7 has no descriptors: everything after the head is configuration data.
                config.assign(call.request.begin() + AT_UEFI_DATA, call.request.end());
                usError = CheckConfigurationData(fw, config);
            } else if (usError == EC_SUCCESS) {
                // A payload of nothing but zeros, or an empty one, counts as a placeholder when
                // the capsule-on-disk bit is set. It is not parsed for descriptors, and the update
                // starts without image and configuration data.
                const bool fPlaceholder =
                    (ullSpecial & SPECIAL_CAPSULE_ON_DISK) &&
                    std::all_of(call.request.begin() + AT_UEFI_DATA, call.request.end(), [](uint8_t b) { return b == 0; });
                std::vector<FwPart> parts;
                if (!fPlaceholder)
                    usError = FwParseDescriptors(call.request, 2, parts);
                // Content 1 is the image and 5 the configuration data; any other content refuses
                // the request. If a content occurs twice, the later part replaces the earlier one.
                for (const FwPart& p : parts) {
                    if (usError != EC_SUCCESS)
                        break;
                    const auto first = call.request.begin() + static_cast<long>(AT_UEFI_DATA + p.ullStart);
                    const Bytes data(first, first + static_cast<long>(p.ullSize));
                    if (p.usContent == 1)
                        image = data;
                    else if (p.usContent == 5)
                        config = data;
                    else
                        usError = EC_IMAGE_TYPE;
                }
                if (usError == EC_SUCCESS && !image.empty())
                    usError = FwImageJudge(fw.State(), image);
                if (usError == EC_SUCCESS && !config.empty())
                    usError = CheckConfigurationData(fw, config);
                // Configuration data without an image is accepted here only with the
                // capsule-on-disk bit; otherwise it has to come through function 7.
                if (usError == EC_SUCCESS && !fPlaceholder && image.empty() && !(ullSpecial & SPECIAL_CAPSULE_ON_DISK))
                    usError = EC_INPUT_BUFFER;
            }
            if (usError != EC_SUCCESS) {
                fw.Fail(call, usError);
                return;
            }
            // The size of this request becomes the full size that later continuations are measured
            // against.
            m_seq.Start(ullSpecial, nSize, image, config, FwUpdateSteps(fw.State()), StallOf(fw.State()));
        } else {
            if (!m_seq.Active()) {
                fw.Fail(call, EC_CALL_FIRST);
                return;
            }
            // A short continuation only after a whole first step, and only when the
            // firmware offers the optimized memory handling.
            const Bytes optimized = CFwBlobBuilder::FromHex(fw.State().Get(CFwBlobBuilder::StateKey(46)));
            const bool fShortAllowed = !optimized.empty() && optimized[0] != 0;
            // After a first step of 5000 bytes, a continuation may have 5000 or, if allowed, 1070
            // bytes; after one of 800 bytes only 800 fits. A wrong length leaves the sequence
            // running, so the step can be repeated.
            if (nSize != m_seq.FullSize() && !(fShortAllowed && nSize == std::min<size_t>(m_seq.FullSize(), 1070))) {
                fw.Fail(call, EC_INPUT_BUFFER);
                return;
            }
        }
        // True means that more steps follow. A failed write drops the sequence, and the caller
        // must begin again with a first step.
        if (m_seq.Advance()) {
            CFwFlash flash(fw.State());
            if (!m_seq.WriteBlocks(flash, false)) {
                m_seq.Drop();
                fw.Fail(call, EC_PROGRAMMING);
                return;
            }
            fw.Respond(call, ST_SUCCESS, EC_IN_PROGRESS);
            Set16(call.response, AT_PROGRESS_STATE, m_seq.ProgressState());
            Set16(call.response, AT_PROGRESS_CODE, usFunction == 3 ? 0x5001 : 0x5011);
            return;
        }
        Complete(fw, call);
    }

    // The runtime bit wins over the capsule-on-disk bit; with neither, the data is pended for
    // POST. The action code in the answer tells which way was taken: 1, 5 or 2.
    void Complete(CFwModel& fw, TyxoCall& call)
    {
        CFwFlash flash(fw.State());
        const uint64_t ullMode = m_seq.Mode();
        uint16_t usAction;
        bool fOk;
        const uint32_t ulAreas = AreasOf(ullMode);
        if (ullMode & FW_SPECIAL_RUNTIME) {
            // The configuration data is written only after the last image blocks succeeded; if
            // there is none, the image alone decides.
            fOk = m_seq.WriteBlocks(flash, true) &&
                  (m_seq.Config().empty() || flash.ConfigurationDataWrite(m_seq.Config(), ulAreas));
            usAction = 1;
        } else if (ullMode & SPECIAL_CAPSULE_ON_DISK) {
            fOk = flash.CapsulePend("disk", m_seq.Image(), m_seq.Config(), ulAreas);
            usAction = 5;
        } else {
            fOk = flash.CapsulePend("post", m_seq.Image(), m_seq.Config(), ulAreas);
            usAction = 2;
        }
        // Mode, image and configuration data are taken from the sequence above, so it may be
        // dropped only now. It goes on failure too, which rules out a second completion.
        m_seq.Drop();
        if (!fOk) {
            fw.Fail(call, EC_PROGRAMMING);
            return;
        }
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        Set16(call.response, AT_ACTION, usAction);
    }

    CFwUpdateSequence m_seq;
    // Level 0 stands for no entry yet; Enter accepts requests for 1 and 2 only.
    uint16_t m_usLevel = 0;
    bool m_fInfoOnly = false;  // entered without the password by "flash.password.empty allow"
};

}  // namespace

// One object serves the whole process, so its session and update state lasts until a leave, an
// abort or a reboot clears it.
IFwCategory& FwCategoryFlashUpdate()
{
    static CFwCategoryFlashUpdate s_category;
    return s_category;
}

}  // namespace fwsim
