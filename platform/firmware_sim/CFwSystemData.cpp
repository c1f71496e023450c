// System data access (0x8000): items with their lengths and access keys, listed,
// described, read and written; miscellaneous functions (0x8001): the product
// record and wake on RTC by structure version.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

const uint16_t EC_DATA_ID_UNKNOWN = 0x0104;
const uint16_t EC_MEDIA_SPACE = 0x0401;

// The firmware's access keys; the client's defaults are the same values.
const char s_szGeneralKey[] = "0x5A514B47";
const char s_szSystemInfoKey[] = "0x5A514B53";
const char s_szDefaultItems[] = "0x203 0x202 0x400 0x04C4D340 0x04C4D342";
// First id of the extra items that the setting sysdata.synthetic adds; 3 there gives 0x1000,
// 0x1001 and 0x1002.
const uint32_t SYNTHETIC_FIRST = 0x1000;

// ulMin and ulMax bound the number of data bytes in a write, and ulKey is what a request must
// carry to reach the item.
struct Item {
    uint32_t ulId = 0;
    uint32_t ulMin = 0;
    uint32_t ulMax = 0;
    uint32_t ulKey = 0;
};

std::string ItemKey(uint32_t ulId)
{
    char sz[40];
    snprintf(sz, sizeof(sz), "sysdata.item.0x%08x", ulId);
    return sz;
}

// Item 0x203 has its data in sysdata_00000203.bin, while ItemKey names its description
// sysdata.item.0x00000203, with 0x. Changing either format cuts the link to what is already
// stored.
std::string DataStore(uint32_t ulId)
{
    char sz[40];
    snprintf(sz, sizeof(sz), "sysdata_%08x.bin", ulId);
    return sz;
}

// The kind is the third word of an item's description. A key set in the configuration replaces the
// built-in one for all items of that kind.
uint32_t KeyOf(const CFwState& st, const std::string& sKind)
{
    if (sKind == "general")
        return static_cast<uint32_t>(st.GetNumber("sysdata.key.general", strtoull(s_szGeneralKey, nullptr, 0)));
    if (sKind == "sysinfo")
        return static_cast<uint32_t>(st.GetNumber("sysdata.key.sysinfo", strtoull(s_szSystemInfoKey, nullptr, 0)));
    return 0;
}

// "min max kind"; the defaults give keyed ids a range of 0 to 64 KiB.
bool ItemGet(const CFwState& st, uint32_t ulId, Item& item)
{
    std::istringstream ls(st.Get("sysdata.items", s_szDefaultItems));
    std::string sId;
    bool fListed = false;
    // Ids are compared as numbers with the base taken from the prefix, so 0x203 and 515 name the
    // same item.
    while (ls >> sId)
        fListed = fListed || strtoul(sId.c_str(), nullptr, 0) == ulId;
    const uint64_t ullSynthetic = st.GetNumber("sysdata.synthetic", 0);
    // The sum is taken in 64 bits, so a large count does not wrap around.
    const bool fSynthetic = ulId >= SYNTHETIC_FIRST && ulId < SYNTHETIC_FIRST + ullSynthetic;
    if (!fListed && !fSynthetic)
        return false;
    const std::string sDefault = ulId <= 3                                    ? "0 65536 none"
                                 : (ulId >= 0x04C4D340 && ulId <= 0x04C4D343) ? "0 4096 sysinfo"
                                                                              : "0 65536 general";
    std::istringstream is(st.Get(ItemKey(ulId), sDefault));
    std::string sKind;
    is >> item.ulMin >> item.ulMax >> sKind;
    item.ulId = ulId;
    item.ulKey = KeyOf(st, sKind);
    return true;
}

// Listed ids come first in the order of the setting, then the extra ones. Nothing is filtered, so
// an id that is listed and also lies in the extra range appears twice.
std::vector<uint32_t> ItemIds(const CFwState& st)
{
    std::vector<uint32_t> ids;
    std::istringstream ls(st.Get("sysdata.items", s_szDefaultItems));
    std::string sId;
    while (ls >> sId)
        ids.push_back(static_cast<uint32_t>(strtoul(sId.c_str(), nullptr, 0)));
    const uint64_t ullSynthetic = st.GetNumber("sysdata.synthetic", 0);
    for (uint64_t i = 0; i < ullSynthetic; ++i)
        ids.push_back(static_cast<uint32_t>(SYNTHETIC_FIRST + i));
    return ids;
}

// A session function needs the open session; functions 1 and 2 are the common ones.
bool SessionRefused(CFwModel& fw, TyxoCall& call)
{
    const uint16_t usCheck = fw.SessionCheck(call);
    if (usCheck == EC_SUCCESS)
        return false;
    fw.Fail(call, usCheck);
    return true;
}

// Holds no state of its own; what it reads and writes lives in CFwState. Function 3 describes an
// item, 4 reads it, 5 writes it and 6 lists the ids that a key opens.
class CSystemData : public IFwCategory {
public:
    uint16_t Code() const override { return 0x8000; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
        // False leaves the other functions to the caller.
        if (usFunction < 3 || usFunction > 6)
            return false;
        if (SessionRefused(fw, call))
            return true;
        CFwState& st = fw.State();
        // The listing has to branch off before the item lookup, because it carries the key in the
        // place where the other functions carry the id.
        if (usFunction == 6) {
            Enumerate(fw, call, Get32(call.request, AT_LEGACY_DATA));
            return true;
        }
        Item item;
        const uint32_t ulId = Get32(call.request, AT_LEGACY_DATA);
        if (!ItemGet(st, ulId, item)) {
            fw.Fail(call, EC_DATA_ID_UNKNOWN);
            return true;
        }
        // The key follows the id. As the id is looked up first, an unknown one gets
        // EC_DATA_ID_UNKNOWN whatever key came with it.
        if (Get32(call.request, AT_LEGACY_DATA + 4) != item.ulKey) {
            fw.Fail(call, EC_RIGHTS);
            return true;
        }
        // In header mode the logo item goes through the FwLogo functions for reading and writing;
        // otherwise it is an ordinary store like the rest.
        const bool fLogo = ulId == 0x203 && FwLogoHeaderMode(st);
        // Stays empty when the store does not exist yet, so an item never written is described and
        // read with size 0.
        Bytes data;
        if (fLogo)
            data = FwLogoAnswer(st);
        else
            st.StoreRead(DataStore(ulId), data);
        if (usFunction == 3) {
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            Set32(call.response, 38, 0);
            Set32(call.response, 42, item.ulMin);
            Set32(call.response, 46, item.ulMax);
            Set32(call.response, 50, static_cast<uint32_t>(data.size()));
            // The length word counts what the answer holds, whatever the buffer's size.
            Set16(call.response, AT_LENGTH, 2 + 2 + 4 + 16);
        } else if (usFunction == 4) {
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            // Gives the full size even if the buffer holds less, so the client can tell that data
            // was cut: of 5000 bytes, a response of 4096 carries 4054 behind offset 42.
            Set32(call.response, 38, static_cast<uint32_t>(data.size()));
            for (size_t i = 0; i < data.size() && 42 + i < call.response.size(); ++i)
                call.response[42 + i] = data[i];
        } else {
            const uint32_t ulSize = Get32(call.request, 46);
            // The test for 50 bytes must come first, or the subtraction would wrap around. Bytes
            // behind the announced size are ignored.
            if (call.request.size() < 50 || ulSize > call.request.size() - 50 || ulSize < item.ulMin) {
                fw.Fail(call, EC_UNEXPECTED_DATA);
            } else if (ulSize > item.ulMax) {
                // Data that is well formed but too big gets its own error: 5000 bytes for an item
                // with a maximum of 4096 end here.
                fw.Fail(call, EC_MEDIA_SPACE);
            } else if (fLogo) {
                const uint16_t usError = FwLogoWrite(st, Bytes(call.request.begin() + 50, call.request.begin() + 50 + ulSize));
                if (usError == EC_SUCCESS)
                    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
                else
                    fw.Fail(call, usError);
            } else {
                st.StoreWrite(DataStore(ulId), Bytes(call.request.begin() + 50, call.request.begin() + 50 + ulSize));
                fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            }
        }
        return true;
    }

private:
    // Writes the ids of the items whose key equals the given one, then a zero. From the default
    // list the general key gives 0x203, 0x202 and 0x400, and the system-info key the other two.
    // Ids that no longer fit are left out.
    static void Enumerate(CFwModel& fw, TyxoCall& call, uint32_t ulKey)
    {
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        size_t at = AT_LEGACY_DATA;
        for (uint32_t ulId : ItemIds(fw.State())) {
            Item item;
            if (ItemGet(fw.State(), ulId, item) && item.ulKey == ulKey && at + 4 <= call.response.size()) {
                Set32(call.response, at, ulId);
                at += 4;
            }
        }
        Set32(call.response, at, 0);
    }
};

// Product record: board 0x1A2B, OEM sub-id 3, sub-id 1, prefix 2, BIOS beta 1.05 revision 7.
const char s_szProductRecord[] =
    "2b1a03010400070501"
    "01";

// Function 3 returns the product record, 5 reads the wake record and 6 stores it. Wake records are
// kept apart by structure version, so what is set under version 1 is not seen when version 2 is
// read.
class CMisc : public IFwCategory {
public:
    uint16_t Code() const override { return 0x8001; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
        if (usFunction != 3 && usFunction != 5 && usFunction != 6)
            return false;
        if (SessionRefused(fw, call))
            return true;
        CFwState& st = fw.State();
        const uint16_t usVersion = Get16(call.request, AT_VERSION);
        // Highest wake structure version supported. Reading above it still succeeds but answers
        // version 0 without a record, while writing above it fails.
        const uint64_t ullHighest = st.GetNumber("rtc.version", 1);
        if (usFunction == 3) {
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            const Bytes record = FwHexBytes(st.Get("product.record", s_szProductRecord));
            for (size_t i = 0; i < record.size() && i < 10; ++i)
                if (38 + i < call.response.size())
                    call.response[38 + i] = record[i];
        } else if (usFunction == 5) {
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
            if (usVersion > ullHighest) {
                // This firmware answers versions it does not know with version 0.
                Set16(call.response, AT_VERSION, 0);
                return true;
            }
            Set16(call.response, AT_VERSION, usVersion);
            Bytes record = FwHexBytes(st.Get("rtc.set.v" + std::to_string(usVersion), "0000000000000000"));
            // Brings the stored part to exactly 8 bytes, so the flags begin at offset 46 even
            // after a shorter or longer setting.
            record.resize(8);
            const Bytes flags = FwHexBytes(st.Get("rtc.flags", "0100"));
            record.insert(record.end(), flags.begin(), flags.end());
            for (size_t i = 0; i < record.size() && i < 10; ++i)
                if (38 + i < call.response.size())
                    call.response[38 + i] = record[i];
        } else {
            // The record takes the 8 bytes from 38 to 45, hence the minimum of 46. A request that
            // is too short gets the same error as a wrong version.
            if (usVersion == 0 || usVersion > ullHighest || call.request.size() < 46) {
                fw.Fail(call, EC_STRUCTURE_VERSION);
                return true;
            }
            st.Set("rtc.set.v" + std::to_string(usVersion),
                   FwBytesHex(Bytes(call.request.begin() + 38, call.request.begin() + 46)));
            st.Save();
            fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        }
        return true;
    }
};

}  // namespace

// The one instance is made at the first call and lives until the program ends, so callers must not
// delete it; the same holds for FwMiscCategory.
IFwCategory* FwSystemDataCategory()
{
    static CSystemData s_category;
    return &s_category;
}

IFwCategory* FwMiscCategory()
{
    static CMisc s_category;
    return &s_category;
}

}  // namespace fwsim
