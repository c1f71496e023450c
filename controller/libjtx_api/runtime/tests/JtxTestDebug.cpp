// The trace object that a program of the library defines (the shared library:
// JtxDebugObject.cpp), once for all test files of a test program.
#include "CDebug.h"

// Built before the test files' own static objects, which may trace.
CDebug Debug __attribute__((init_priority(200)));
