// The simulated flash part behind categories 3, 8 and 0x8203: the current image
// ("flash.bin", 0xFF-filled to the flash size of tag 7 until first written), the
// configuration data ("config.bin", the bytes a test laid there or the last
// restore took, handed out as they are; without it built from the state, see
// CFwConfigData.h), the debug-code archive ("archive.bin")
// and a pending capsule ("capsule.bin" image, "capsule_config.bin" configuration
// data, "capsule.pending" = post | disk, "capsule.areas" the areas to restore).
//
// At a restart, with an EFI variables folder known ("efivars.path", else the
// EFIVARFS_PATH of the simulator's environment) and bit 2 of OsIndications set
// there, the firmware takes every "*.COD" of "EFI/UpdateCapsule" on the EFI
// system partition ("esp.path", default /boot/efi) instead: the capsule GUID
// must be the class GUID of tag 45, HeaderSize 32, CapsuleImageSize the file
// size, the reserved word 0; behind the header a BIOS image (flags with
// 0x00050000) or a configuration data capsule (flags with those of tag 45),
// judged as the runtime path judges them. Each file is deleted, bit 2 of
// OsIndications and BootNext are cleared and tag 39 tells the result. An
// OsIndications without the non-volatile attribute is gone at the restart; a
// capsule on disk that was passed but not armed makes tag 39 "not executed".
#pragma once

#include <cstdint>
#include <string>

#include "CFwState.h"

namespace fwsim {

class CFwFlash {
public:
    explicit CFwFlash(CFwState& state) : m_state(state) {}

    uint32_t FlashSize() const;
    Bytes Image() const;
    bool ImageWrite(const Bytes& image);
    // Writes bytes [nFrom, nTo) of an image of the flash size in place, as one block of an update.
    bool ImageWriteRange(const Bytes& image, size_t nFrom, size_t nTo);
    Bytes ConfigurationData() const;
    // Keeps the bytes and applies the areas given when they form a capsule.
    bool ConfigurationDataWrite(const Bytes& data, uint32_t ulAreas);
    // The debug-code image; empty when "debugcode" is "none".
    Bytes Archive() const;
    // The flash-information blob of the state's records.
    Bytes FlashInfo() const;

    // Keeps a capsule for the next restart and marks tag 39 "pending".
    bool CapsulePend(const std::string& sMode, const Bytes& image, const Bytes& config, uint32_t ulAreas);
    // At a restart: applies the capsules on disk or a pending capsule and rewrites tag 39.
    void Reboot();

    // The hexadecimal data of tag 39 for a status, basic error, error and progress code, stamped now.
    static std::string LastCapsuleRecord(uint16_t usStatus, uint16_t usBasic, uint16_t usError, uint16_t usProgress);

    std::string EfiVarsDir() const;
    std::string EspDir() const;

private:
    // 1 when applied, else the error code for tag 39.
    uint16_t ApplyCapsuleFile(const Bytes& file, uint32_t ulAreas);
    void RebootApply();
    // With "flash.idoffset" set, the BIOS that runs after a restart is the one at that
    // offset of an image written since the last restart (tag 3).
    void RunningBiosIdUpdate();
    // True when OsIndications asked for capsules on disk (and clears its bit 2 and BootNext).
    bool TakeCapsuleOnDiskRequest();

    CFwState& m_state;
};

}  // namespace fwsim
