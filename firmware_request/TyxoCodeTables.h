// Exported code tables of the firmware request interface: one row per code,
// searched from the first row; codes need not be sorted.
#pragma once

#include <cstdint>

typedef struct tagTyxoCodeText {
    uint16_t usCode;
    const char* pszText;
} TYXO_CODE_TEXT;

typedef struct tagTyxoCodeTextRet {
    uint16_t usCode;
    const char* pszText;
    uint16_t usRet;  // module return code
} TYXO_CODE_TEXT_RET;

extern const TYXO_CODE_TEXT g_ServiceCategory[14];
extern const TYXO_CODE_TEXT g_StatusCode[5];
extern const TYXO_CODE_TEXT g_ErrorCode[41];
extern const TYXO_CODE_TEXT g_UefiActionCode[6];
extern const TYXO_CODE_TEXT g_UefiErrorCode[79];
extern const TYXO_CODE_TEXT g_UefiProgressCode[139];
extern const TYXO_CODE_TEXT_RET g_SettingsErrorCodeAndRet[29];
