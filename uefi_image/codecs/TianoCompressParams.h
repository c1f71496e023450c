// Window and position-code parameters of the compressor. The product writes
// the Tiano variant only; the EFI-variant set exists for tests that need data
// for version 1 of the decoder.
#pragma once

#include "EfiStatus.h"
#include "WinTypes.h"

struct TIANO_COMPRESS_PARAMS {
    UINT32 uWndBit;  // window of 2^uWndBit bytes
    UINT32 uNp;      // position-set codes: uWndBit + 1
    UINT32 uPBit;    // bits of the position-set table count
};

extern const TIANO_COMPRESS_PARAMS g_TianoParams;        // 19-bit window, NP 20, PBIT 5
extern const TIANO_COMPRESS_PARAMS g_EfiVariantParams;  // 13-bit window, NP 14, PBIT 4

EFI_STATUS TianoCompressWithParams(const TIANO_COMPRESS_PARAMS& params, const UINT8* src, UINT32 srcSize, UINT8* dst,
                                   UINT32* dstSize);
