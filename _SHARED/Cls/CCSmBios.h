// Index over a buffer of SMBIOS structures (formatted area + string set) by
// type and by handle; single structures are handed out as owned copies.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "WinTypes.h"

#pragma pack(push, 1)
typedef struct _DMI_STRUC_HEADER {
    uint8_t Type;
    uint8_t Length;  // formatted area, header included
    uint16_t Handle;
} DMI_STRUC_HEADER;
#pragma pack(pop)

class CCSmBiosItem {
public:
    CCSmBiosItem();
    CCSmBiosItem(const CCSmBiosItem& other);
    explicit CCSmBiosItem(DMI_STRUC_HEADER* pHeader);
    CCSmBiosItem& operator=(const CCSmBiosItem& other);
    CCSmBiosItem& operator=(DMI_STRUC_HEADER* pHeader);
    virtual ~CCSmBiosItem();

    bool operator==(const CCSmBiosItem& other) const;
    bool operator!=(const CCSmBiosItem& other) const { return !(*this == other); }

    // Formatted area plus string set, up to and including the closing double NUL.
    // The structure must be complete in memory; CCSmBios only hands out such ones.
    static uint32_t TotalLengthGet(DMI_STRUC_HEADER* pHeader);
    // The same within ulAvail bytes from pHeader; 0 when the structure does not fit.
    static uint32_t TotalLengthGet(const DMI_STRUC_HEADER* pHeader, uint32_t ulAvail);
    uint32_t TotalLengthGet() const { return m_ulSize; }

    const DMI_STRUC_HEADER* HeaderGet() const { return reinterpret_cast<const DMI_STRUC_HEADER*>(m_pucData); }
    const uint8_t* DataGet() const { return m_pucData; }
    int StringCountGet() const { return static_cast<int>(m_vpszStrings.size()); }

    void UpdateStringList();
    // 0: "<empty>"; not a string number of this structure: "<id out of bounds>".
    const char* GetString(int n) const;

    void init();
    void cleanup();

private:
    void CopyFrom(const uint8_t* pData, uint32_t ulSize);

    uint8_t* m_pucData;
    uint32_t m_ulSize;
    std::vector<char*> m_vpszStrings;
};

class CCSmBios {
public:
    CCSmBios();
    virtual ~CCSmBios();
    CCSmBios(const CCSmBios&) = delete;
    CCSmBios& operator=(const CCSmBios&) = delete;

    // Takes ownership of the buffer (array new). Structures that do not fit
    // completely into the buffer end the walk and are not indexed.
    bool Attach(uint8_t* pucData, uint32_t ulDataSz);
    BOOL Detach(uint8_t** ppucData, uint32_t* pulDataSz);

    void FindType(uint8_t ucType, std::vector<CCSmBiosItem>& vItems);
    void FindLength(uint8_t ucLength, std::vector<CCSmBiosItem>& vItems);
    void FindTypeStart(uint8_t ucType);
    bool FindTypeNext(CCSmBiosItem& item);
    BOOL GetAt(int nIndex, CCSmBiosItem& item);
    BOOL FindType(uint8_t ucType, CCSmBiosItem& item);
    BOOL FindHandle(uint16_t usHandle, CCSmBiosItem& item);

    void init();
    void cleanup();

protected:
    uint8_t* m_pucData;
    uint32_t m_ulDataSz;
    std::multimap<uint8_t, DMI_STRUC_HEADER*>::iterator m_itFindPos;
    uint8_t m_ucFindType;
    std::multimap<uint8_t, DMI_STRUC_HEADER*> m_mmTypeIndex;
    std::map<uint16_t, DMI_STRUC_HEADER*> m_mHandleIndex;
};
