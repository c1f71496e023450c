// The module's message and event texts; they replace the empty defaults of the
// class library (StringResLoad, EventMsgLoad).
#include "ResString.h"

extern const RES_STRING_ENTRY StringTable[] = {
#include "Ovk2StringRowsCommon.inc"
    {1052, "Updating blocks . . . . . : %d %%"},
#include "Ovk2StringRowsNvram.inc"
#include "Ovk2StringRowsAccessor.inc"
    {0, nullptr},
};

extern const RES_STRING_ENTRY EventMsgTable[] = {
#include "Ovk2EventRows.inc"
    {0, nullptr},
};
