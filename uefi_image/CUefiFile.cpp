#include "CUefiFile.h"

int CUefiFile::s_nDebugStopIndex = 0;
