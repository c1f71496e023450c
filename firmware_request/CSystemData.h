// The firmware's system-data items: the id map with the access key of each id, one
// item's description and the list that the module's hardware object keeps.
#pragma once

#include <cstdint>
#include <vector>

#include "TyxoSysDataStruct.h"
#include "WinTypes.h"

class CProfile;

typedef struct tagSystemDataMapEntry {
    uint32_t ulDataId;
    uint32_t ulAccessKey;
    const char* pszText;
} SYSTEM_DATA_MAP_ENTRY;

enum : uint32_t { SYSTEM_DATA_MAP_ROWS = 37 };

// Rows in firmware order. The keys are those of CSystemDataKeys and change with it.
extern SYSTEM_DATA_MAP_ENTRY g_SystemDataMap[SYSTEM_DATA_MAP_ROWS];

// The two access keys of the system data. They are firmware constants, kept as
// settings of section "Romstride" of the suite's profile so that they are not
// compiled into the client; the defaults are ours and the simulator uses them too.
// Without a call of Load or Set they are read once from the suite's profile.
class CSystemDataKeys {
public:
    static const char* const SECTION;          // "Romstride"
    static const char* const KEY_GENERAL;      // "SysDataGeneralKey"
    static const char* const KEY_SYSTEM_INFO;  // "SysDataSystemInfoKey"
    enum : uint32_t {
        DEFAULT_GENERAL = 0x5A514B47,
        DEFAULT_SYSTEM_INFO = 0x5A514B53,
    };

    static uint32_t GeneralKey();
    static uint32_t SystemInfoKey();
    // Values are hexadecimal numbers ("0x" optional); an unreadable value keeps the key.
    static void Load(CProfile* pProfile);
    // Sets both keys and the map rows that carry them.
    static void Set(uint32_t ulGeneral, uint32_t ulSystemInfo);
};

// Key of the first map row with that id; for unlisted ids the general key from 256
// to 0x80007FFF, else 0.
uint32_t SystemDataAccessKeyFind(uint32_t ulDataId);
// Text of the id's map row, "" when the map lacks it.
const char* SystemDataText(uint32_t ulDataId);

class CSystemDataItem {
public:
    CSystemDataItem() { init(); }
    void init();

    uint32_t m_ulDataId;
    uint32_t m_ulAccessKey;
    SYSTEM_DATA_INFO m_Info;
};

class CSystemData {
public:
    CSystemData() {}
    ~CSystemData() { cleanup(); }
    CSystemData(const CSystemData&) = delete;
    CSystemData& operator=(const CSystemData&) = delete;

    void init() {}
    void cleanup();
    void TraceOut(ULONG ulLevel) const;

    std::vector<CSystemDataItem*> m_Items;  // owned
};
