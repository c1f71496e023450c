// Empty default tables for deliverables that show no texts of their own.
#include "ResString.h"

__attribute__((weak)) extern const RES_STRING_ENTRY StringTable[] = {{0, nullptr}};
__attribute__((weak)) extern const RES_STRING_ENTRY EventMsgTable[] = {{0, nullptr}};
