/*
 * Keeps the simulated flash contents as files in the state's folder and plays the firmware's part
 * at a restart. Runtime writes go straight to the stores, while CapsulePend parks an image and
 * configuration data that RebootApply later takes up. A capsule request found in the EFI variables
 * goes before a parked capsule, and either way the outcome lands in the tag 39 record. The
 * "flash.written" flag links image writes to the restart: RunningBiosIdUpdate looks for a new BIOS
 * id just when it is set, and therefore has to run after the capsules are applied.
 */
#include "CFwFlash.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "CFwBlobBuilder.h"
#include "CFwConfigData.h"
#include "CFwImage.h"
#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

const char s_szGlobalGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// This is bit 2 of OsIndications, the request to take capsules from files on the EFI system
// partition.
const uint64_t FILE_CAPSULE_DELIVERY = 4;
const uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
// CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_INITIATE_RESET: a BIOS capsule on disk carries both.
const uint32_t CAPSULE_FLAGS_ON_DISK = 0x00050000;
const char s_szCapsuleFolder[] = "EFI/UpdateCapsule";
const uint16_t EC_CAPSULE_INVALID = 0x0458;
const uint16_t EC_OK = EC_SUCCESS;
const uint16_t NOT_EXECUTED = 0xFFFF;  // a result of the restart, never a firmware code

bool ReadFile(const std::string& sPath, Bytes& data)
{
    std::ifstream f(sPath, std::ios::binary);
    if (!f)
        return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string& sPath, const Bytes& data)
{
    std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

bool EndsWithCod(const std::string& s)
{
    // At least one character must stand before the extension: "a.cod" is taken, a bare ".COD" is
    // not. Case does not matter.
    if (s.size() < 5)
        return false;
    std::string sExt = s.substr(s.size() - 4);
    for (char& c : sExt)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return sExt == ".COD";
}

}  // namespace

uint32_t CFwFlash::FlashSize() const
{
    const Bytes b = CFwBlobBuilder::FromHex(m_state.Get(CFwBlobBuilder::StateKey(7)));
    return Get32(b, 0);
}

Bytes CFwFlash::Image() const
{
    // Until a first write there is no store, and the part reads as erased, 0xFF throughout.
    Bytes image;
    if (!m_state.StoreRead("flash.bin", image))
        image.assign(FlashSize(), 0xFF);
    return image;
}

bool CFwFlash::ImageWrite(const Bytes& image)
{
    if (!m_state.StoreWrite("flash.bin", image))
        return false;
    // The flag follows the successful store write, so a failed write does not make the next
    // restart look for a new BIOS id.
    m_state.Set("flash.written", "1");
    return m_state.Save();
}

bool CFwFlash::ImageWriteRange(const Bytes& image, size_t nFrom, size_t nTo)
{
    // The range is half open and must lie within the image; nFrom equal to nTo is accepted and
    // writes no bytes.
    if (nFrom > nTo || nTo > image.size())
        return false;
    const std::string sPath = m_state.Dir() + "/flash.bin";
    Bytes current;
    // The open below does not create the file, and a block needs its surroundings. A missing store
    // or one of another size is therefore first laid down whole, from the current contents cut or
    // filled with 0xFF to the image's size.
    if (!m_state.StoreRead("flash.bin", current) || current.size() != image.size()) {
        current = Image();
        current.resize(image.size(), 0xFF);
        if (!m_state.StoreWrite("flash.bin", current))
            return false;
    }
    // O_NOFOLLOW makes the open fail when flash.bin is a symbolic link.
    const int fd = open(sPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool fOk = true;
    for (size_t n = nFrom; fOk && n < nTo;) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; a
        // result of 0 or less ends it as a failure.
        const ssize_t w = pwrite(fd, image.data() + n, nTo - n, static_cast<off_t>(n));
        fOk = w > 0;
        n += fOk ? static_cast<size_t>(w) : 0;
    }
    // close stands first in the condition so that the descriptor is released after a failed write
    // too.
    fOk = close(fd) == 0 && fOk;
    // An update comes in many blocks, and the state is saved just for the one that first sets the
    // flag. That happens after a failed write as well, since some bytes may already have changed.
    if (m_state.Get("flash.written") != "1") {
        m_state.Set("flash.written", "1");
        fOk = m_state.Save() && fOk;
    }
    return fOk;
}

void CFwFlash::RunningBiosIdUpdate()
{
    if (m_state.Get("flash.written") != "1")
        return;
    // The flag is used up before the id is looked for, so an image without a usable id leaves tag
    // 3 alone and is not searched again at the next restart.
    m_state.Set("flash.written", "");
    const Bytes id = FwImageBiosId(m_state, Image());
    if (id.size() >= 7)
        m_state.Set(CFwBlobBuilder::StateKey(3), FwBytesHex(Bytes(id.begin(), id.begin() + 7)));
    m_state.Save();
}

Bytes CFwFlash::ConfigurationData() const
{
    Bytes data;
    if (!m_state.StoreRead("config.bin", data))
        data = FwConfigurationDataBuild(m_state);
    return data;
}

bool CFwFlash::ConfigurationDataWrite(const Bytes& data, uint32_t ulAreas)
{
    // The bytes are kept before they are examined: data that is no capsule still counts as written
    // and is handed out later, but changes no state key.
    if (!m_state.StoreWrite("config.bin", data))
        return false;
    if (FwConfigurationDataIsCapsule(data))
        return FwConfigurationDataApply(m_state, data, ulAreas);
    return true;
}

Bytes CFwFlash::Archive() const
{
    Bytes data;
    if (m_state.Get("debugcode") == "none")
        return data;
    if (!m_state.StoreRead("archive.bin", data)) {
        data.resize(4096);
        // A repeatable pattern stands in for a missing archive: bytes 0, 1 and 2 are 3, 10 and 17,
        // and byte 37 wraps from 262 to 6.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return data;
}

Bytes CFwFlash::FlashInfo() const { return CFwBlobBuilder().AddFromState(m_state).Build(); }

std::string CFwFlash::LastCapsuleRecord(uint16_t usStatus, uint16_t usBasic, uint16_t usError, uint16_t usProgress)
{
    // Four 16-bit codes fill bytes 0 to 7 and the local time bytes 8 to 14; bytes that are not set
    // below stay zero.
    Bytes b(24, 0);
    Set16(b, 0, usStatus);
    Set16(b, 2, usBasic);
    Set16(b, 4, usError);
    Set16(b, 6, usProgress);
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    Set16(b, 8, static_cast<uint16_t>(t.tm_year + 1900));
    b[10] = static_cast<uint8_t>(t.tm_mon + 1);
    b[11] = static_cast<uint8_t>(t.tm_mday);
    b[12] = static_cast<uint8_t>(t.tm_hour);
    b[13] = static_cast<uint8_t>(t.tm_min);
    b[14] = static_cast<uint8_t>(t.tm_sec);
    Set16(b, 20, 0x07FF);
    return FwBytesHex(b);
}

bool CFwFlash::CapsulePend(const std::string& sMode, const Bytes& image, const Bytes& config, uint32_t ulAreas)
{
    // Both stores are written before the mode is set, so a pending mode does not appear without
    // its data. A later capsule replaces an earlier one.
    if (!m_state.StoreWrite("capsule.bin", image) || !m_state.StoreWrite("capsule_config.bin", config))
        return false;
    m_state.Set("capsule.pending", sMode);
    m_state.Set("capsule.areas", std::to_string(ulAreas));
    // General status 2 with basic error 5: the update waits for the next POST.
    m_state.Set(CFwBlobBuilder::StateKey(39), LastCapsuleRecord(2, 5, 0, 0));
    return m_state.Save();
}

std::string CFwFlash::EfiVarsDir() const
{
    // The state's setting goes before the environment. An empty result means that no variables
    // folder is known, which RebootApply treats as a case of its own.
    std::string s = m_state.Get("efivars.path");
    if (s.empty()) {
        const char* p = getenv("EFIVARFS_PATH");
        s = p ? p : "";
    }
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

std::string CFwFlash::EspDir() const { return m_state.Get("esp.path", "/boot/efi"); }

bool CFwFlash::TakeCapsuleOnDiskRequest()
{
    const std::string sVars = EfiVarsDir();
    if (sVars.empty())
        return false;
    const std::string sIndications = sVars + "OsIndications-" + s_szGlobalGuid;
    Bytes var;
    // An efivarfs file holds 4 bytes of attributes and then the value, so 5 bytes are the least
    // that carry any value.
    if (!ReadFile(sIndications, var) || var.size() < 5)
        return false;
    // A variable written without the non-volatile attribute does not live through the restart.
    if (!(Get32(var, 0) & EFI_VARIABLE_NON_VOLATILE)) {
        unlink(sIndications.c_str());
        return false;
    }
    uint64_t ullValue = GetLe(var, 4, 8);
    if (!(ullValue & FILE_CAPSULE_DELIVERY))
        return false;
    // Just the delivery bit is dropped, so a value of 5 becomes 1; left set, it would repeat the
    // request at the next restart. The attributes go back unchanged in front of the value.
    ullValue &= ~FILE_CAPSULE_DELIVERY;
    Bytes updated(var.begin(), var.begin() + 4);
    updated.resize(12);
    Set64(updated, 4, ullValue);
    WriteFile(sIndications, updated);
    unlink((sVars + "BootNext-" + s_szGlobalGuid).c_str());
    return true;
}

uint16_t CFwFlash::ApplyCapsuleFile(const Bytes& file, uint32_t ulAreas)
{
    const Bytes esrt = CFwBlobBuilder::FromHex(m_state.Get(CFwBlobBuilder::StateKey(45)));
    // The 32-byte head holds the GUID, then HeaderSize at 16, flags at 20, the size of the whole
    // file at 24 and the reserved word at 28. A payload of 1000 bytes thus needs a size field of
    // 1032.
    if (file.size() < 32 || esrt.size() < 16 || !std::equal(esrt.begin(), esrt.begin() + 16, file.begin()) ||
        Get32(file, 16) != 32 || Get32(file, 24) != file.size() || Get32(file, 28) != 0)
        return EC_CAPSULE_INVALID;
    const Bytes payload(file.begin() + 32, file.end());
    // A BIOS image persists across the reset it asks for; configuration data
    // carries the capsule flags the firmware announces (tag 45).
    const uint32_t ulFlags = Get32(file, 20);
    const uint32_t ulNeeded = FwConfigurationDataIsCapsule(payload) ? Get32(esrt, 24) : CAPSULE_FLAGS_ON_DISK;
    // All needed flags must be present; further flags do no harm.
    if ((ulFlags & ulNeeded) != ulNeeded)
        return EC_CAPSULE_INVALID;
    // The same rules as the runtime path: the configuration data of this board
    // and BIOS, an image this firmware takes.
    const uint16_t usJudged = FwConfigurationDataIsCapsule(payload) ? FwConfigurationDataCheck(m_state, payload)
                                                                    : FwImageJudge(m_state, payload);
    if (usJudged != EC_OK)
        return usJudged;
    if (FwConfigurationDataIsCapsule(payload))
        return ConfigurationDataWrite(payload, ulAreas) ? EC_OK : EC_CAPSULE_INVALID;
    return ImageWrite(payload) ? EC_OK : EC_CAPSULE_INVALID;
}

void CFwFlash::Reboot()
{
    // The order matters, since applying a capsule may write the image whose id is read next. The
    // id update also runs when no capsule was pending, because blocks may have been written at
    // runtime.
    RebootApply();
    RunningBiosIdUpdate();
}

void CFwFlash::RebootApply()
{
    const std::string sMode = m_state.Get("capsule.pending");
    const uint32_t ulAreas = static_cast<uint32_t>(m_state.GetNumber("capsule.areas", FW_AREAS_ALL));
    const bool fDiskKnown = !EfiVarsDir().empty();
    uint16_t usResult = 0;
    if (TakeCapsuleOnDiskRequest()) {
        const std::string sFolder = EspDir() + "/" + s_szCapsuleFolder;
        std::vector<std::string> files;
        if (DIR* d = opendir(sFolder.c_str())) {
            while (const dirent* e = readdir(d))
                if (EndsWithCod(e->d_name))
                    files.push_back(e->d_name);
            closedir(d);
        }
        // readdir gives no fixed order, so sorting makes the files apply in the same order on each
        // run.
        std::sort(files.begin(), files.end());
        // A request for capsules on disk with no file to take counts as an invalid capsule.
        usResult = files.empty() ? EC_CAPSULE_INVALID : EC_OK;
        for (const std::string& sName : files) {
            const std::string sPath = sFolder + "/" + sName;
            Bytes file;
            const uint16_t us = ReadFile(sPath, file) ? ApplyCapsuleFile(file, ulAreas) : EC_CAPSULE_INVALID;
            // A failure does not stop the files behind it, and a later success does not hide it;
            // of several failures the last is reported.
            if (us != EC_OK)
                usResult = us;
            unlink(sPath.c_str());
        }
    } else if (sMode == "post" || (sMode == "disk" && !fDiskKnown)) {
        Bytes image, config;
        m_state.StoreRead("capsule.bin", image);
        m_state.StoreRead("capsule_config.bin", config);
        // An empty part was not passed and is skipped. The configuration data is not tried when
        // the image write fails.
        const bool fOk = (image.empty() || ImageWrite(image)) && (config.empty() || ConfigurationDataWrite(config, ulAreas));
        usResult = fOk ? EC_OK : EC_CAPSULE_INVALID;
    } else if (sMode == "disk") {
        // Passed but never armed: the firmware saw no capsule file, and says the
        // update was not executed.
        usResult = NOT_EXECUTED;
    } else {
        // With nothing pending, tag 39 keeps the result of the last update.
        return;
    }
    m_state.Set("capsule.pending", "");
    m_state.Set("capsule.areas", "");
    m_state.StoreWrite("capsule.bin", Bytes());
    m_state.StoreWrite("capsule_config.bin", Bytes());
    if (usResult == EC_OK)
        m_state.Set(CFwBlobBuilder::StateKey(39), LastCapsuleRecord(1, 1, 1, 0));
    else if (usResult == NOT_EXECUTED)
        m_state.Set(CFwBlobBuilder::StateKey(39), LastCapsuleRecord(2, 2, 0, 0));
    else if (usResult != 0)
        m_state.Set(CFwBlobBuilder::StateKey(39), LastCapsuleRecord(2, 2, usResult, 0));
    m_state.Save();
}

}  // namespace fwsim
