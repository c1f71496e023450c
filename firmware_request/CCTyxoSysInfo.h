// Texts made from the firmware's system and product information.
#pragma once

#include "CString.h"
#include "TyxoSysDataStruct.h"

class CCTyxoSysInfo {
public:
    // "Beta 1.05B.C07": level prefix, major.minor, sub-id letter, minor-revision part.
    static bool BiosNameMake(PTYXO_SYS_N_PRODUCT_INFO pInfo, CString& csName);
    // The board id as four lower-case hexadecimal digits.
    static bool SystemNameMake(PTYXO_SYS_N_PRODUCT_INFO pInfo, CString& csName);
};

// The one-line form of the record that CCAcTyxo::SystemAndProductInfo2Str gives.
bool TyxoSysAndProductInfo2Str(PTYXO_SYS_N_PRODUCT_INFO pInfo, CString& csOut);
