/*
 * Finds the power supplies on the PMBus, loads a fitting image file for each and writes it through
 * the controller's I2C master write-read. PMBusFWUpdate works in two passes: the first loads the
 * images, the second hands each loaded image to UpdateOne, so an error while searching ends the
 * run before any supply is written. UpdateOne has a fixed order: enter upload mode, send the
 * blocks, read the upload status, return to normal mode. The transaction functions below it take
 * the command set from the same flags and close their writes with a packet error code.
 */
#include "BmcPsuFirmware.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcPsuImage.h"
#include "CIPMI_COMM.h"

namespace {
const unsigned kUploadAttempts = 10;
// Compared with the whole status word, so 0x0011 is a failure although bit 0 is set.
const unsigned short kStatusOk = 0x0001;
const unsigned short kModeUpload = 1;
const unsigned short kModeNormal = 0;

// Manufacturer-specific PMBus command codes of command sets 0 and 1.
struct PSU_COMMANDS {
    unsigned char bMode;
    unsigned char bUpload;
    unsigned char bStatus;
};
const PSU_COMMANDS kCommands[2] = {{0xDA, 0xDB, 0xDC}, {0xE2, 0xE3, 0xE4}};

// Looks at bit 0 alone, so callers may pass the plain set number or the combined write flags: 0x01
// and 0x11 both give set 1.
const PSU_COMMANDS& Commands(unsigned short set) { return kCommands[(set & kPsuCommandSet1) ? 1 : 0]; }

unsigned char Pec(unsigned short address, const unsigned char* bytes, size_t count)
{
    // The low byte of the address enters the code first although it is not in the buffer; a code
    // over the buffer alone would differ from the one SMBus defines.
    unsigned char crc = Crc8(0, static_cast<unsigned char>(address));
    for (size_t i = 0; i < count; ++i)
        crc = Crc8(crc, bytes[i]);
    return crc;
}

void Pause(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A hexadecimal pair of the ASCII revision; -1 when the pair is not one.
long HexPair(const unsigned char* text)
{
    // The pair sits inside a longer text, so it is copied and terminated to keep strtol from
    // reading the digits that follow.
    char pair[3] = {static_cast<char>(text[0]), static_cast<char>(text[1]), 0};
    char* end = nullptr;
    const long v = strtol(pair, &end, 16);
    // Both characters must be consumed: "1F" gives 31, while "1G" stops after one character and
    // gives -1. The range check turns away a signed text such as "-1".
    return end == pair + 2 && v >= 0 && v <= 0xFF ? v : -1;
}

// Best effort after a failure once the power supply took the upload mode request: back to normal mode.
void BackToNormal(unsigned short bus, unsigned short address, unsigned short flags)
{
    // The result is dropped on purpose of the callers' flow: they return their own failure whether
    // or not this request gets through.
    Set_FW_UPLOAD_MODE(bus, address, kModeNormal, flags);
}

// Updates one supply and returns IPMI_RET_OK for a finished update as well as for a skipped one.
// The index c counts from 0; the image must be loaded, since its header is read without a check.
unsigned short UpdateOne(PMBUS_INVENTORY_INFO& inventory, unsigned short c, int set, CFirmwareImage& image,
                         unsigned short mode)
{
    const bool force = (mode & 1) != 0, writeOnly = (mode & 2) != 0;
    printf("PMBus Controller %u:\n\n", c + 1);
    // The power meter's lookups count controllers from 1, the inventory arrays from 0.
    const unsigned short bus = inventory.m_pPowerMeter->PMBUsInterfaceI2CBus(c + 1);
    const unsigned short address = inventory.m_pPowerMeter->PMBusInterfaceI2CAddress(c + 1);
    long major = 0, secondary = 0;
    if (set == 1) {
        // Command set 1 has its own revision value; as in set 0, byte 2 is the major and byte 0
        // the secondary revision.
        major = inventory.m_abValue[c][PMBUS_FW_REVISIONX][2];
        secondary = inventory.m_abValue[c][PMBUS_FW_REVISIONX][0];
    } else if (!writeOnly) {
        major = inventory.m_abValue[c][PMBUS_FW_REVISION][2];
        secondary = inventory.m_abValue[c][PMBUS_FW_REVISION][0];
    } else {
        // In write-only mode the revision comes from the ASCII value, with the major pair at
        // offset 0 and the secondary pair at offset 6: "01.00.0A" gives 1 and 10.
        const unsigned char* ascii = inventory.m_abValue[c][PMBUS_FW_REVISION_ASCII];
        major = HexPair(ascii);
        if (major < 0) {
            printf("  ERROR: illegal PSU FW Major Revision\n");
            return IPMI_RET_FAILED;
        }
        secondary = HexPair(ascii + 6);
        if (secondary < 0) {
            printf("  ERROR: illegal PSU FW Secondary Revision\n");
            return IPMI_RET_FAILED;
        }
    }
    dprintf("PSU FW Revision Major = 0x%lx, Secondaty = 0x%lx \n", major, secondary);
    const FirmwareImageHeader* header = image.Header();
    // Both numbers must match for a skip; with force the image is sent even then.
    if (!force && header->bMajorFW == major && header->bSecondaryFW == secondary) {
        printf("  SKIPPED: FW is up-to-date\n");
        return IPMI_RET_OK;
    }
    const unsigned short blockSize = header->BlockSize();
    // Only the writes use these flags. The mode and status reads get the plain set number, because
    // they need answer bytes even in write-only mode.
    const unsigned short flags = static_cast<unsigned short>(set | (writeOnly ? kPsuWriteOnly : 0));
    // A block size of 0 would never end the upload: refused before upload mode.
    if (blockSize == 0) {
        printf("\n  ERROR: Upload of FW block failed\n");
        return IPMI_RET_FAILED;
    }
    printf("  Changing into FW Upload Mode\n");
    if (Set_FW_UPLOAD_MODE(bus, address, kModeUpload, flags) != IPMI_RET_OK) {
        printf("  ERROR: Cannot issue change into FW Upload Mode\n");
        return IPMI_RET_FAILED;
    }
    Pause(1000);
    // Starts as a value that is neither mode, as the read below fills it only on success.
    unsigned short current = 0xFFFF;
    if (Get_FW_UPLOAD_MODE(bus, address, &current, static_cast<unsigned short>(set)) != IPMI_RET_OK) {
        printf("  ERROR: Cannot read current FW Upload Mode\n");
        BackToNormal(bus, address, flags);
        return IPMI_RET_FAILED;
    }
    printf("  FW Upload Mode = 0x%02X\n", current);
    if (current != kModeUpload) {
        printf("  ERROR: Could not change into FW Upload Mode\n");
        BackToNormal(bus, address, flags);
        return IPMI_RET_FAILED;
    }
    const uint64_t size = image.m_qwImageSize;
    uint64_t offset = 0;
    while (offset < size) {
        printf("\r  Uploading FW Block %6lu / %6lu", static_cast<unsigned long>(offset),
               static_cast<unsigned long>(size));
        fflush(stdout);
        // The last block carries the bytes that remain, with their own byte count; a block
        // size above what FW_UPLOAD sends is refused there, before any byte is read.
        const unsigned short count = static_cast<unsigned short>(
            blockSize <= kPsuBlockMax && size - offset < blockSize ? size - offset : blockSize);
        // Offset 0 is the start of the file, so the 32-byte header is uploaded along with the data
        // behind it.
        if (FW_UPLOAD(bus, address, count, image.Data() + offset, flags) != IPMI_RET_OK) {
            printf("\n  ERROR: Upload of FW block failed\n");
            BackToNormal(bus, address, flags);
            return IPMI_RET_FAILED;
        }
        // The wait between blocks comes from the image header, in milliseconds.
        Pause(header->WriteDelay());
        // An image of 300 bytes with a block size of 128 goes out as 128, 128 and 44 bytes, so
        // offset ends exactly at size.
        offset += count;
    }
    printf("\r  Uploading FW Block %6lu / %6lu\n", static_cast<unsigned long>(offset),
           static_cast<unsigned long>(size));
    Pause(1000);
    unsigned short status = 0;
    if (Get_FW_UPLOAD_STATUS(bus, address, &status, static_cast<unsigned short>(set)) != IPMI_RET_OK) {
        printf("  ERROR: Cannot read FW Upload Status\n");
        BackToNormal(bus, address, flags);
        return IPMI_RET_FAILED;
    }
    printf("  FW Upload Status = 0x%04X = %s\n", status, sUploadStatus(status));
    if (status != kStatusOk) {
        printf("  ERROR: FW Upload Status invalid\n");
        BackToNormal(bus, address, flags);
        return IPMI_RET_FAILED;
    }
    printf("  Changing into FW Normal Mode\n");
    // From here on a failure no longer calls BackToNormal, since this is the same request.
    if (Set_FW_UPLOAD_MODE(bus, address, kModeNormal, flags) != IPMI_RET_OK) {
        printf("  ERROR: Cannot issue change into FW Normal Mode\n");
        return IPMI_RET_FAILED;
    }
    Pause(1000);
    if (Get_FW_UPLOAD_MODE(bus, address, &current, static_cast<unsigned short>(set)) != IPMI_RET_OK) {
        printf("  ERROR: Cannot read current FW Upload Mode\n");
        return IPMI_RET_FAILED;
    }
    printf("  FW Upload Mode = 0x%02X\n", current);
    if (current != kModeNormal) {
        printf("  ERROR: Could not change into FW normal mode\n");
        return IPMI_RET_FAILED;
    }
    printf("  OK: FW Update successful for PMBus Controller %u\n\n", c + 1);
    return IPMI_RET_OK;
}
}  // namespace

unsigned char Crc8(unsigned char crc, unsigned char byte)
{
    // Bits shifted above bit 7 stay in v but are not tested again, and the final cast drops them.
    // For crc 0 and byte 01h, seven shifts give 80h, the eighth gives 107h, and the result is 07h.
    unsigned v = crc ^ byte;
    for (int bit = 0; bit < 8; ++bit)
        v = (v & 0x80) ? ((v << 1) ^ 0x07) : (v << 1);
    return static_cast<unsigned char>(v);
}

const char* sUploadStatus(unsigned short status)
{
    // The failure bits are tested before bit 0, so a status with several bits set is described by
    // its failure: 0x0011 reads as an unsupported image.
    if (status & 0x10)
        return "Upload failed. Image not supported by PSU. PSU keeps original FW.";
    if (status & 0x08)
        return "Upload failed. Full image received but contains error. PSU keeps original FW.";
    if (status & 0x02)
        return "Upload not completed. Full FW image not received.";
    if (status & 0x01)
        return "Upload ok. Full FW image received.";
    return "?";
}

unsigned short Get_FW_UPLOAD_MODE(unsigned short bus, unsigned short address, unsigned short* mode,
                                  unsigned short commandSet)
{
    unsigned char command = Commands(commandSet).bMode, answer = 0;
    const unsigned short ret = IpmiComm.OtExtendedMasterWriteRead(bus, address, 1, 1, &command, &answer);
    // The caller's variable changes only on success.
    if (ret == IPMI_RET_OK)
        *mode = answer;
    return ret;
}

unsigned short Set_FW_UPLOAD_MODE(unsigned short bus, unsigned short address, unsigned short mode, unsigned short flags)
{
    unsigned char write[3] = {Commands(flags).bMode, static_cast<unsigned char>(mode), 0};
    // The code covers the command and mode bytes, so it can be filled in only once both are in
    // place.
    write[2] = Pec(address, write, 2);
    unsigned char answer = 0;
    return IpmiComm.OtExtendedMasterWriteRead(bus, address, 3, (flags & kPsuWriteOnly) ? 0 : 1, write, &answer);
}

unsigned short FW_UPLOAD(unsigned short bus, unsigned short address, unsigned short blockSize,
                         const unsigned char* block, unsigned short flags)
{
    // Must come before the copy: the frame below has room for 128 data bytes and no more.
    if (blockSize > kPsuBlockMax)
        return IPMI_RET_TOO_MUCH;
    // Layout is command, byte count, data, error code; a full block of 128 makes 131 bytes.
    unsigned char write[kPsuBlockMax + 3];
    write[0] = Commands(flags).bUpload;
    write[1] = static_cast<unsigned char>(blockSize);
    memcpy(write + 2, block, blockSize);
    // Covers command, count and data. For a full block that is 130 bytes, and the code lands at
    // index 130, the last one.
    write[blockSize + 2] = Pec(address, write, blockSize + 2u);
    unsigned char answer = 0;
    unsigned short ret = IPMI_RET_FAILED;
    // Each attempt sends the same finished frame at once, without a pause; after the last one its
    // return code goes to the caller.
    for (unsigned attempt = 0; attempt < kUploadAttempts; ++attempt) {
        ret = IpmiComm.OtExtendedMasterWriteRead(bus, address, static_cast<unsigned short>(blockSize + 3),
                                                 (flags & kPsuWriteOnly) ? 0 : 1, write, &answer);
        if (ret == IPMI_RET_OK)
            break;
    }
    return ret;
}

unsigned short Get_FW_UPLOAD_STATUS(unsigned short bus, unsigned short address, unsigned short* status,
                                    unsigned short commandSet)
{
    unsigned char command = Commands(commandSet).bStatus, answer[2] = {};
    const unsigned short ret = IpmiComm.OtExtendedMasterWriteRead(bus, address, 1, 2, &command, answer);
    // The low byte comes first: 01h 00h is status 0x0001.
    if (ret == IPMI_RET_OK)
        *status = static_cast<unsigned short>(answer[0] | answer[1] << 8);
    return ret;
}

unsigned short PMBusFWUpdate(unsigned short mode)
{
    // A mode out of range falls back to a plain update rather than keeping its low bits: 5 becomes
    // 0, not force.
    if (mode > 3)
        mode = 0;
    const unsigned short force = mode & 1;
    printf("++++++++++++++++++++++++++++++++++++\n");
    printf("+ PMBus Controller Firmware Update +\n");
    printf("++++++++++++++++++++++++++++++++++++\n\n");
    if (IpmiComm.Startup() != IPMI_RET_OK) {
        printf("ERROR: Communication to IPMI BMC failed\n\n");
        return IPMI_RET_FAILED;
    }
    printf("Scanning for PMBus Controllers\n");
    printf("------------------------------\n\n");
    std::unique_ptr<PMBUS_INVENTORY_INFO> inventory(new (std::nothrow) PMBUS_INVENTORY_INFO());
    std::unique_ptr<CFirmwareImage[]> images(new (std::nothrow) CFirmwareImage[kPmbusControllers]);
    if (!inventory || !images)
        return IPMI_RET_FAILED;
    IpmiComm.OtGetPMBusInfo(inventory.get());
    inventory->Dump();

    printf("Searching and loading PMBus Firmware Image Files\n");
    printf("------------------------------------------------\n\n");
    int sets[kPmbusControllers] = {-1, -1, -1, -1};
    for (unsigned short c = 0; c < kPmbusControllers; ++c) {
        if (!inventory->ControllerPresent(c))
            continue;
        printf("PMBus Controller %u:\n\n", c + 1);
        sets[c] = inventory->CmdType(c);
        // A supply with another command set ends the run here, before anything has been written to
        // the supplies already looked at.
        if (sets[c] != 0 && sets[c] != 1)
            return IPMI_RET_FAILED;
        // Both texts are copied: sInfoValue answers from one static buffer.
        char model[kPmbusValueBytes + 16], revision[kPmbusValueBytes + 16];
        snprintf(model, sizeof(model), "%s", inventory->sInfoValue(c, PMBUS_MFR_MODEL));
        snprintf(revision, sizeof(revision), "%s",
                 inventory->sInfoValue(c, sets[c] == 1 ? PMBUS_HW_COMPATIBILITYX : PMBUS_HW_COMPATIBILITY));
        // Kind 0 searches for names beginning with "PSU_", kind 1 for names without it; the second
        // is tried only when the first finds nothing that fits.
        for (unsigned short kind = 0; kind <= 1; ++kind) {
            const unsigned short r = images[c].ReadFirmwareImage(kind, model, revision, force);
            if (r == 0)
                break;
            // 1 and 5 mean that no file fits, which is not an error: the image size stays 0 and
            // the second pass leaves this controller out. Other codes, such as a short read, end
            // the run.
            if (r != 1 && r != 5)
                return IPMI_RET_FAILED;
        }
    }

    printf("Updating PMBus Firmware\n");
    printf("-----------------------\n\n");
    for (unsigned short c = 0; c < kPmbusControllers; ++c) {
        if (!inventory->ControllerPresent(c) || images[c].m_qwImageSize == 0)
            continue;
        // The first failure ends the run, so the controllers after it are not touched.
        if (UpdateOne(*inventory, c, sets[c], images[c], mode) != IPMI_RET_OK)
            return IPMI_RET_FAILED;
    }
    return IPMI_RET_OK;
}
