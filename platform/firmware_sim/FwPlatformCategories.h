// The simulated categories of system data (0x8000), miscellaneous functions
// (0x8001), system lock (4), zero watt (0x8207) and NVRAM services (7), and the
// permission-data challenge of the settings API (category 2, function 1,
// sub-functions 3 and 4). Their settings are "key=value" lines of the state.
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
// Answers the two challenge requests; false for every other request of category 2,
// which the settings category answers after it.
bool FwPermissionHandle(CFwModel& fw, TyxoCall& call);

// "0A1B..." to bytes; characters other than hex digits are skipped.
Bytes FwHexBytes(const std::string& sHex);
std::string FwBytesHex(const Bytes& data);

}  // namespace fwsim
