// Every request layout of the firmware request interface: the common heads and
// the layouts of the system-data, platform, NVRAM, password and generic-record requests.
#pragma once

#include "TyxoGenericItemStruct.h"
#include "TyxoNvramStruct.h"
#include "TyxoPasswordStruct.h"
#include "TyxoPlatformStruct.h"
#include "TyxoSysDataStruct.h"
#include "tyxostruct.h"
