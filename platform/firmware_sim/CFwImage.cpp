/*
 * Walks a flash image as firmware volumes and the files in them, checks sizes and checksums on the
 * way, and decides whether the simulated firmware would take it. FwImageScan finds the volumes and
 * hands each to ScanFiles, which collects board and BIOS id from two control files into one
 * identity. FwImageJudge builds on that scan and compares the identity with the state's records,
 * while FwImageBiosId can instead read the id at a fixed offset. None of them changes the state.
 */
#include "CFwImage.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "CFwBlobBuilder.h"
#include "FwBytes.h"

namespace fwsim {

namespace {

// Volume file systems (stored GUIDs): FFS2 and FFS3.
const uint8_t s_aucFfs2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                               0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
const uint8_t s_aucFfs3[16] = {0x7A, 0xC0, 0x73, 0x54, 0xCB, 0x3D, 0xCA, 0x4D,
                               0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A};
// Control files: image information (BIOS id first) and board information.
const uint8_t s_aucImageInfo[16] = {0xCB, 0x8E, 0xDC, 0x06, 0xD5, 0x97, 0xDF, 0x4E,
                                    0x85, 0xF3, 0xC9, 0xB4, 0x10, 0x97, 0x7F, 0x53};
const uint8_t s_aucBoardInfo[16] = {0x3A, 0x90, 0x5C, 0x6E, 0xF3, 0x45, 0xEE, 0x42,
                                    0x8D, 0xC2, 0x1C, 0x5F, 0x0B, 0x54, 0x99, 0xDB};

// EFI_FIRMWARE_VOLUME_HEADER and EFI_FFS_FILE_HEADER(2) fields used here.
enum : size_t {
    // FV offsets count from the start of a volume, FFS offsets from the start of a file header.
    FV_FILE_SYSTEM = 16,
    FV_LENGTH = 32,
    FV_SIGNATURE = 40,
    FV_ATTRIBUTES = 44,
    FV_HEADER_LENGTH = 48,
    FV_HEADER_MIN = 56,
    FFS_HEADER = 24,
    // The large header is the normal one of 24 bytes followed by a 64-bit size.
    FFS_LARGE_HEADER = 32,
    FFS_DATA_SUM = 17,
    FFS_TYPE = 18,
    FFS_ATTRIBUTES = 19,
    FFS_SIZE = 20,
    FFS_STATE = 23,
};
const uint32_t FVB2_ERASE_POLARITY = 0x800;
const uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
const uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
const uint8_t FFS_FIXED_CHECKSUM = 0xAA;
const uint8_t FILE_DATA_VALID = 0x04;
const uint8_t FILE_DELETED = 0x10;
const uint8_t SECTION_RAW = 0x19;

bool Equal16(const Bytes& b, size_t at, const uint8_t* p) { return at + 16 <= b.size() && std::equal(p, p + 16, b.begin() + static_cast<long>(at)); }

// A volume header that is one by its shape (signature, file system, lengths),
// whatever its checksum says.
bool VolumeCandidate(const Bytes& image, size_t at)
{
    if (at + FV_HEADER_MIN > image.size() || Get32(image, at + FV_SIGNATURE) != 0x4856465F)
        return false;
    const bool fFfs3 = Equal16(image, at + FV_FILE_SYSTEM, s_aucFfs3);
    if (!Equal16(image, at + FV_FILE_SYSTEM, s_aucFfs2) && !fFfs3)
        return false;
    const uint64_t ullLength = Get64(image, at + FV_LENGTH);
    const uint16_t usHeader = Get16(image, at + FV_HEADER_LENGTH);
    // The subtraction cannot wrap, because the first test already found room for a minimal header
    // at this offset. These bounds also keep the header sum and the file walk inside the image.
    return usHeader >= FV_HEADER_MIN && ullLength >= usHeader && ullLength <= image.size() - at;
}

bool HeaderSumSound(const Bytes& image, size_t at)
{
    uint16_t usSum = 0;
    const size_t n = Get16(image, at + FV_HEADER_LENGTH);
    // A sound header's 16-bit words, its checksum among them, add up to 0 modulo 65536: if the
    // others give 0x1234, the checksum has to be 0xEDCC.
    for (size_t i = 0; i + 1 < n; i += 2)
        usSum = static_cast<uint16_t>(usSum + Get16(image, at + i));
    return usSum == 0;
}

// The data of the first raw section of a file body, or empty.
Bytes RawSection(const Bytes& image, size_t at, size_t end)
{
    while (at + 4 <= end) {
        const size_t n = static_cast<size_t>(GetLe(image, at, 3));
        // The section size includes its 4-byte head. A smaller value would stall or misplace the
        // walk, and a larger one than the rest would leave the body, so both end the search.
        if (n < 4 || n > end - at)
            break;
        if (image[at + 3] == SECTION_RAW)
            return Bytes(image.begin() + static_cast<long>(at + 4), image.begin() + static_cast<long>(at + n));
        // Sections start on multiples of 4 from the body's start: a size of 13 moves on by 16.
        at += (n + 3) & ~static_cast<size_t>(3);
    }
    return Bytes();
}

uint16_t ScanFiles(const Bytes& image, size_t volume, FwImageIdentity& identity)
{
    const size_t end = volume + static_cast<size_t>(Get64(image, volume + FV_LENGTH));
    // The volume tells whether erased flash reads as ones or zeros; free space and the file state
    // bits are both read in that light.
    const uint8_t ucErased = (Get32(image, volume + FV_ATTRIBUTES) & FVB2_ERASE_POLARITY) ? 0xFF : 0x00;
    size_t at = volume + Get16(image, volume + FV_HEADER_LENGTH);
    for (;;) {
        // Files start on multiples of 8: one that ends at 101 is followed by the next at 104.
        at = (at + 7) & ~static_cast<size_t>(7);
        // A rest too short for a file header is a normal end of the volume, not an error.
        if (at + FFS_HEADER > end)
            return EC_SUCCESS;
        if (std::all_of(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + FFS_HEADER),
                        [&](uint8_t b) { return b == ucErased; }))
            return EC_SUCCESS;  // free space
        const uint8_t ucAttributes = image[at + FFS_ATTRIBUTES];
        size_t nHeader = FFS_HEADER;
        uint64_t ullSize = GetLe(image, at + FFS_SIZE, 3);
        // A large file has a zero 24-bit size and keeps its real size behind the normal header.
        if ((ucAttributes & FFS_ATTRIB_LARGE_FILE) && ullSize == 0) {
            nHeader = FFS_LARGE_HEADER;
            ullSize = Get64(image, at + FFS_HEADER);
        }
        // The lower bound guarantees that the walk moves forward, the upper one that the body
        // stays within the volume.
        if (ullSize < nHeader || ullSize > end - at)
            return EC_FILE_SYSTEM;
        // State bits are set by leaving the erased value, so with 0xFF as erased they are stored
        // inverted. A stored 0xF8 becomes 0x07, valid data; 0xE8 becomes 0x17, which also has the
        // deleted bit.
        const uint8_t ucState = ucErased ? static_cast<uint8_t>(~image[at + FFS_STATE]) : image[at + FFS_STATE];
        uint8_t ucHeaderSum = 0;
        // The data checksum and the state byte are left out of the header sum; the header's own
        // checksum byte is included and brings the sum to 0.
        for (size_t i = 0; i < nHeader; ++i)
            if (i != FFS_DATA_SUM && i != FFS_STATE)
                ucHeaderSum = static_cast<uint8_t>(ucHeaderSum + image[at + i]);
        if (ucHeaderSum != 0)
            return EC_IMAGE_CHECKSUM;
        const size_t body = at + nHeader, bodyEnd = at + static_cast<size_t>(ullSize);
        // Deleted or unfinished files are not read for their contents, but their header had to be
        // sound, since its size leads to the next file.
        if ((ucState & FILE_DATA_VALID) && !(ucState & FILE_DELETED)) {
            if (ucAttributes & FFS_ATTRIB_CHECKSUM) {
                // The stored sum and the body's bytes must add up to 0 modulo 256; without the
                // checksum attribute a fixed value is expected instead.
                uint8_t ucSum = image[at + FFS_DATA_SUM];
                for (size_t i = body; i < bodyEnd; ++i)
                    ucSum = static_cast<uint8_t>(ucSum + image[i]);
                if (ucSum != 0)
                    return EC_IMAGE_CHECKSUM;
            } else if (image[at + FFS_DATA_SUM] != FFS_FIXED_CHECKSUM) {
                return EC_IMAGE_CHECKSUM;
            }
            // The first valid control file with enough data wins, also across volumes, because the
            // identity is shared by the whole scan.
            if (Equal16(image, at, s_aucBoardInfo) && !identity.fBoard) {
                const Bytes data = RawSection(image, body, bodyEnd);
                if (data.size() >= 6) {
                    identity.fBoard = true;
                    identity.ulBoardId = Get32(data, 0);
                    // The 16-bit variant follows the 4-byte board id, low byte first: 01 02 gives
                    // 0x0201.
                    identity.ulBoardVariant = static_cast<uint32_t>(data[4] | data[5] << 8);
                }
            } else if (Equal16(image, at, s_aucImageInfo) && identity.biosId.empty()) {
                const Bytes data = RawSection(image, body, bodyEnd);
                if (data.size() >= 8)
                    identity.biosId.assign(data.begin(), data.begin() + 7);
            }
        }
        at = bodyEnd;
    }
}

}  // namespace

uint16_t FwImageScan(const Bytes& image, FwImageIdentity& identity)
{
    identity = FwImageIdentity();
    bool fVolume = false;
    for (size_t at = 0; at + FV_HEADER_MIN <= image.size();) {
        if (!VolumeCandidate(image, at)) {
            // Gaps between volumes are allowed and searched in steps of 8 bytes.
            at += 8;
            continue;
        }
        // Something shaped like a volume but with a wrong header sum fails the whole image instead
        // of being passed over as a gap.
        if (!HeaderSumSound(image, at))
            return EC_IMAGE_CHECKSUM;
        fVolume = true;
        const uint16_t usFiles = ScanFiles(image, at, identity);
        if (usFiles != EC_SUCCESS)
            return usFiles;
        // Volumes nested in files are not the flash part's own.
        at += static_cast<size_t>(Get64(image, at + FV_LENGTH));
    }
    if (!fVolume)
        return EC_FV_ERROR;
    return EC_SUCCESS;
}

Bytes FwImageBiosId(const CFwState& state, const Bytes& image)
{
    const std::string sOffset = state.Get("flash.idoffset");
    // An empty setting or "control" takes the id from the control file; other text is a number in
    // C notation giving the id's offset. An id that would run past the image comes back empty.
    if (!sOffset.empty() && sOffset != "control") {
        const size_t at = strtoul(sOffset.c_str(), nullptr, 0);
        return at + 7 <= image.size() ? Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at) + 7)
                                      : Bytes();
    }
    FwImageIdentity identity;
    // The scan's result is not looked at, so an id found ahead of a later error is still returned.
    FwImageScan(image, identity);
    return identity.biosId;
}

uint16_t FwImageJudge(const CFwState& state, const Bytes& image)
{
    // The order of the checks decides which code an image with several faults gets; the size comes
    // first and must match tag 7 exactly.
    if (image.size() != Get32(CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(7))), 0))
        return EC_FV_SIZE;
    if (state.Get("flash.checksum") == "sum8") {
        uint8_t uc = 0;
        for (uint8_t b : image)
            uc = static_cast<uint8_t>(uc + b);
        if (uc != 0)
            return EC_IMAGE_CHECKSUM;
    }
    FwImageIdentity identity;
    const uint16_t usScan = FwImageScan(image, identity);
    if (usScan != EC_SUCCESS)
        return usScan;
    // Both control files are required even when "flash.idoffset" places the BIOS id elsewhere.
    if (!identity.fBoard || identity.biosId.empty())
        return EC_CONTROL_INFO;
    const Bytes board = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(1)));
    const Bytes variant = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(2)));
    // A missing or short record skips its comparison. Just the low 16 bits of the variant count,
    // so a recorded 0x00010002 matches variant 2.
    if ((board.size() >= 4 && Get32(board, 0) != identity.ulBoardId) ||
        (variant.size() >= 4 && (Get32(variant, 0) & 0xFFFF) != identity.ulBoardVariant))
        return EC_BOARD_MISMATCH;
    const Bytes rollback = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(44)));
    const Bytes running = CFwBlobBuilder::FromHex(state.Get(CFwBlobBuilder::StateKey(3)));
    const Bytes biosId = FwImageBiosId(state, image);
    // An older BIOS is refused unless tag 44 is absent or begins with 1. The 7 bytes compare from
    // the front, so 01 02 is older than 01 03 whatever follows, and an equal id passes.
    if (!rollback.empty() && rollback[0] != 1 && running.size() >= 7 && biosId.size() >= 7 &&
        std::lexicographical_compare(biosId.begin(), biosId.begin() + 7, running.begin(), running.begin() + 7))
        return EC_ROLLBACK;
    return EC_SUCCESS;
}

}  // namespace fwsim
