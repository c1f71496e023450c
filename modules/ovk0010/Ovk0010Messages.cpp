// The module's user texts and event texts; they replace the class library's
// empty tables (linked as objects).
#include "ResString.h"

const RES_STRING_ENTRY StringTable[] = {
#include "Ovk2StringRowsCommon.inc"
    {1052, "Updating block %d of %d"},
#include "Ovk2StringRowsNvram.inc"
    {0, nullptr},
};

const RES_STRING_ENTRY EventMsgTable[] = {
#include "Ovk2EventRows.inc"
    {0, nullptr},
};
