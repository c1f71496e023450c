// Boot order records of the settings API: legacy and XP boot device entries, the
// tagged UEFI boot order records, and their text forms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CString.h"
#include "tyxostruct.h"

enum TYXO_BIOS_SETUP_BOOT_ORDER_TYPE : uint16_t {
    BootOrderUndefined = 0,
    BootOrderDefault = 1,
    BootOrderCurrent = 2,
    BootOrderNextBootOnly = 3,
};

enum tagTyxoSettingsApiBootDeviceType : uint8_t {
    BootDeviceUnknown = 0x00,
    BootDeviceNone = 0xFF,
};

#pragma pack(push, 1)

typedef struct tagTyxoBiosSetupBootDeviceEntry {
    uint8_t ucBootPriority;  // 1 = first
    uint8_t ucType;
} TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY;

// Bit 0 included, bit 1 enabled.
typedef struct tagTyxoBiosSetupDeviceProperties {
    uint8_t uc;
} TYXO_BIOS_SETUP_DEVICE_PROPERTIES;

typedef struct tagTyxoBiosSetupBootDeviceEntryXp {
    uint8_t ucBootPriority;
    TYXO_BIOS_SETUP_DEVICE_PROPERTIES Properties;
    uint8_t ucType;
} TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP;

// Bits 0-14 class, bit 15 legacy (BBS) option, bits 16-31 instance.
typedef union tagBootOrderUefiUniqueId {
    uint32_t ul;
} BOOT_ORDER_UEFI_UNIQUE_ID;

// Low byte: bit 0 active, bit 1 graphics, bit 2 force reconnect, bit 3 hidden.
typedef union tagBootOrderUefiAttributes {
    uint16_t us;
} BOOT_ORDER_UEFI_ATTRIBUTES;

// One node of a UEFI device path; the node's data follows its length word.
typedef struct tagUefiDevicePath {
    uint8_t ucType;
    uint8_t ucSubType;
    uint16_t usLength;
} UEFI_DEVICE_PATH;

// A tagged record of the UEFI boot order requests; L data bytes follow.
typedef struct tagTyxoUefiBootRecord {
    uint16_t usTag;
    uint16_t usReserved;
    uint32_t ulLength;
} TYXO_UEFI_BOOT_RECORD;

typedef struct tagTyxoUefiBootOrderEntry {
    TYXO_UEFI_BOOT_RECORD rec;  // tag 2, length 8
    uint32_t ulUniqueId;
    uint16_t usPriority;
    uint16_t usAttributes;
} TYXO_UEFI_BOOT_ORDER_ENTRY;

// Legacy and XP boot order requests; the entries follow at 42.
typedef struct tagTyxoRequBootOrder {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usType;
    uint16_t usStoringPolicy;
} TYXO_REQU_BOOT_ORDER;

typedef struct tagTyxoRespBootOrder {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usStoringPolicy;
    uint16_t usProperties;
} TYXO_RESP_BOOT_ORDER;

typedef struct tagTyxoRespBootOrderXp {
    TYXO_RESP_BOOT_ORDER head;
    uint8_t ucMaxDevices;
    uint8_t ucDeviceProperties;
} TYXO_RESP_BOOT_ORDER_XP;

// UEFI boot order answer: records from 52.
typedef struct tagTyxoRespBootOrderUefi {
    tagTyxoHeaderSettingsAPI hdr;
    uint8_t ucUnread38;
    uint16_t usStoringPolicy;
    uint16_t usProperties;
    uint8_t ucMaxEntries;
    uint8_t aucUnread44[8];
} TYXO_RESP_BOOT_ORDER_UEFI;

// UEFI boot order set: records from 41.
typedef struct tagTyxoRequSetBootOrderUefi {
    tagTyxoHeaderSettingsAPI hdr;
    uint8_t ucType;
    uint16_t usStoringPolicy;
} TYXO_REQU_SET_BOOT_ORDER_UEFI;

#pragma pack(pop)

static_assert(sizeof(TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP) == 3 && sizeof(UEFI_DEVICE_PATH) == 4, "boot entries");
static_assert(sizeof(TYXO_UEFI_BOOT_RECORD) == 8 && sizeof(TYXO_UEFI_BOOT_ORDER_ENTRY) == 16, "UEFI records");
static_assert(sizeof(TYXO_REQU_BOOT_ORDER) == 42 && sizeof(TYXO_RESP_BOOT_ORDER_XP) == 44, "boot order layouts");
static_assert(sizeof(TYXO_RESP_BOOT_ORDER_UEFI) == 52 && offsetof(TYXO_RESP_BOOT_ORDER_UEFI, usStoringPolicy) == 39 &&
                  offsetof(TYXO_RESP_BOOT_ORDER_UEFI, ucMaxEntries) == 43,
              "UEFI boot order answer");
static_assert(sizeof(TYXO_REQU_SET_BOOT_ORDER_UEFI) == 41, "UEFI boot order set");

namespace TYXOENUM {

const char* ToString(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type);
const char* ToString(tagTyxoSettingsApiBootDeviceType type);

}  // namespace TYXOENUM

namespace UEFITYPE {

const char* ToString(const BOOT_ORDER_UEFI_ATTRIBUTES& attributes, CString& out);
const char* ToString(const BOOT_ORDER_UEFI_UNIQUE_ID& id, CString& out);
// The node alone, its fields read only within its length word.
const char* ToString(const UEFI_DEVICE_PATH& node, CString& out);
// The same for a node of which only nAvailable bytes are there.
const char* DevicePathNodeToString(const uint8_t* pNode, size_t nAvailable, CString& out);
const char* ClassNameToString(const BOOT_ORDER_UEFI_UNIQUE_ID& id);

}  // namespace UEFITYPE
