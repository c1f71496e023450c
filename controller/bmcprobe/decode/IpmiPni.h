// Platform Network Inventory: views over the image of the network inventory
// FRU device, navigation that never reads at or past the image end, texts and
// the tree, table, CSV and report renderings.
#pragma once

#include <cstdint>
#include <cstdio>

// The first byte of every module, port and function.
struct PNI_AREA_ID {
    unsigned char Id() const { return B()[0] & 0x3F; }
    unsigned char Enable() const { return (B()[0] >> 6) & 1; }
    unsigned char EndOfList() const { return B()[0] >> 7; }
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
};

struct OEM_PNI_MULTIRECORD_HEADER {
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
    unsigned short RecordLength() const { return static_cast<unsigned short>(B()[2] | B()[3] << 8); }
    // Two's complement of the recordLength bytes behind the header; 0 when they run past top.
    unsigned char RecordChecksum(void* top) const;
    unsigned char HeaderChecksum() const;
};

struct PNI_PORTFN_COMMON : PNI_AREA_ID {
    unsigned char TotalRecordLen() const { return B()[1]; }
    unsigned char CommonAreaLen() const { return B()[2]; }
    unsigned char BootOptionId() const { return B()[3]; }
    unsigned short Size(unsigned char version, void* top) const;
    void* pFunctionDetail(unsigned char version, void* top);
    const char* sTechnologyType(unsigned char version) const;
    const char* sSpeed(unsigned char version) const;
    const char* sVlanId(unsigned char version) const;
    // Byte offset of bandwidth, rateLimit and enableRemoteDeploy.
    static unsigned ByteOffset(unsigned char version);
    uint32_t Dword(unsigned at) const
    {
        return B()[at] | B()[at + 1] << 8 | B()[at + 2] << 16 | uint32_t(B()[at + 3]) << 24;
    }
};

struct PNI_PORTFN_NIC {
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
    unsigned char NumberOfIPv4(unsigned at = 44) const { return B()[at] & 0x0F; }
    unsigned char NumberOfIPv6(unsigned at = 44) const { return B()[at] >> 4; }
    const char* sIPv4Address(unsigned char index) const { return Address(index, false, 44); }
    const char* sIPv6Address(unsigned char index) const { return Address(index, true, 44); }

protected:
    const char* Address(unsigned char index, bool v6, unsigned countAt) const;
};

// RoCE: as NIC with the RoCeType byte between the counts and the addresses.
struct PNI_PORTFN_ROCE : PNI_PORTFN_NIC {
    const char* sIPv4Address(unsigned char index) const { return Address(index, false, 45); }
    const char* sIPv6Address(unsigned char index) const { return Address(index, true, 45); }
};

struct PNI_PORT_AREA : PNI_AREA_ID {
    unsigned char RecordLen() const { return B()[1]; }
    unsigned char WoLBehaviour() const { return B()[3]; }
    unsigned short NumberOfPortFunctions() const { return B()[2]; }
    PNI_PORTFN_COMMON* pPniPortFunction(unsigned short index, unsigned char version, void* top);
    const char* sWoLBehaviour() const;
};

struct PNI_MODULE_AREA : PNI_AREA_ID {
    unsigned char RecordLen() const { return B()[1]; }
    unsigned short NumberOfPorts() const { return B()[2]; }
    PNI_PORT_AREA* pPniPortArea(unsigned short index, unsigned char version, void* top);
    const char* sModuleName(unsigned char version) const;
    const char* sModuleTechnologyType(unsigned char version) const;
    const char* sModuleType(unsigned char version) const;
};

struct PNI {
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
    static unsigned RemainingSize(void* position, void* top);
    void* pTop(unsigned short size) { return const_cast<unsigned char*>(B()) + size; }
    unsigned short NumberOfModules() const { return B()[11]; }
    unsigned char Version() const { return B()[17] & 0x0F; }
    PNI_MODULE_AREA* pPniModuleArea(unsigned short index, unsigned short size);

    static const char* sMAC(unsigned char* mac);
    static const char* sGUID(unsigned char* guid);
    static const char* sIPv4(unsigned char* address);
    static const char* sIPv6(unsigned char* address);

    void Dump(unsigned short size);
    void DumpTable(unsigned short size);
    void DumpCsv(unsigned short size);
    void SCD(FILE* file, unsigned short size);
};
