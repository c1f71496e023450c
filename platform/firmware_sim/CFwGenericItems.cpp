// Generic "QVDR" records of the settings store (category 2, sub-function 4), kept by
// record GUID and wire name; a write is taken only when both checksums and the
// truncated SHA-1 over the firmware's GUID and the data are right. Settings:
//   generic.hashguid   16 bytes hex, the GUID hashed in front of the data
#include <openssl/sha.h>

#include <string>

#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

const uint16_t EC_CHECKSUM = 0x0106;
const uint16_t EC_ITEM_NOT_FOUND = 0x0110;
const char s_szHashGuid[] = "5a5148415348475549443a3a73696d31";

uint8_t Sum8(const Bytes& b, size_t at, size_t n)
{
    uint8_t uc = 0;
    for (size_t i = 0; i < n && at + i < b.size(); ++i)
        uc = static_cast<uint8_t>(uc + b[at + i]);
    return uc;
}

// The store of one record: its GUID and wire name (bytes 48 to the end of the name).
std::string StoreName(const Bytes& r, size_t atGuid, size_t nName)
{
    return "generic_" + FwBytesHex(Bytes(r.begin() + atGuid, r.begin() + atGuid + 16)) + "_" +
           FwBytesHex(Bytes(r.begin() + atGuid + 18, r.begin() + atGuid + 18 + nName)) + ".bin";
}

void Get(CFwModel& fw, TyxoCall& call)
{
    const Bytes& r = call.request;
    const size_t nName = Get16(r, 64);
    if (66 + nName > r.size() || Sum8(r, 44, Get16(r, 42)) != 0) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    Bytes image;
    if (!fw.State().StoreRead(StoreName(r, 48, nName), image)) {
        fw.Fail(call, EC_ITEM_NOT_FOUND);
        return;
    }
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    Set32(call.response, 56, static_cast<uint32_t>(image.size()));
    for (size_t i = 0; i < image.size() && 60 + i < call.response.size(); ++i)
        call.response[60 + i] = image[i];
}

void Set(CFwModel& fw, TyxoCall& call)
{
    const Bytes& r = call.request;
    const size_t nTotal = Get16(r, 44);
    const size_t nName = Get16(r, 66);
    const size_t nB = 68 + nName;
    const size_t nD = Get32(r, nB + 4);
    if (nB + 14 > r.size() || nD < 2 + 19 + 4 || nB + 12 + nD > r.size() || Get32(r, nB + 8) != nD ||
        nTotal != 22 + nName + 12 + nD) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    if (Sum8(r, 46, nTotal) != 0 || Sum8(r, nB + 14, 19) != 0 || r[nB + 14] != 'Q' || r[nB + 17] != 'R') {
        fw.Fail(call, EC_CHECKSUM);
        return;
    }
    Bytes hashed = FwHexBytes(fw.State().Get("generic.hashguid", s_szHashGuid));
    hashed.insert(hashed.end(), r.begin() + static_cast<long>(nB + 12),
                  r.begin() + static_cast<long>(nB + 12 + nD - 4));
    uint8_t aucDigest[SHA_DIGEST_LENGTH];
    SHA1(hashed.data(), hashed.size(), aucDigest);
    if (!std::equal(aucDigest, aucDigest + 4, r.begin() + static_cast<long>(nB + 12 + nD - 4))) {
        fw.Fail(call, EC_CHECKSUM);
        return;
    }
    const Bytes image(r.begin() + static_cast<long>(nB + 14), r.begin() + static_cast<long>(nB + 12 + nD - 4));
    fw.State().StoreWrite(StoreName(r, 50, nName), image);
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
}

}  // namespace

void FwGenericItemHandle(CFwModel& fw, TyxoCall& call)
{
    if (Get16(call.request, AT_FUNCTION) == 3)
        Get(fw, call);
    else
        Set(fw, call);
}

}  // namespace fwsim
