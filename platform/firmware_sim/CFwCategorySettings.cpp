// Category 2 of the simulated firmware: the entry with password (function 1,
// sub-function 1, versions 1 and 2) checked against the settings store:
//   setup.password   the setup password, kept as FwPasswords.h says (empty: none set)
//   setup.encoding   the password encoding the firmware uses, 1 scan codes or 2 UTF-16
//   setup.quirk      "handle0": a granted entry answers handle 0 (firmware without sessions);
//                    "extra11": a wrong password answers 0x0105 with extra status 11
#include <string>

#include "CFwModel.h"
#include "FwBytes.h"
#include "FwPasswords.h"
#include "FwPlatformCategories.h"
#include "IFwCategory.h"

namespace fwsim {

namespace {

// Keeps nothing between calls: each entry reads the settings afresh, so a changed password or
// encoding counts from the next call on.
class CFwCategorySettings : public IFwCategory {
public:
    uint16_t Code() const override { return 2; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        // The data functions get the first look at every call; only what they decline is tried as
        // an entry.
        if (FwSettingsDataHandle(fw, call))
            return true;
        if (Get16(call.request, AT_FUNCTION) != 1)
            return false;
        const uint16_t usVersion = Get16(call.request, AT_VERSION);
        const std::string sPassword = fw.State().Get("setup.password");
        const unsigned uFirmwareEncoding = static_cast<unsigned>(fw.State().GetNumber("setup.encoding", 1));
        const std::string sQuirk = fw.State().Get("setup.quirk");
        const uint16_t usRights = Get16(call.request, 38);
        const size_t nRequest = call.request.size();

        unsigned uEncoding;
        size_t nLengthAt, nDataAt;
        // Version 1 has no encoding byte and always means scan codes. Version 2 puts that byte at
        // offset 40, which moves the length and the password up by one.
        if (usVersion == 1) {
            uEncoding = 1;
            nLengthAt = 40;
            nDataAt = 42;
        } else if (usVersion == 2) {
            uEncoding = nRequest > 40 ? call.request[40] : 0;
            nLengthAt = 41;
            nDataAt = 43;
        } else {
            fw.Fail(call, EC_STRUCTURE_VERSION);
            return true;
        }
        const size_t nLength = Get16(call.request, nLengthAt);
        // Every outcome after the version test passes through here, so a version 2 caller gets the
        // firmware's encoding on refusals as well.
        auto answer = [&](uint16_t usError) {
            if (usError == EC_SUCCESS) {
                if (sQuirk == "handle0") {
                    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
                    Set32(call.response, AT_HANDLE, 0);
                } else {
                    fw.SessionOpen(call);
                }
            } else {
                fw.Fail(call, usError);
            }
            if (usVersion == 2 && call.response.size() > 40)
                call.response[40] = static_cast<uint8_t>(uFirmwareEncoding);
        };
        if (fw.SessionCategory() != 0) {
            answer(EC_OTHER_DRIVER);
            return true;
        }
        // The password must end inside the request: in version 1, 48 bytes hold at most 42 + 6, so
        // a length of 7 is refused.
        if (nRequest < nDataAt || nDataAt + nLength > nRequest) {
            answer(EC_UNEXPECTED_DATA);
            // The extra status is the position of the length field counted from AT_LENGTH, so it
            // is one higher for version 2 than for version 1. It is set after answer has built the
            // failure.
            Set16(call.response, AT_EXTRA_STATUS, static_cast<uint16_t>(nLengthAt - AT_LENGTH));
            return true;
        }
        // Version 1 skips this test; its bytes are compared as scan codes whatever the firmware
        // uses.
        if (usVersion == 2 && uEncoding != 0 && uEncoding != uFirmwareEncoding) {
            answer(EC_ENCODING);
            return true;
        }
        const Bytes given(call.request.begin() + static_cast<long>(nDataAt),
                          call.request.begin() + static_cast<long>(nDataAt + nLength));
        // Rights 1 are granted without a password, and the bytes given are then not looked at. For
        // other rights with a password set, a version 2 request with encoding 0 counts as a wrong
        // password.
        const bool fNeeded = !sPassword.empty() && usRights != 1;
        const bool fMatch = !fNeeded || (uEncoding != 0 && FwPasswordGiven(sPassword, given, uEncoding));
        if (!fMatch && sQuirk == "extra11") {
            answer(EC_UNEXPECTED_DATA);
            Set16(call.response, AT_EXTRA_STATUS, static_cast<uint16_t>(nLengthAt - AT_LENGTH));
            return true;
        }
        answer(fMatch ? EC_SUCCESS : EC_PASSWORD);
        return true;
    }
};

}  // namespace

IFwCategory& FwCategorySettings()
{
    static CFwCategorySettings s_category;
    return s_category;
}

}  // namespace fwsim
