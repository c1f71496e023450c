// The layout of the job and session frames and the pieces both share: the
// FIFO frame (type word, then length word and payload for the types that
// carry one) and the flat frame of a shared buffer (fill word counting the
// bytes behind it, then the FIFO frame). Words are in host order. No other
// code reads or writes these bytes by offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CIpcFifo.h"
#include "CParamQueue.h"

#pragma pack(push, 1)
struct BFLASH_FIFO_HEAD {
    uint32_t dwType;
    uint32_t dwLength;  // only in frames that carry a payload
};

struct BFLASH_FLAT_HEAD {
    uint32_t dwFill;  // bytes behind this word; 0 when the buffer is free
    uint32_t dwType;
    uint32_t dwLength;
};
#pragma pack(pop)

static_assert(sizeof(BFLASH_FIFO_HEAD) == 8, "FIFO frame head");
static_assert(offsetof(BFLASH_FIFO_HEAD, dwLength) == 4, "FIFO frame length word");
static_assert(sizeof(BFLASH_FLAT_HEAD) == 12, "flat frame head");
static_assert(offsetof(BFLASH_FLAT_HEAD, dwType) == 4, "flat frame type word");
static_assert(offsetof(BFLASH_FLAT_HEAD, dwLength) == 8, "flat frame length word");

// A frame is written with one write call and so must fit the atomic size of
// a pipe (4096 bytes); readers refuse larger payload lengths before reserving
// memory for them.
enum : uint32_t {
    BFLASH_FRAME_MAX = 4096,
    BFLASH_PAYLOAD_MAX = BFLASH_FRAME_MAX - sizeof(BFLASH_FIFO_HEAD),
};

// Size of a frame without payload (the type word alone), in a FIFO and as
// the fill word of a flat frame.
const uint32_t BFLASH_BARE_SIZE = sizeof(uint32_t);
// Bytes of a flat buffer that must be there before the fill word can be read,
// and before a frame can be started in it.
const int BFLASH_FLAT_FILL_SIZE = static_cast<int>(offsetof(BFLASH_FLAT_HEAD, dwType));
const int BFLASH_FLAT_START_SIZE = static_cast<int>(offsetof(BFLASH_FLAT_HEAD, dwLength));

uint32_t MscFrameWordGet(const uint8_t* p);
void MscFrameWordSet(uint8_t* p, uint32_t u);

// Starts a FIFO frame in pFrame (BFLASH_FRAME_MAX bytes): the type word; the
// size of the bare frame.
unsigned int MscFrameStart(uint8_t* pFrame, E_BFLASH_MSG eType);
// Puts length and payload behind the type word of pFrame (BFLASH_FRAME_MAX
// bytes); the size of the whole frame, or 0 (traced) when the payload is
// larger than BFLASH_PAYLOAD_MAX.
unsigned int MscFramePayloadPut(uint8_t* pFrame, E_BFLASH_MSG eType, const CParamQueue& payload);
// The sender's pid in the nSize bytes of a job request's payload (a string
// item, then the pid word), read without allocating: false when they do not
// hold both.
bool MscJobPayloadPidGet(const uint8_t* pPayload, uint32_t nSize, int32_t& pid);
// Reads the type word of a FIFO frame, waiting up to lTimeout: false when
// the FIFO ends first; nRead tells how much of it came (a part of a word is
// an incomplete frame).
bool MscFifoTypeRead(CIpcFifo& fifo, int32_t lTimeout, uint32_t& uType, int& nRead);
// Reads a length word and that many bytes into the emptied payload, each
// read waiting up to lTimeout: a writer may send type, length and payload
// with separate writes. 0; 232 when the FIFO ends early (payload left
// empty); 31 for a length over BFLASH_PAYLOAD_MAX or when memory fails.
uint32_t MscFifoPayloadRead(CIpcFifo& fifo, int32_t lTimeout, CParamQueue& payload);

// Starts a frame in pBuf (iSize > BFLASH_FLAT_START_SIZE bytes): fill word 0
// and the type word; an earlier frame not yet taken (fill word not 0) is
// traced.
void MscFlatFrameStart(uint8_t* pBuf, int iSize, E_BFLASH_MSG eType);
// Ends a frame without payload: the fill word counts the type word.
void MscFlatBareEnd(uint8_t* pBuf);
// Puts length and payload behind the type word and sets the fill word;
// false, with neither written, when they do not fit the iSize bytes.
bool MscFlatPayloadPut(uint8_t* pBuf, int iSize, const CParamQueue& payload);
// Takes the frame of pBuf (iSize >= BFLASH_FLAT_FILL_SIZE bytes) and frees
// the buffer (fill word 0): false when the fill word does not fit the buffer
// or counts less than the type word; otherwise the fill word and the type.
bool MscFlatFrameTake(uint8_t* pBuf, int iSize, uint32_t& dwFill, uint32_t& uType);
// Takes length and payload behind the type word into payload; false when the
// dwFill bytes behind the fill word do not hold them.
bool MscFlatPayloadTake(uint8_t* pBuf, uint32_t dwFill, CParamQueue& payload);
