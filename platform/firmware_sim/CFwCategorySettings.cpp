// Category 2 of the simulated firmware: the entry with password (function 1,
// sub-function 1, versions 1 and 2) checked against the settings store:
//   setup.password   the setup password as text (empty: none set)
//   setup.encoding   the password encoding the firmware uses, 1 scan codes or 2 UTF-16
//   setup.quirk      "handle0": a granted entry answers handle 0 (firmware without sessions);
//                    "extra11": a wrong password answers 0x0105 with extra status 11
#include <cstring>
#include <string>

#include "CFwModel.h"
#include "FwBytes.h"
#include "FwPlatformCategories.h"
#include "IFwCategory.h"

namespace fwsim {

namespace {

const char s_szKeys[] = "aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ`~1!2@3#4$5%6^7&8*9(0)-_=+";
const uint8_t s_aucCodes[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                              0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
                              0x29, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};

}  // namespace

// The stored password as the firmware compares it: scan codes or UTF-16 units, each with its 0.
Bytes FwSetupPasswordEncoded(const std::string& sPassword, unsigned uEncoding)
{
    Bytes b;
    if (sPassword.empty() || uEncoding == 0)
        return b;
    for (char c : sPassword) {
        if (uEncoding == 1) {
            const char* p = strchr(s_szKeys, c);
            b.push_back(p != nullptr && c != 0 ? s_aucCodes[(p - s_szKeys) / 2] : 0xFF);
        } else {
            const uint16_t us = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
            b.push_back(static_cast<uint8_t>(us));
            b.push_back(static_cast<uint8_t>(us >> 8));
        }
    }
    b.insert(b.end(), uEncoding == 1 ? 1 : 2, 0);
    return b;
}

namespace {

class CFwCategorySettings : public IFwCategory {
public:
    uint16_t Code() const override { return 2; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        if (FwPermissionHandle(fw, call))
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
        if (nRequest < nDataAt || nDataAt + nLength > nRequest) {
            answer(EC_UNEXPECTED_DATA);
            Set16(call.response, AT_EXTRA_STATUS, static_cast<uint16_t>(nLengthAt - AT_LENGTH));
            return true;
        }
        if (usVersion == 2 && uEncoding != 0 && uEncoding != uFirmwareEncoding) {
            answer(EC_ENCODING);
            return true;
        }
        const Bytes given(call.request.begin() + static_cast<long>(nDataAt),
                          call.request.begin() + static_cast<long>(nDataAt + nLength));
        const bool fNeeded = !sPassword.empty() && usRights != 1;
        const bool fMatch = !fNeeded || (uEncoding != 0 && given == FwSetupPasswordEncoded(sPassword, uEncoding));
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
