// Pieces shared by the job and the session frames: words in host order and
// the length-and-payload part that follows the type word, in a FIFO frame,
// in a flat buffer and as read from a FIFO.
#pragma once

#include <cstdint>

#include "CIpcFifo.h"
#include "CParamQueue.h"

uint32_t MscFrameWordGet(const uint8_t* p);
void MscFrameWordSet(uint8_t* p, uint32_t u);

// Puts length and payload behind the type word of pFrame (BFLASH_FRAME_MAX
// bytes); the size of the whole frame, or 0 (traced) when the payload is
// larger than BFLASH_PAYLOAD_MAX.
unsigned int MscFramePayloadPut(uint8_t* pFrame, E_BFLASH_MSG eType, const CParamQueue& payload);
// Reads a length word and that many bytes into the emptied payload: 0; 232
// when the FIFO ends early (payload left empty); 31 for a length over
// BFLASH_PAYLOAD_MAX or when memory fails.
uint32_t MscFifoPayloadRead(CIpcFifo& fifo, int32_t lTimeout, CParamQueue& payload);

// Flat buffer: fill word (bytes that follow it), type word, length, payload.
// Starts a frame in pBuf (iSize > 8 bytes): fill word 0 and the type word;
// an earlier frame not yet taken (fill word not 0) is traced.
void MscFlatFrameStart(uint8_t* pBuf, int iSize, E_BFLASH_MSG eType);
// Puts length and payload behind the type word and sets the fill word;
// false, with neither written, when they do not fit the iSize bytes.
bool MscFlatPayloadPut(uint8_t* pBuf, int iSize, const CParamQueue& payload);
// Takes length and payload behind the type word into payload; false when the
// dwFill bytes behind the fill word do not hold them.
bool MscFlatPayloadTake(uint8_t* pBuf, uint32_t dwFill, CParamQueue& payload);
