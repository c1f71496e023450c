#include "BmcGlobals.h"

// One translation unit fixes the order: the command object's destructor still
// sends through the transport.
CIPMI_INTERFACE IpmiInterface;
CIPMI_COMM IpmiComm;
