// The simulated legacy BIOS-API firmware behind /dev/vahbapi: it reads the
// control block and the data blocks (or cluster maps) at the physical
// addresses the driver core passes to the entry, and answers services BS, CC,
// FU, FA, OD, NV, FI, AC and 0W of a small machine (BIOS image, NVRAM media,
// tokens, boot order, NVE table, OEM data, TXT state, zero-watt records).
//
// Settings, read at each call: ZQ_VAHBAPI_SERVICES (letters of the services
// that answer, e.g. "BS,CC,NV"; default all), ZQ_VAHBAPI_STATUS and
// ZQ_VAHBAPI_ERROR (general status and error code put into every answer),
// ZQ_VAHBAPI_ECHO=wrong (a wrong signature echoed), ZQ_VAHBAPI_BOOT (the boot
// order: "none", "full" for 17 entries without end, or pairs as hex words
// "0102,0304"), ZQ_VAHBAPI_OEM_TMP (the OEM work size), ZQ_VAHBAPI_TXT (the
// TXT word), ZQ_VAHBAPI_LOG (a file that gets one line per call:
// "<service> code=<hex> fc=<hex>,<hex>,<hex> alloc=<n> in=<hex of the data-in
// bytes read>").
//
// Media, read once when the simulator starts: ZQ_VAHBAPI_IMAGE names a file
// whose bytes are the flash image (its size the flash size, AREAS sectors of
// equal size) and ZQ_VAHBAPI_NVRAM one that holds the NVRAM; every sector an
// update writes and every NVRAM media write is written back to that file.
// ZQ_VAHBAPI_FU_FAIL=<n> makes the n-th flash update call fail (flash
// programming error 256) without writing; ZQ_VAHBAPI_NV_WRITE_FAIL,
// ZQ_VAHBAPI_NV_READ_FAIL and ZQ_VAHBAPI_OD_WRITE_FAIL do the same for the n-th
// NVRAM media write, NVRAM image read and OEM data write (error 256; nothing
// written, nothing read back). Calls are counted per kind from the call that
// first sees the setting's present value. Without these the flash and NVRAM
// are synthetic patterns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FakeKernel.h"

class CBiosApiSim {
public:
    CBiosApiSim();
    // One call of the 64-bit entry: control, data-out and data-in addresses.
    void Call(drvtest::FakeKernel& k, uint64_t ullCtrl, uint64_t ullOut, uint64_t ullIn);

    static const uint32_t IMAGE_SIZE = 0x40000;
    static const uint32_t AREAS = 16;
    static const uint32_t NVRAM_SIZE = 0x2000;
    static const uint32_t NVRAM_MEDIA = 4;

private:
    struct CToken {
        bool fByteString;
        uint16_t usValue, usDefault;
        uint8_t ucWidth;
        uint16_t usStartBit;
        std::vector<uint8_t> vBytes;
    };
    // A data block as the entry got it: one contiguous block, or a cluster map.
    struct CBlock {
        drvtest::FakeKernel* pK;
        uint64_t ullPhys;
        bool fMap;
        uint32_t Size() const;  // the clusters' total; contiguous: unknown (0)
        bool Read(std::vector<uint8_t>& v, uint32_t n) const;
        bool Write(const void* p, uint32_t n) const;
        // As much of the n bytes as a contiguous block holds.
        bool WriteUpTo(const void* p, uint32_t n) const;
    };

    // General status and error code of the answer; false: the request's blocks were wrong.
    bool Serve(uint32_t ulSig, uint32_t ulCode, const uint8_t* pucCtrl, const CBlock& in, const CBlock& out,
               uint8_t& ucStatus, uint16_t& usError, std::vector<uint8_t>& vIn);
    bool ServeNv(uint32_t ulCode, const uint8_t* pucCtrl, const CBlock& in, const CBlock& out, uint8_t& ucStatus,
                 uint16_t& usError, std::vector<uint8_t>& vIn);
    bool ServeZeroWatt(uint32_t ulCode, const CBlock& in, const CBlock& out, uint8_t& ucStatus, uint16_t& usError,
                       std::vector<uint8_t>& vIn);
    std::vector<std::pair<uint8_t, uint8_t>> BootOrder() const;
    // The medium's file (if one is named) rewritten from the bytes held.
    static void Store(const char* pszSetting, const std::vector<uint8_t>& v);
    // Scripted failures: a setting naming the n-th call of one kind to fail.
    enum E_SCRIPT { SCRIPT_FU, SCRIPT_NV_READ, SCRIPT_NV_WRITE, SCRIPT_OD_WRITE, SCRIPT_COUNT };
    struct CScript {
        const char* pszSetting;
        std::string sValue;  // as last seen: a new value counts afresh
        uint32_t ulCalls;
    };
    void ScriptsRefresh();
    // Counts a call of the kind; true for the one to fail.
    bool Scripted(E_SCRIPT eScript);
    void Log(uint32_t ulSig, uint32_t ulCode, const uint8_t* pucCtrl, const std::vector<uint8_t>& vIn) const;

    std::vector<uint8_t> m_vImage;
    std::vector<uint8_t> m_vNvram;
    std::vector<uint8_t> m_vOem;
    std::map<uint16_t, CToken> m_mTokens;
    std::vector<std::pair<uint8_t, uint8_t>> m_vBoot;
    bool m_fBootSet;
    std::vector<std::vector<uint8_t>> m_vvIntervals;
    CScript m_aScripts[SCRIPT_COUNT];
};
