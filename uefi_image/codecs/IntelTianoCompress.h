// The compression format of the UEFI specification in its two variants: EFI
// (4-bit position-set code) and Tiano (5-bit position-set code).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "EfiStatus.h"
#include "WinTypes.h"

class IntelTianoCompress {
public:
    enum {
        SCRATCH_SIZE = 13376,
        // Literal/length alphabet: 256 literals, then match lengths 3 to 256.
        NC = 510,
        NT = 19,
        MAXNP = 31,
        NPT = 31,
    };

    // Whole decoder state; the caller supplies it and the decoder zeroes it.
    struct SCRATCH_DATA {
        struct Core {
            const UINT8* mSrcBase;
            UINT8* mDstBase;
            UINT32 mOutBuf;
            UINT32 mInBuf;
            UINT32 mBitBuf;
            UINT32 mSubBitBuf;
            UINT32 mCompSize;
            UINT32 mOrigSize;
            UINT16 mBitCount;
            UINT16 mBlockSize;
            UINT16 mBadTableFlag;
            UINT16 mPBit;
            UINT16 mLeft[2 * NC - 1];
            UINT16 mRight[2 * NC - 1];
            UINT8 mCLen[NC];
            UINT8 mPTLen[NPT];
            UINT16 mCTable[4096];
            UINT16 mPTTable[256];
        } s;
        UINT8 m_aSpare[SCRATCH_SIZE - sizeof(Core)];
    };

    static EFI_STATUS EfiCompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize);
    static EFI_STATUS TianoCompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize);
    static EFI_STATUS EfiGetInfo(UINT8* src, UINT32 srcSize, UINT32* dstSize);
    static EFI_STATUS EfiDecompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize, UINT32 version);
    // Trusts the CompSize of the header: callers check it against the data first.
    static EFI_STATUS Decompress(void* src, void* dst, void* scratch, UINT32 version);
    // With a buffer, *length on entry is its room.
    static EFI_STATUS GetFileContents(char* fileName, UINT8* buffer, UINT32* length);

    // Console messages on standard output; module-wide settings.
    static void Error(const char* fileName, UINT32 lineNumber, UINT32 messageCode, const char* text,
                      const char* msgFmt, ...) __attribute__((format(printf, 5, 6)));
    static void ParserError(UINT32 messageCode, const char* text, const char* msgFmt, ...)
        __attribute__((format(printf, 3, 4)));
    static void ParserWarning(UINT32 errorCode, const char* offendingText, const char* msgFmt, ...)
        __attribute__((format(printf, 3, 4)));
    static void Warning(const char* fileName, UINT32 lineNumber, UINT32 messageCode, const char* text,
                        const char* msgFmt, ...) __attribute__((format(printf, 5, 6)));
    static void DebugMsg(const char* fileName, UINT32 lineNumber, UINT64 msgLevel, const char* text,
                         const char* msgFmt, ...) __attribute__((format(printf, 5, 6)));
    static void VerboseMsg(const char* msgFmt, ...) __attribute__((format(printf, 1, 2)));
    static void NormalMsg(const char* msgFmt, ...) __attribute__((format(printf, 1, 2)));
    static void KeyMsg(const char* msgFmt, ...) __attribute__((format(printf, 1, 2)));
    static void PrintMessage(const char* type, const char* fileName, UINT32 lineNumber, UINT32 messageCode,
                             const char* text, const char* msgFmt, va_list args)
        __attribute__((format(printf, 6, 0)));
    static void PrintSimpleMessage(const char* msgFmt, va_list args) __attribute__((format(printf, 1, 0)));
    static void ParserSetPosition(const char* sourceFileName, UINT32 lineNumber);
    static void SetUtilityName(const char* name);
    static UINT32 GetUtilityStatus();
    static void SetPrintLevel(UINT64 level);
    static void SetPrintLimits(UINT32 maxErrors, UINT32 maxWarnings, UINT32 maxWarningsPlusErrors);
    static void PrintLimitExceeded();
};

// The second decoder: yes/no results, Tiano first, then EFI.
bool UefiDecompressInfoGet(void* src, UINT32 srcSize, UINT32* dstSize, UINT32* scratchSize);
bool UefiDecompress(void* src, UINT32 srcSize, void* dst, UINT32 dstSize, void* scratch, UINT32 scratchSize);
