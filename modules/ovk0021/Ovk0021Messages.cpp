// The module's message and event texts; they replace the empty defaults of the
// class library (StringTable, EventMsgTable).
#include "ResString.h"

extern const RES_STRING_ENTRY StringTable[] = {
#include "Ovk2StringRowsCommon.inc"
    {1052, "Updating blocks . . . . . : %d %%"},
#include "Ovk2StringRowsNvram.inc"
#include "Ovk2StringRowsAccessor.inc"
    {1148, "Getting detail information completed"},
    {1149, "NVRAM access denied"},
    {1150, "POST update action succeeded"},
    {1151, "POST update action pending"},
    {1152, "POST update action failed"},
    {1153, "POST update action skipped"},
    {1154, "No POST update action information available"},
    {0, nullptr},
};

extern const RES_STRING_ENTRY EventMsgTable[] = {
#include "Ovk2EventRows.inc"
    {0, nullptr},
};
