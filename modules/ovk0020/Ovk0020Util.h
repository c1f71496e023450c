// Helpers of the module's operations.
#pragma once

#include "CStrArray.h"
#include "MscFile.h"
