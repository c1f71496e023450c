// Init of the test module library.
#include "WinTypes.h"

extern "C" __attribute__((visibility("default"))) BOOL Init() { return TRUE; }
