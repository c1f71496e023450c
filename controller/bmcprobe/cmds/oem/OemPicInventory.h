// Microcontroller inventory: one microcontroller, the list, and the register image views
// of the SGPIO backplane controller and the SD card RAID bridge.
#pragma once

#include <cstdint>
#include <cstdio>

const unsigned short kPicImageBytes = 28;
const unsigned short kPicUuidBytes = 16;
const unsigned short kPicListMax = 20;
const unsigned char kPicRegisterEnd = 0xFF;

// Image bytes 0-27 of an SGPIO backplane controller (class 6 or 12).
struct PIC_SGX_SGP {
    unsigned char m_abImage[kPicImageBytes];

    static const unsigned char RegisterList[];
    unsigned short Gen() const;
    void Dump() const;
    void SCD(FILE* report, unsigned short index) const;
    static const char* sDRVTYP(unsigned char type);
    const char* sBPLTYPE() const;
    const char* sCOMBOSLOTS() const;
};

// Image bytes 0-23 of the bridge controller of a two-card SD RAID (class 9, subclass 1).
struct PIC_BRG_RAID {
    unsigned char m_abImage[kPicImageBytes];

    static const unsigned char RegisterList[];
    void Dump() const;
    void SCD(FILE* report, unsigned short index) const;
    static const char* sSD_Status(unsigned char status);
    const char* sRAID_Status() const;
};

struct IPMI_COMM_VUMI_PIC_INFO {
    unsigned char bIdentity;  // bits 3:0 class, 7:4 boot loader version
    unsigned char bHardware;  // bits 2:0 hardware version, 7:3 subclass
    unsigned char bSoftware;
    unsigned char abImage[kPicImageBytes];
    unsigned char abUuid[kPicUuidBytes];
    unsigned char bEntityId;
    unsigned char bEntityInstance;
    unsigned char bSlaveAddress;  // 0: the source gives none
    unsigned char bBusId;
    char szDescription[17];

    IPMI_COMM_VUMI_PIC_INFO();
    unsigned short PicClass() const { return bIdentity & 0x0F; }
    unsigned short BootLoader() const { return bIdentity >> 4; }
    unsigned short HwVersion() const { return bHardware & 0x07; }
    unsigned short SubClass() const { return bHardware >> 3; }
    bool operator==(IPMI_COMM_VUMI_PIC_INFO& other) const;
    static const char* sPicClass(unsigned short picClass);
    const char* sPicSubClass() const;
    const char* sUUID() const;
    const char* sPicInfo() const;
    bool Pic_SGX_SGP_Valid() const;
    bool Pic_BRG_RAID_Valid() const;
    PIC_SGX_SGP* SgxSgp() { return reinterpret_cast<PIC_SGX_SGP*>(abImage); }
    PIC_BRG_RAID* BrgRaid() { return reinterpret_cast<PIC_BRG_RAID*>(abImage); }
    void SetDescription(const char* text, unsigned short length);
    void Dump();
    void SCD(FILE* report, unsigned short index);
};

struct IPMI_COMM_VUMI_PIC_INFO_LIST {
    unsigned short wCount;
    IPMI_COMM_VUMI_PIC_INFO aEntries[kPicListMax];

    IPMI_COMM_VUMI_PIC_INFO_LIST() : wCount(0) {}
    void Add(IPMI_COMM_VUMI_PIC_INFO& entry);
    void RemoveDuplicates(unsigned short first);
    void Dump();
    void DumpEx();
    void SCD(FILE* report);
};
