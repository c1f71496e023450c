// How the simulated firmware judges a BIOS image before it takes it: the image
// fills the flash part; its firmware volumes (FFS2, FFS3) have sound headers;
// their FFS files have sound header and data checksums; the control files
// name the board and BIOS; the board is this one (tags 1 and 2) and the BIOS
// is no rollback where tag 44 forbids it. Settings used:
//   flash.idoffset   "control" (default): the BIOS id is the one of the image's
//                    image-information file; a number: the image carries its
//                    7-byte id at that offset instead
//   flash.checksum   "sum8": the whole image must also sum to 0
#pragma once

#include <cstdint>

#include "CFwState.h"

namespace fwsim {

enum : uint16_t {
    EC_FV_ERROR = 0x0415,
    EC_FV_SIZE = 0x0416,
    EC_CONTROL_INFO = 0x0417,
    EC_ROLLBACK = 0x041B,
    EC_FILE_SYSTEM = 0x041D,
    EC_BOARD_MISMATCH = 0x0423,
    EC_DEPENDENCY_MISMATCH = 0x0424,
    EC_IMAGE_CHECKSUM = 0x0455,
};

struct FwImageIdentity {
    bool fBoard = false;  // a board-information file was found
    uint32_t ulBoardId = 0;
    uint32_t ulBoardVariant = 0;  // byte 0 sub-function, byte 1 function
    Bytes biosId;                 // 7 bytes when an image-information file was found
};

// Walks the volumes and files of an image and reads its control files.
// EC_SUCCESS, or the error of the first fault (EC_FV_ERROR without any volume).
uint16_t FwImageScan(const Bytes& image, FwImageIdentity& identity);

// The BIOS id an image carries as the state says where to find it; empty when none.
Bytes FwImageBiosId(const CFwState& state, const Bytes& image);

// The firmware's whole judgement of an image it is handed for the flash part.
uint16_t FwImageJudge(const CFwState& state, const Bytes& image);

}  // namespace fwsim
