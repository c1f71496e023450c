/*
 * Saves groups of firmware settings as one capsule and restores them from it. The capsule is a
 * head with board and BIOS version, followed by one package of text lines for each area; the area
 * table decides which keys and stores belong to which package, both when saving and when
 * restoring. A caller has to test the structure before the board and version check, because that
 * check reads the head unguarded. Applying repeats the structure test but not the board check, and
 * changes only the areas asked for.
 */
#include "CFwConfigData.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CFwBlobBuilder.h"
#include "CFwImage.h"
#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

const uint8_t s_aucGuid[16] = {0x57, 0x2E, 0xC3, 0x3C, 0x0E, 0xE0, 0x73, 0x42,
                               0xBD, 0x8E, 0x28, 0xDB, 0xC8, 0x6C, 0x6B, 0x80};
const size_t HEAD_SIZE = 114;
// Fields of the capsule head.
const size_t AT_BIOS_MAJOR = 94;
const size_t AT_BOARD = 98;
const size_t AT_VARIANT = 102;
const size_t AT_BIOS_MIN = 106;
// The last head field; its four bytes end at 114, which is HEAD_SIZE.
const size_t AT_BIOS_MAX = 110;
// Within a package head, byte 0 holds the area bit and offset 20 the package size including this
// head; the other bytes stay 0.
const size_t PACKAGE_HEAD_SIZE = 26;
// The name also fits the pattern of the system data stores, so it has to be kept apart from them
// wherever stores are sorted into areas.
const char s_szLogoStore[] = "sysdata_00000203.bin";

struct Area {
    uint32_t ulBit;
    std::vector<const char*> keyPrefixes;
};

// A key belongs to an area by its prefix, for saving, erasing and restoring alike. A key that fits
// none, such as setup.encoding, is neither saved nor changed. Areas without prefixes consist of
// stores.
const Area s_areas[] = {
    {FW_AREA_LOGO, {}},
    {FW_AREA_SETUP, {"item."}},
    {FW_AREA_SYSTEM_DATA, {}},
    {FW_AREA_PASSWORDS, {"setup.password", "pwd."}},
    {FW_AREA_BOOT_ORDER, {"boot.", "bootxp.", "uefiboot."}},
};

// The two comparisons must agree: the logo store is taken for the logo area only, every other
// match for the system data only. Other areas get an empty list.
std::vector<std::string> AreaStores(const CFwState& state, uint32_t ulBit)
{
    std::vector<std::string> stores;
    if (ulBit == FW_AREA_LOGO || ulBit == FW_AREA_SYSTEM_DATA)
        for (const std::string& s : state.StoresMatching("sysdata_", ".bin"))
            if ((s == s_szLogoStore) == (ulBit == FW_AREA_LOGO))
                stores.push_back(s);
    return stores;
}

std::vector<std::string> AreaKeys(const CFwState& state, const Area& area)
{
    std::vector<std::string> keys;
    for (const char* p : area.keyPrefixes)
        for (const std::string& k : state.KeysWithPrefix(p))
            keys.push_back(k);
    return keys;
}

uint32_t BytesAt(const Bytes& b, size_t at) { return Get32(b, at); }

}  // namespace

Bytes FwConfigurationDataBuild(const CFwState& state)
{
    Bytes out(HEAD_SIZE, 0);
    std::copy(s_aucGuid, s_aucGuid + 16, out.begin());
    Set32(out, 16, HEAD_SIZE);
    Set16(out, 28, 1);
    const Bytes biosId = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(3)));
    for (size_t i = 0; i < 3 && i < biosId.size(); ++i)
        out[AT_BIOS_MAJOR + i] = biosId[i];
    Set32(out, AT_BOARD, Get32(CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(1))), 0));
    Set32(out, AT_VARIANT, Get32(CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(2))), 0));
    // The widest range: a capsule built here fits any BIOS version with the same major number.
    Set32(out, AT_BIOS_MIN, 0);
    Set32(out, AT_BIOS_MAX, 0xFFFFFFFF);
    for (const Area& area : s_areas) {
        // One line per entry, key=value for settings and @name=hex for stores. An area without
        // entries still gets a package, of 26 bytes.
        std::string sText;
        for (const std::string& k : AreaKeys(state, area))
            sText += k + "=" + state.Get(k) + "\n";
        for (const std::string& s : AreaStores(state, area.ulBit)) {
            Bytes data;
            state.StoreRead(s, data);
            sText += "@" + s + "=" + FwBytesHex(data) + "\n";
        }
        Bytes package(PACKAGE_HEAD_SIZE, 0);
        package[0] = static_cast<uint8_t>(area.ulBit);
        package.insert(package.end(), sText.begin(), sText.end());
        Set32(package, 20, static_cast<uint32_t>(package.size()));
        out.insert(out.end(), package.begin(), package.end());
    }
    // The total is known only once all packages are appended.
    Set32(out, 24, static_cast<uint32_t>(out.size()));
    return out;
}

// Confirms that all sizes fit together, so the other functions can walk the packages without
// testing bounds. Bytes behind the stated image size are tolerated.
bool FwConfigurationDataIsCapsule(const Bytes& data)
{
    if (data.size() < HEAD_SIZE || !std::equal(s_aucGuid, s_aucGuid + 16, data.begin()) || Get16(data, 28) != 1)
        return false;
    const uint32_t ulHead = BytesAt(data, 16), ulImage = BytesAt(data, 24);
    if (ulHead < HEAD_SIZE || ulHead > ulImage || ulImage > data.size())
        return false;
    // Packages must fill the image exactly: with a head of 114 and an image of 140, a single
    // package of 26 passes, while 25 or 27 fails. The minimum size also ensures that the loop
    // moves on.
    for (size_t at = ulHead; at < ulImage;) {
        const uint32_t ulPackage = at + PACKAGE_HEAD_SIZE <= ulImage ? BytesAt(data, at + 20) : 0;
        if (ulPackage < PACKAGE_HEAD_SIZE || ulPackage > ulImage - at)
            return false;
        at += ulPackage;
    }
    return true;
}

uint16_t FwConfigurationDataCheck(const CFwState& state, const Bytes& data)
{
    const Bytes board = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(1)));
    const Bytes variant = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(2)));
    if (Get32(data, AT_BOARD) != Get32(board, 0) || Get32(data, AT_VARIANT) != Get32(variant, 0))
        return EC_BOARD_MISMATCH;
    const Bytes running = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(3)));
    // Packs the three version bytes so that they compare as one number: 1, 2, 3 becomes 0x010203.
    // The major number must be equal, and both range limits are included.
    const uint32_t ulRunning = static_cast<uint32_t>(GetLe(running, 0, 1) << 16 | GetLe(running, 1, 1) << 8 | GetLe(running, 2, 1));
    if (data[AT_BIOS_MAJOR] != GetLe(running, 0, 1) || ulRunning < Get32(data, AT_BIOS_MIN) ||
        ulRunning > Get32(data, AT_BIOS_MAX))
        return EC_DEPENDENCY_MISMATCH;
    return EC_SUCCESS;
}

// Restores the wanted areas one package at a time. Nothing is changed when the structure is wrong;
// packages with an unknown or unwanted area bit are skipped without an error.
bool FwConfigurationDataApply(CFwState& state, const Bytes& data, uint32_t ulAreas)
{
    if (!FwConfigurationDataIsCapsule(data))
        return false;
    const uint32_t ulImage = BytesAt(data, 24);
    for (size_t at = BytesAt(data, 16); at < ulImage;) {
        const uint32_t ulPackage = BytesAt(data, at + 20);
        const uint32_t ulBit = data[at];
        const Area* pArea = nullptr;
        for (const Area& a : s_areas)
            if (a.ulBit == ulBit)
                pArea = &a;
        if (pArea != nullptr && (ulAreas & ulBit)) {
            // Old keys go first, so a setting missing from the capsule is missing afterwards too.
            // Stores are not erased, only overwritten. If an area comes twice, the later package
            // removes the keys of the earlier one.
            for (const std::string& k : AreaKeys(state, *pArea))
                state.Erase(k);
            std::istringstream ss(std::string(data.begin() + static_cast<long>(at + PACKAGE_HEAD_SIZE),
                                              data.begin() + static_cast<long>(at + ulPackage)));
            for (std::string sLine; std::getline(ss, sLine);) {
                // The first equals sign separates, so a value may contain more of them: a=b=c sets
                // a to b=c.
                const size_t eq = sLine.find('=');
                if (eq == std::string::npos)
                    continue;
                const std::string sKey = sLine.substr(0, eq);
                if (sKey.size() > 1 && sKey[0] == '@') {
                    // Only the stores of this area, by their plain names.
                    const std::string sStore = sKey.substr(1);
                    const bool fLogo = sStore == s_szLogoStore;
                    const bool fSysData = sStore.compare(0, 8, "sysdata_") == 0 && sStore.find('/') == std::string::npos;
                    if ((ulBit == FW_AREA_LOGO && fLogo) || (ulBit == FW_AREA_SYSTEM_DATA && fSysData && !fLogo))
                        state.StoreWrite(sStore, FwHexBytes(sLine.substr(eq + 1)));
                    continue;
                }
                // A package can set only keys of its own area; a line boot.x=1 in the setup
                // package is ignored.
                for (const char* p : pArea->keyPrefixes)
                    if (sKey.compare(0, strlen(p), p) == 0) {
                        state.Set(sKey, sLine.substr(eq + 1));
                        break;
                    }
            }
        }
        at += ulPackage;
    }
    // Saved once after all packages, so the result covers the whole restore.
    return state.Save();
}

}  // namespace fwsim
