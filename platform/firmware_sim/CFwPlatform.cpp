// System lock (4), zero watt (0x8207) and the permission-data challenge of the
// settings API (category 2, function 1, sub-functions 3 and 4).
#include <algorithm>
#include <random>

#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

const uint16_t SUBFN_GET_ENCRYPTED_RND = 3;
const uint16_t SUBFN_CHECK_PERMISSION = 4;
const size_t AT_PERMISSION_LENGTH = 39;
const size_t AT_PERMISSION_DATA = 286;
const size_t CARD_ID_SIZE = 8;
const size_t RANDOM_SIZE = 8;
const char s_szChallengeKey[] = "5a514348414c4c47";
const char s_szZeroWattDevice[] = "01003412785602050701";
const char s_szIntervalsStore[] = "zerowatt_intervals.bin";

// True means the refusal is already written. The handler must then return true itself, or
// CFwModel::Execute would go on and answer the call again.
bool SessionRefused(CFwModel& fw, TyxoCall& call)
{
    const uint16_t usCheck = fw.SessionCheck(call);
    if (usCheck == EC_SUCCESS)
        return false;
    fw.Fail(call, usCheck);
    return true;
}

// Data beyond the end of the response is dropped without an error, so callers that must report a
// short buffer check the size themselves.
void CopyOut(TyxoCall& call, size_t at, const Bytes& data)
{
    for (size_t i = 0; i < data.size() && at + i < call.response.size(); ++i)
        call.response[at + i] = data[i];
}

class CSystemLock : public IFwCategory {
public:
    uint16_t Code() const override { return 0x0004; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        if (Get16(call.request, AT_FUNCTION) != 3)
            return false;
        if (SessionRefused(fw, call))
            return true;
        const CFwState& st = fw.State();
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        // Bit 0 is installed, bit 1 activated: the defaults give 0x01, both set give 0x03.
        const uint8_t ucFlags = static_cast<uint8_t>((st.GetNumber("systemlock.installed", 1) ? 0x01 : 0) |
                                                     (st.GetNumber("systemlock.activated", 0) ? 0x02 : 0));
        CopyOut(call, 39, Bytes{ucFlags});
        CopyOut(call, 286, Bytes{static_cast<uint8_t>(st.GetNumber("systemlock.version", 2))});
        return true;
    }
};

// One challenge at a time: the random number and the handle it was answered with.
struct Challenge {
    // 0 means that no challenge is pending.
    uint32_t ulHandle = 0;
    Bytes random;
};

// One object for the process, outside CFwModel; a new request for a random number replaces the one
// before.
Challenge& PendingChallenge()
{
    static Challenge s_challenge;
    return s_challenge;
}

// Starts the challenge but opens no session: the handle it answers is good only for
// CheckPermissionData. The card id is checked for its size, so the request needs at least 286 + 8
// = 294 bytes.
void GetEncryptedRndNumber(CFwModel& fw, TyxoCall& call)
{
    if (Get16(call.request, AT_PERMISSION_LENGTH) != CARD_ID_SIZE ||
        call.request.size() < AT_PERMISSION_DATA + CARD_ID_SIZE) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    std::random_device rd;
    Challenge& c = PendingChallenge();
    c.random.resize(RANDOM_SIZE);
    for (uint8_t& b : c.random)
        b = static_cast<uint8_t>(rd());
    // The set bit keeps a random handle from being 0. With challenge.nohandle the handle is 0, and
    // the check that follows is refused with EC_SESSION_ID.
    c.ulHandle = fw.State().GetNumber("challenge.nohandle", 0) ? 0 : (rd() | 0x100);
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    Set32(call.response, AT_HANDLE, c.ulHandle);
    Set16(call.response, AT_PERMISSION_LENGTH, RANDOM_SIZE);
    CopyOut(call, AT_PERMISSION_DATA, c.random);
}

// The permission data opens the session when its first eight bytes are the
// random number XOR the simulator's key.
void CheckPermissionData(CFwModel& fw, TyxoCall& call)
{
    // Copied and cleared before any test, so a random number serves one attempt, and a failed one
    // needs a new challenge.
    Challenge c = PendingChallenge();
    PendingChallenge() = Challenge();
    const uint16_t usLength = Get16(call.request, AT_PERMISSION_LENGTH);
    // The test for 0 is needed: after the clearing a request with handle 0 would match, and the
    // loop below would read from an empty random number.
    if (c.ulHandle == 0 || Get32(call.request, AT_HANDLE) != c.ulHandle) {
        fw.Fail(call, EC_SESSION_ID);
        return;
    }
    // Both lengths are taken, but the loop below compares 8 bytes either way.
    if ((usLength != 8 && usLength != 24) || call.request.size() < AT_PERMISSION_DATA + usLength) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    const Bytes key = FwHexBytes(fw.State().Get("challenge.key", s_szChallengeKey));
    for (size_t i = 0; i < RANDOM_SIZE; ++i) {
        // A key shorter than 8 bytes counts as filled with zeros. Example for one byte: random
        // 0x3C and key 0x5A expect 0x66.
        const uint8_t ucKey = i < key.size() ? key[i] : 0;
        if (call.request[AT_PERMISSION_DATA + i] != static_cast<uint8_t>(c.random[i] ^ ucKey)) {
            fw.Fail(call, EC_PASSWORD);
            return;
        }
    }
    // Gives the session a handle of its own in place of the challenge's, and can still refuse
    // while another session is open.
    fw.SessionOpen(call);
}

class CZeroWatt : public IFwCategory {
public:
    uint16_t Code() const override { return 0x8207; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
        // 3 reads the device data, 4 reads the intervals, 5 stores them; opening and closing are
        // left to CFwModel::Execute.
        if (usFunction < 3 || usFunction > 5)
            return false;
        if (SessionRefused(fw, call))
            return true;
        CFwState& st = fw.State();
        if (usFunction == 3) {
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            const Bytes device = FwHexBytes(st.Get("zerowatt.device", s_szZeroWattDevice));
            Set64(call.response, AT_DATA_SIZE, device.size());
            CopyOut(call, AT_UEFI_DATA, device);
        } else if (usFunction == 4) {
            Bytes block;
            if (!st.StoreRead(s_szIntervalsStore, block) || block.size() < 5)
                block = FwHexBytes("01 00 15 00 02  0100 00 30 08 10 45 17  0200 00 00 12 00 30 13");
            // A short buffer gets status success with EC_BUFFER_TOO_SMALL and just the 5-byte
            // head, whose byte 2 tells the full length: 0x15 = 5 + 8 * 2 = 21 for the default
            // block.
            if (AT_UEFI_DATA + block.size() > call.response.size()) {
                fw.Respond(call, ST_SUCCESS, EC_BUFFER_TOO_SMALL);
                CopyOut(call, AT_UEFI_DATA, Bytes(block.begin(), block.begin() + 5));
            } else {
                fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
                Set64(call.response, AT_DATA_SIZE, block.size());
                CopyOut(call, AT_UEFI_DATA, block);
            }
        } else {
            // The min keeps the start from passing the end of a short request; the block is then
            // empty and BlockValid refuses it.
            Bytes block(call.request.begin() + std::min<size_t>(AT_UEFI_DATA, call.request.size()), call.request.end());
            if (!BlockValid(block)) {
                fw.Fail(call, EC_UNEXPECTED_DATA);
                return true;
            }
            // Drops what follows the declared length. BlockValid has made sure that the length
            // lies within the data, so this can only shrink the block.
            block.resize(block[2]);
            st.StoreWrite(s_szIntervalsStore, block);
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        }
        return true;
    }

private:
    // Version 1, length 5 + 8 x count within the data, byte sum zero, BCD time digits.
    static bool BlockValid(const Bytes& block)
    {
        // The size test comes first, as the others read bytes 0 to 4. The length is a single byte,
        // so at most 31 entries pass (5 + 8 * 31 = 253).
        if (block.size() < 5 || block[0] != 1 || block[2] != 5 + 8 * block[4] || block[2] > block.size())
            return false;
        // The sum is taken modulo 256 over the declared length alone: 01 FA 05 00 00 adds up to
        // 0x100 and passes with no entries.
        uint8_t ucSum = 0;
        for (size_t i = 0; i < block[2]; ++i)
            ucSum = static_cast<uint8_t>(ucSum + block[i]);
        if (ucSum != 0)
            return false;
        for (size_t i = 0; i < block[4]; ++i)
            for (size_t k = 2; k < 8; ++k) {
                // The first two bytes of an entry are not tested, the other six must be decimal
                // digits in both halves: 0x45 passes, 0x4A does not.
                const uint8_t b = block[5 + 8 * i + k];
                if ((b & 0x0F) > 9 || (b >> 4) > 9)
                    return false;
            }
        return true;
    }
};

}  // namespace

// True means answered, be it with success or a refusal; false leaves the call untouched for the
// caller to handle.
bool FwPermissionHandle(CFwModel& fw, TyxoCall& call)
{
    if (Get16(call.request, AT_FUNCTION) != 1)
        return false;
    const uint16_t usSubfunction = Get16(call.request, AT_SUBFUNCTION);
    if (usSubfunction == SUBFN_GET_ENCRYPTED_RND)
        GetEncryptedRndNumber(fw, call);
    else if (usSubfunction == SUBFN_CHECK_PERMISSION)
        CheckPermissionData(fw, call);
    else
        return false;
    return true;
}

IFwCategory* FwSystemLockCategory()
{
    static CSystemLock s_category;
    return &s_category;
}

IFwCategory* FwZeroWattCategory()
{
    // Shared and not to be deleted; the intervals are kept in the state's store, not in this
    // object.
    static CZeroWatt s_category;
    return &s_category;
}

}  // namespace fwsim
