// The two process-wide objects; built in this order, destroyed in reverse.
#pragma once

#include "CIPMI_COMM.h"
#include "CIPMI_INTERFACE.h"

extern CIPMI_INTERFACE IpmiInterface;
extern CIPMI_COMM IpmiComm;
