// The settings store of category 2 (functions 3 get and 4 set): passwords per type and
// drive with their properties, boot orders in both entry formats, setup items with
// their values, and the BIOS defaults. Settings of the state:
//   pwd.<type>.<drive>     password of V3 type 2 system, 4 hard-disk user, 5 master (kept as
//                          FwPasswords.h says)
//                          (type 3, setup, is "setup.password" of the entry)
//   pwd.drives             available drives, default "0"
//   pwdprop.<type>         "policy properties min max encoding", default "1 0 0 32 1"
//   pwdprop.layout, pwdprop.actual, pwdprop.regex   texts sent as UTF-16 lists
//   boot.<type>, bootxp.<type>   entries as hex, 2 or 3 bytes each (1 default, 2 current, 3 next)
//   bootxp.quirk           1: the XP answer counts one zero entry more and has no FF FF pair
//   item.<id>              "type policy properties change min max"; item.<id>.default/.current/.possible hex
//   setup.maxversion       highest setup-item structure version answered, default 4
//   uefiboot.<type>        UEFI boot order entries as hex; uefiboot.unknowntag 1 adds a record of tag 9
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "FwBytes.h"
#include "FwPasswords.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

// CFwSystemData.cpp keeps its own copy of this value, so a change here has to be made there too.
const uint16_t EC_DATA_ID_UNKNOWN = 0x0104;
const uint16_t EC_DRIVE = 0x010B;
// Rights of the last entry request, for the operations that need setup rights.
uint16_t s_usEntryRights = 0;

// For type 3 the drive is ignored, because the setup password is one key shared with the entry
// request; the other types get a key per drive, such as pwd.4.0.
std::string PasswordKey(unsigned uType, unsigned uDrive)
{
    if (uType == 3)
        return "setup.password";
    return "pwd." + std::to_string(uType) + "." + std::to_string(uDrive);
}

// The initial values equal the fallback text in Props. They matter when a setting is cut short:
// with "1 0" the stream ends after two numbers and min, max and encoding stay 0, 32 and 1.
struct PasswordProps {
    unsigned uPolicy = 1, uProperties = 0, uMin = 0, uMax = 32, uEncoding = 1;
};

// A word that is not a number gives its field 0 and ends the reading, so the fields after it keep
// their initial values.
PasswordProps Props(const CFwState& st, unsigned uType)
{
    PasswordProps p;
    std::istringstream is(st.Get("pwdprop." + std::to_string(uType), "1 0 0 32 1"));
    is >> p.uPolicy >> p.uProperties >> p.uMin >> p.uMax >> p.uEncoding;
    return p;
}

// The setting is a list of numbers parted by blanks; the scan ends at the first word that is not a
// number, so drives after it count as missing.
bool DriveAvailable(const CFwState& st, unsigned uDrive)
{
    std::istringstream is(st.Get("pwd.drives", "0"));
    unsigned u;
    while (is >> u)
        if (u == uDrive)
            return true;
    return false;
}

// Writes a length word that counts bytes, not characters, then one 16-bit unit per char with a
// zero high byte, so the texts should be plain ASCII. "US" gives the length 4 and moves at by 6.
// at moves on even past the end of the response, and the caller relies on this to notice an
// overflow.
void PutList(TyxoCall& call, size_t& at, const std::string& sText)
{
    Set16(call.response, at, static_cast<uint16_t>(2 * sText.size()));
    at += 2;
    for (char c : sText) {
        Set16(call.response, at, static_cast<uint8_t>(c));
        at += 2;
    }
}

// Version 1 has no drive field and so cannot ask for type 4. Version 2 replaces the type read at
// 38 with 5 or 4, chosen by the word at 42, and version 3 takes the type as sent and adds the
// encoding and the three text lists.
void PasswordProperties(CFwModel& fw, TyxoCall& call, uint16_t usVersion)
{
    const CFwState& st = fw.State();
    unsigned uType = Get16(call.request, 38), uDrive = 0;
    if (usVersion >= 2) {
        uDrive = Get16(call.request, 40);
        if (usVersion == 2)
            uType = Get16(call.request, 42) == 2 ? 5 : 4;
    } else if (uType == 4) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    // Only types from 4 up belong to a drive; for the lower ones uDrive has no effect.
    if (uType >= 4 && !DriveAvailable(st, uDrive)) {
        fw.Fail(call, EC_DRIVE);
        return;
    }
    const PasswordProps p = Props(st, uType);
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    Set16(call.response, 38, static_cast<uint16_t>(p.uPolicy));
    Set16(call.response, 40, static_cast<uint16_t>(p.uProperties));
    // Minimum in the low byte, maximum in the high byte; the shift binds tighter than the or. The
    // defaults 0 and 32 give 0x2000.
    Set16(call.response, 42, static_cast<uint16_t>(p.uMin | p.uMax << 8));
    if (usVersion == 3) {
        if (call.response.size() > 44)
            call.response[44] = static_cast<uint8_t>(p.uEncoding);
        // The lists follow the encoding byte without padding, so their length words can fall on
        // odd offsets. With the default texts at goes from 45 to 51, 57 and 93, and a response
        // shorter than 93 bytes is answered as too small.
        size_t at = 45;
        PutList(call, at, st.Get("pwdprop.layout", "US"));
        PutList(call, at, st.Get("pwdprop.actual", "US"));
        PutList(call, at, st.Get("pwdprop.regex", "[A-Za-z0-9]{1,32}"));
        if (at > call.response.size())
            fw.Respond(call, ST_SUCCESS, EC_BUFFER_TOO_SMALL);
    }
}

// Finds both passwords in the request, checks the drive, the encoding, the old password and the
// new length in that order, and stores only when all of them pass. A refused request therefore
// leaves the state as it was.
void SetPassword(CFwModel& fw, TyxoCall& call, uint16_t usVersion)
{
    CFwState& st = fw.State();
    const Bytes& r = call.request;
    unsigned uType = Get16(r, 38), uDrive = 0, uEncoding = 1;
    // Offset of the old password's first byte; its length word lies in the two bytes before. That
    // is 42 and 44 in version 1, 46 and 48 in version 2, and 45 and 47 in version 3, where a
    // single encoding byte at 44 comes first.
    size_t atOld = 44;
    if (usVersion == 2) {
        uDrive = Get16(r, 42);
        // Version 2 sends type 4 for both hard-disk passwords and tells them apart by the word at
        // 44, where 2 means the master password, kept as type 5.
        if (uType == 4)
            uType = Get16(r, 44) == 2 ? 5 : 4;
        atOld = 48;
    } else if (usVersion == 3) {
        uDrive = Get16(r, 42);
        uEncoding = r.size() > 44 ? r[44] : 0;
        atOld = 47;
    }
    const size_t nOld = Get16(r, atOld - 2);
    // The new password's length word follows the old password directly. In version 1 with an old
    // password of 3 bytes, these are at 44 to 46, the new length is at 47 and the new password
    // starts at 49.
    const size_t atNew = atOld + nOld + 2;
    const size_t nNew = Get16(r, atNew - 2);
    // One check covers both passwords, since the new one lies behind the old one. It has to stay
    // ahead of the iterator ranges below, which would otherwise run past the request.
    if (atNew + nNew > r.size()) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    if (uType >= 4 && !DriveAvailable(st, uDrive)) {
        fw.Fail(call, EC_DRIVE);
        return;
    }
    const PasswordProps p = Props(st, uType);
    // Versions 1 and 2 have no encoding field and go on with encoding 1 without this comparison.
    if (usVersion == 3 && uEncoding != p.uEncoding) {
        fw.Fail(call, EC_ENCODING);
        return;
    }
    // Both texts are decoded before the length check, so the minimum and maximum apply to the
    // decoded password and not to the bytes sent.
    const std::string sOld = FwPasswordDecoded(Bytes(r.begin() + atOld, r.begin() + atOld + nOld), uEncoding);
    const std::string sNew = FwPasswordDecoded(Bytes(r.begin() + atNew, r.begin() + atNew + nNew), uEncoding);
    const std::string sStored = st.Get(PasswordKey(uType, uDrive));
    // For the drive passwords a missing old password is a malformed request, not a wrong password,
    // so this test has to come before the match below, which answers EC_PASSWORD.
    if (sOld.empty() && !sStored.empty() && uType >= 4) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    // An empty new password skips the length limits, so it is accepted even where the minimum is
    // above 0.
    if (!FwPasswordMatches(sStored, sOld, uEncoding) ||
        (!sNew.empty() && (sNew.size() < p.uMin || sNew.size() > p.uMax))) {
        fw.Fail(call, EC_PASSWORD);
        return;
    }
    st.Set(PasswordKey(uType, uDrive), sNew);
    st.Save();
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
}

std::string BootKey(bool fXp, unsigned uType) { return std::string(fXp ? "bootxp." : "boot.") + std::to_string(uType); }

// Builds the answer in place: two words at 38 and 40, then the entries from 42, or from 44 in the
// XP form, which puts two more bytes before them, then the end pair FF FF. With the default three
// entries of 2 bytes, at goes from 42 to 48 and ends at 50.
void GetBootOrder(CFwModel& fw, TyxoCall& call, bool fXp)
{
    const CFwState& st = fw.State();
    const unsigned uType = Get16(call.request, 38);
    // The type is not checked here, so a type without a setting is answered with the built-in
    // entries of its format.
    const Bytes entries = FwHexBytes(st.Get(BootKey(fXp, uType), fXp ? "010001020102030203" : "010102020303"));
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    Set16(call.response, 38, 0x0002);
    Set16(call.response, 40, 0);
    size_t at = fXp ? 44 : 42;
    if (fXp) {
        call.response[42] = 8;
        call.response[43] = 3;
    }
    // Bytes that do not fit are dropped and at stops at the response's size. The step over the end
    // pair or the zero entry then takes at past that size, so a cut list is still reported as too
    // small.
    for (uint8_t b : entries)
        if (at < call.response.size())
            call.response[at++] = b;
    const bool fQuirk = fXp && st.GetNumber("bootxp.quirk", 0);
    if (fQuirk) {
        // The three bytes are skipped, not written, so their content is what Respond left there.
        at += 3;  // one zero entry, no end pair
    } else {
        Set16(call.response, at, 0xFFFF);
        at += 2;
    }
    if (at > call.response.size()) {
        fw.Respond(call, ST_SUCCESS, EC_BUFFER_TOO_SMALL);
        return;
    }
    // The quirk's length word counts an end pair that is not there.
    Set16(call.response, AT_LENGTH, static_cast<uint16_t>(at - AT_LENGTH + (fQuirk ? 2 : 0)));
}

// Takes the entries from 42 up to the pair FF FF, in steps of 3 bytes for the XP form and 2
// otherwise, and replaces the whole stored order of that type.
void SetBootOrder(CFwModel& fw, TyxoCall& call, bool fXp)
{
    const Bytes& r = call.request;
    const unsigned uType = Get16(r, 38);
    const size_t nEntry = fXp ? 3 : 2;
    Bytes entries;
    size_t at = 42;
    // The end pair is looked for only at the start of an entry, so FF bytes inside an XP entry do
    // not end the list. The min keeps a last XP entry with only 2 bytes left inside the request;
    // at then lies past the end and the check below refuses the list.
    for (; at + 2 <= r.size() && Get16(r, at) != 0xFFFF; at += nEntry)
        entries.insert(entries.end(), r.begin() + at, r.begin() + std::min(at + nEntry, r.size()));
    // The first condition means that the request ended without an end pair. Type 3, the next boot,
    // takes exactly one entry, while types 1 and 2 accept a list of any length, also an empty one.
    if (at + 2 > r.size() || uType < 1 || uType > 3 || (uType == 3 && entries.size() != nEntry)) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    fw.State().Set(BootKey(fXp, uType), FwBytesHex(entries));
    fw.State().Save();
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
}

// uType decides how a value is checked: 1 must be one of the two-byte values in possible, 2 is a
// two-byte number from uMin to uMax, and 3 is a byte string whose length lies from uMin to uMax.
// The values are kept as raw bytes in the order in which they are sent.
struct Item {
    unsigned uType = 0, uPolicy = 0, uProperties = 0, uChange = 0, uMin = 0, uMax = 0;
    Bytes def, cur, possible;
};

// The numbers stand in the order ItemGet reads them: type, policy, properties, change, minimum,
// maximum. Item 2 is thus a number from 0 to 100 with policy 2 and change 3.
const char* DefaultItem(unsigned uId)
{
    switch (uId) {
        case 1:
            return "1 2 0 2 0 3";
        case 2:
            return "2 2 0 3 0 100";
        case 3:
            return "3 2 0 2 0 16";
        default:
            return "";
    }
}

// Built-in values as hex, used by ItemGet for each value that has no setting of its own.
const char* DefaultValue(unsigned uId, const std::string& sWhich)
{
    if (uId == 1)
        return sWhich == "default" ? "0100" : sWhich == "current" ? "0200" : "0000010002000300";
    if (uId == 2)
        return sWhich == "default" ? "3200" : sWhich == "current" ? "0a00" : "";
    if (uId == 3)
        return sWhich == "default" ? "616263" : sWhich == "current" ? "68656c6c6f" : "";
    return "";
}

// Puts an item together from up to four settings, each with its own fallback, so a stored current
// value leaves the built-in default and possible values in force.
bool ItemGet(const CFwState& st, unsigned uId, Item& item)
{
    const std::string sKey = "item." + std::to_string(uId);
    std::istringstream is(st.Get(sKey, DefaultItem(uId)));
    // All six numbers must be there. A shorter setting makes the item count as unknown, and the
    // fields read so far stay in item, so callers must not use it after false.
    if (!(is >> item.uType >> item.uPolicy >> item.uProperties >> item.uChange >> item.uMin >> item.uMax))
        return false;
    item.def = FwHexBytes(st.Get(sKey + ".default", DefaultValue(uId, "default")));
    item.cur = FwHexBytes(st.Get(sKey + ".current", DefaultValue(uId, "current")));
    item.possible = FwHexBytes(st.Get(sKey + ".possible", DefaultValue(uId, "possible")));
    return true;
}

// The length word goes low byte first and does not count itself: a value of 2 bytes becomes 4
// bytes beginning 02 00.
Bytes Block(const Bytes& value)
{
    Bytes b;
    b.push_back(static_cast<uint8_t>(value.size()));
    b.push_back(static_cast<uint8_t>(value.size() >> 8));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes Word(unsigned u) { return Bytes{static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)}; }

// Numbers are 64-bit in the version-4 layout.
Bytes Widened(const Item& item, const Bytes& value, uint16_t usVersion)
{
    if (usVersion != 4 || item.uType != 2)
        return value;
    // The added zeros are the high bytes, as numbers are stored low byte first: 0a 00 becomes 0a
    // 00 and six zeros. A stored value longer than 8 bytes is cut.
    Bytes b = value;
    b.resize(8, 0);
    return b;
}

// Versions 1 (default, current and possible blocks), 3 and 4 (requested value, possible).
void GetSetupItem(CFwModel& fw, TyxoCall& call, uint16_t usVersion)
{
    Item item;
    if (!ItemGet(fw.State(), Get16(call.request, 38), item)) {
        fw.Fail(call, EC_DATA_ID_UNKNOWN);
        return;
    }
    // The data is gathered here first and copied only once its full size is known to fit, so the
    // response never gets part of an item.
    Bytes data;
    for (unsigned u : {item.uPolicy, item.uProperties, item.uType, item.uChange}) {
        const Bytes w = Word(u);
        data.insert(data.end(), w.begin(), w.end());
    }
    // The limits take three 64-bit numbers in version 4 and two words otherwise, so the value
    // blocks start 32 bytes into the data, or 12.
    if (usVersion == 4) {
        for (uint64_t ull : {uint64_t(item.uMin), uint64_t(item.uMax), uint64_t(1)})
            for (int i = 0; i < 8; ++i)
                data.push_back(static_cast<uint8_t>(ull >> (8 * i)));
    } else {
        for (unsigned u : {item.uMin, item.uMax}) {
            const Bytes w = Word(u);
            data.insert(data.end(), w.begin(), w.end());
        }
    }
    std::vector<const Bytes*> blocks;
    // 2 asks for the default value and anything else, also a missing byte, for the current one.
    // Version 1 sends both and is not affected.
    const unsigned uValueType = call.request.size() > 40 ? call.request[40] : 1;
    // These must be named variables, since blocks holds pointers to them until the loop below has
    // run.
    Bytes requested = Widened(item, uValueType == 2 ? item.def : item.cur, usVersion);
    Bytes def = Widened(item, item.def, usVersion), cur = Widened(item, item.cur, usVersion);
    if (usVersion == 1)
        blocks = {&def, &cur, &item.possible};
    else
        blocks = {&requested, &item.possible};
    for (const Bytes* p : blocks) {
        const Bytes b = Block(*p);
        data.insert(data.end(), b.begin(), b.end());
    }
    // Item 1 in version 1 needs 12 bytes of fields and blocks of 4, 4 and 10 bytes, 30 in all, and
    // so a response of at least 68 bytes.
    if (38 + data.size() > call.response.size()) {
        fw.Fail(call, EC_BUFFER_TOO_SMALL);
        return;
    }
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    std::copy(data.begin(), data.end(), call.response.begin() + 38);
    Set16(call.response, AT_LENGTH, static_cast<uint16_t>(8 + data.size()));
}

// Checks the value against the item's own type and limits before anything is stored. A request
// names one value to change, the current or the default one; the possible values cannot be set
// here.
void SetSetupItem(CFwModel& fw, TyxoCall& call, uint16_t usVersion)
{
    const Bytes& r = call.request;
    const unsigned uId = Get16(r, 38);
    Item item;
    if (!ItemGet(fw.State(), uId, item)) {
        fw.Fail(call, EC_DATA_ID_UNKNOWN);
        return;
    }
    // Version 1 has the length word at 42 and the value at 44. The later versions put a value-type
    // byte at 40, which moves the length to 43 and the value to 45.
    const size_t atValue = usVersion == 1 ? 44 : 45;
    const size_t nLength = Get16(r, atValue - 2);
    // Version 1 can set only the current value. In the other versions a missing byte becomes 0,
    // which the check further down refuses.
    const unsigned uValueType = usVersion == 1 ? 1 : r.size() > 40 ? r[40] : 0;
    if (atValue + nLength > r.size()) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    Bytes value(r.begin() + static_cast<long>(atValue), r.begin() + static_cast<long>(atValue + nLength));
    // A number sent with 64 bits is brought back to the two bytes in which numbers are stored, so
    // the other versions can read it. 50 arrives as 32 and seven zero bytes and is kept as 32 00;
    // 0x10000 has a 1 in byte 2 and is refused, not cut.
    if (usVersion == 4 && item.uType == 2 && value.size() == 8) {
        for (size_t i = 2; i < 8; ++i)
            if (value[i]) {
                fw.Fail(call, EC_UNEXPECTED_DATA);
                return;
            }
        value.resize(2);
    }
    // Stays false for an item type other than 1 to 3 and for a value of the wrong size, so
    // anything not expressly matched is refused.
    bool fAllowed = false;
    if (item.uType == 1 && value.size() == 2)
        for (size_t i = 0; i + 1 < item.possible.size(); i += 2)
            fAllowed = fAllowed || (item.possible[i] == value[0] && item.possible[i + 1] == value[1]);
    else if (item.uType == 2 && value.size() == 2)
        fAllowed = Get16(value, 0) >= item.uMin && Get16(value, 0) <= item.uMax;
    else if (item.uType == 3)
        fAllowed = value.size() >= item.uMin && value.size() <= item.uMax;
    if (!fAllowed || uValueType < 1 || uValueType > 2) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    fw.State().Set("item." + std::to_string(uId) + (uValueType == 2 ? ".default" : ".current"), FwBytesHex(value));
    fw.State().Save();
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
}

// Loading copies every item's default to its current value, saving the other way.
void CopyDefaults(CFwModel& fw, bool fLoad)
{
    CFwState& st = fw.State();
    // Only ids up to 255 are visited, so an item with a higher id keeps its values.
    for (unsigned uId = 1; uId <= 0xFF; ++uId) {
        Item item;
        if (!ItemGet(st, uId, item))
            continue;
        const std::string sKey = "item." + std::to_string(uId);
        // Built-in values are written out as settings too: loading sets item.1.current to 0100
        // even if item 1 had no settings before.
        st.Set(sKey + (fLoad ? ".current" : ".default"), FwBytesHex(fLoad ? item.def : item.cur));
    }
    st.Save();
}

// Serves subfunctions 5 and 9. A get changes nothing and returns fixed words, one more of them for
// 9. A set copies the values, from default to current for 5 and the other way for 9.
void Defaults(CFwModel& fw, TyxoCall& call, uint16_t usFunction, uint16_t usSub)
{
    if (usFunction == 3) {
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        Set16(call.response, 38, 0x0004);
        Set16(call.response, 40, 0);
        if (usSub == 9)
            Set16(call.response, 42, 3);
        return;
    }
    // Overwriting the defaults needs an entry with rights 3; loading them works with any rights.
    if (usSub == 9 && s_usEntryRights != 3) {
        fw.Fail(call, EC_RIGHTS);
        return;
    }
    CopyDefaults(fw, usSub == 5);
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
}

// UEFI boot options: "uefiboot.<type>" entries as hex of {u32 id, u16 priority, u16 attributes};
// "uefiboot.path.<id>" a device-path node as hex, "uefiboot.desc.<id>" the description text.
const char s_szUefiBoot[] =
    "02800100"
    "0100"
    "0100"
    "01000000"
    "0200"
    "0900";

// A record is a header of 8 bytes, with the tag, a zero word and a 32-bit data size, followed by
// the data. at moves by the full record size even when data is dropped at the response's end, so
// the callers can test for overflow once after the last record.
void PutRecord(TyxoCall& call, size_t& at, uint16_t usTag, const Bytes& data)
{
    Set16(call.response, at, usTag);
    Set16(call.response, at + 2, 0);
    Set32(call.response, at + 4, static_cast<uint32_t>(data.size()));
    for (size_t i = 0; i < data.size(); ++i)
        if (at + 8 + i < call.response.size())
            call.response[at + 8 + i] = data[i];
    at += 8 + data.size();
}

// The type is a single byte here, so the two words after it lie at the odd offsets 39 and 41.
// Records start at 52, one per entry, and one with tag 1 and no data ends them. The two built-in
// entries take 16 bytes each and the end 8, so at ends at 92.
void UefiGetBootOrder(CFwModel& fw, TyxoCall& call)
{
    const unsigned uType = call.request.size() > 38 ? call.request[38] : 0;
    const Bytes entries = FwHexBytes(fw.State().Get("uefiboot." + std::to_string(uType), s_szUefiBoot));
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    Set16(call.response, 39, 0x0002);
    Set16(call.response, 41, 0);
    if (call.response.size() > 43)
        call.response[43] = 16;
    size_t at = 52;
    // Stops at the last complete entry; left-over bytes of a damaged setting are not sent.
    for (size_t i = 0; i + 8 <= entries.size(); i += 8)
        PutRecord(call, at, 2,
                  Bytes(entries.begin() + static_cast<long>(i), entries.begin() + static_cast<long>(i + 8)));
    if (fw.State().GetNumber("uefiboot.unknowntag", 0))
        PutRecord(call, at, 9, Bytes{1, 2});
    PutRecord(call, at, 1, Bytes());
    if (at > call.response.size()) {
        fw.Respond(call, ST_SUCCESS, EC_BUFFER_TOO_SMALL);
        return;
    }
    Set16(call.response, AT_LENGTH, static_cast<uint16_t>(at - AT_LENGTH));
}

// An id counts as known only if it stands in the current order, type 2, so an entry present just
// in the default or next order is answered as unknown.
void UefiGetBootEntryInfo(CFwModel& fw, TyxoCall& call)
{
    const uint32_t ulId = Get32(call.request, 38);
    const Bytes entries = FwHexBytes(fw.State().Get("uefiboot.2", s_szUefiBoot));
    bool fKnown = false;
    for (size_t i = 0; i + 8 <= entries.size(); i += 8)
        fKnown = fKnown || Get32(entries, i) == ulId;
    if (!fKnown) {
        fw.Fail(call, EC_DATA_ID_UNKNOWN);
        return;
    }
    char szId[16];
    // The settings are looked up by eight lower-case hex digits without 0x: id 1 reads
    // uefiboot.path.00000001.
    snprintf(szId, sizeof(szId), "%08x", ulId);
    const Bytes path = FwHexBytes(fw.State().Get(std::string("uefiboot.path.") + szId, "010106000200"));
    const std::string sDesc = fw.State().Get(std::string("uefiboot.desc.") + szId, std::string("Boot ") + szId);
    Bytes desc;
    for (char c : sDesc) {
        desc.push_back(static_cast<uint8_t>(c));
        desc.push_back(0);
    }
    // The text ends with a zero unit that the record size includes: the fallback "Boot 00000001"
    // has 13 characters and takes 28 bytes.
    desc.push_back(0);
    desc.push_back(0);
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    size_t at = 42;
    PutRecord(call, at, 2, path);
    PutRecord(call, at, 3, desc);
    PutRecord(call, at, 1, Bytes());
    if (at > call.response.size()) {
        fw.Respond(call, ST_SUCCESS, EC_BUFFER_TOO_SMALL);
        return;
    }
    Set16(call.response, AT_LENGTH, static_cast<uint16_t>(at - AT_LENGTH));
}

// Reads back the record layout that PutRecord writes, here starting at 41, and like
// UefiGetBootEntryInfo's list it keeps only the 8 data bytes of each entry.
void UefiSetBootOrder(CFwModel& fw, TyxoCall& call)
{
    if (s_usEntryRights != 3) {
        fw.Fail(call, EC_RIGHTS);
        return;
    }
    const Bytes& r = call.request;
    const unsigned uType = r.size() > 38 ? r[38] : 0;
    Bytes entries;
    size_t at = 41;
    // Stops at the first record that is not a complete entry with 8 bytes of data. The size test
    // for the whole record comes last but still before the body copies from it.
    for (; at + 8 <= r.size() && Get16(r, at) == 2 && Get32(r, at + 4) == 8 && at + 16 <= r.size(); at += 16)
        entries.insert(entries.end(), r.begin() + static_cast<long>(at + 8), r.begin() + static_cast<long>(at + 16));
    // The record that ended the loop must be the end record, so an entry of another size or an
    // unknown tag refuses the whole request. An end record right at 41 is accepted and stores an
    // empty order.
    if (at + 8 > r.size() || Get16(r, at) != 1 || uType < 1 || uType > 3) {
        fw.Fail(call, EC_UNEXPECTED_DATA);
        return;
    }
    fw.State().Set("uefiboot." + std::to_string(uType), FwBytesHex(entries));
    fw.State().Save();
    fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
}
}  // namespace

// Returns true when the call has been answered here and false when it is left to the caller. The
// permission functions get the first look, then the session is checked, and only then does the
// subfunction choose a handler.
bool FwSettingsDataHandle(CFwModel& fw, TyxoCall& call)
{
    if (FwPermissionHandle(fw, call))
        return true;
    const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
    // Only notes the rights for UefiSetBootOrder and Defaults; false leaves the entry itself to
    // the caller.
    if (usFunction == 1) {
        s_usEntryRights = Get16(call.request, 38);
        return false;
    }
    if (usFunction != 3 && usFunction != 4)
        return false;
    const uint16_t usCheck = fw.SessionCheck(call);
    // This return skips the version and handle written at the end, which only the answers of the
    // switch receive, failures included.
    if (usCheck != EC_SUCCESS) {
        fw.Fail(call, usCheck);
        return true;
    }
    const uint16_t usSub = Get16(call.request, AT_SUBFUNCTION);
    const uint16_t usVersion = Get16(call.request, AT_VERSION);
    switch (usSub) {
        case 1:
            // Version 2 exists for setting only, where it uses the same layout as version 3. With
            // setup.maxversion at 3, version 4 is refused for both functions.
            if (usVersion > fw.State().GetNumber("setup.maxversion", 4) || usVersion == 0 ||
                (usFunction == 3 && usVersion == 2))
                fw.Fail(call, EC_STRUCTURE_VERSION);
            else if (usFunction == 3)
                GetSetupItem(fw, call, usVersion);
            else
                SetSetupItem(fw, call, usVersion);
            break;
        // Both subfunctions share their handlers; 6 selects the XP format with its 3-byte entries
        // and separate keys.
        case 2:
        case 6:
            if (usFunction == 3)
                GetBootOrder(fw, call, usSub == 6);
            else
                SetBootOrder(fw, call, usSub == 6);
            break;
        case 3:
            if (usVersion < 1 || usVersion > 3)
                fw.Fail(call, EC_STRUCTURE_VERSION);
            else if (usFunction == 3)
                PasswordProperties(fw, call, usVersion);
            else
                SetPassword(fw, call, usVersion);
            break;
        case 4:
            FwGenericItemHandle(fw, call);
            break;
        case 7:
            if (usFunction == 3)
                UefiGetBootOrder(fw, call);
            else
                UefiSetBootOrder(fw, call);
            break;
        case 8:
            UefiGetBootEntryInfo(fw, call);
            break;
        case 5:
        case 9:
            Defaults(fw, call, usFunction, usSub);
            break;
        default:
            fw.Fail(call, EC_SERVICE_CODE);
            break;
    }
    // The answers carry the request's structure version and the session's handle.
    Set16(call.response, AT_VERSION, usVersion);
    Set32(call.response, AT_HANDLE, Get32(call.request, AT_HANDLE));
    return true;
}

}  // namespace fwsim
