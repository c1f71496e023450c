// The simulated categories of system data (0x8000), miscellaneous functions
// (0x8001), system lock (4), zero watt (0x8207) and NVRAM services (7), and the
// permission-data challenge and the settings store of the settings API (category 2).
// Their settings are "key=value" lines of the state.
#pragma once

#include <string>

#include "CFwModel.h"
#include "CTyxoDriver.h"
#include "IFwCategory.h"

namespace fwsim {

IFwCategory* FwSystemDataCategory();
IFwCategory* FwMiscCategory();
IFwCategory* FwSystemLockCategory();
IFwCategory* FwZeroWattCategory();
IFwCategory* FwNvramCategory();
// Answers the two challenge requests; false for every other request of category 2.
bool FwPermissionHandle(CFwModel& fw, TyxoCall& call);
// The challenge and the settings store (functions 3 and 4); false for the requests that
// the settings category answers itself (the entry and the exit).
bool FwSettingsDataHandle(CFwModel& fw, TyxoCall& call);
// Generic records of the settings store (sub-function 4 of functions 3 and 4).
void FwGenericItemHandle(CFwModel& fw, TyxoCall& call);

// The user logo (item 0x203) of a firmware with a logo header (CFwLogoItem.cpp).
bool FwLogoHeaderMode(const CFwState& st);
Bytes FwLogoAnswer(const CFwState& st);
// 1 when the item was checked and kept, else the error code.
uint16_t FwLogoWrite(CFwState& st, const Bytes& item);

// "0A1B..." to bytes; characters other than hex digits are skipped.
Bytes FwHexBytes(const std::string& sHex);
std::string FwBytesHex(const Bytes& data);

}  // namespace fwsim
