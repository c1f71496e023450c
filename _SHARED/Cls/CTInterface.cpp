/*
 * Turns role numbers into the names of their constants as printable text; a value without a case
 * yields the fallback its caller passes.
 */
#include "CTInterface.h"

const char* MscIfTypeName(int eType, const char* pszOther)
{
    switch (eType) {
    case IF_NOT_AVAILABLE: return "IF_NOT_AVAILABLE";
    case IF_FREE: return "IF_FREE";
    case IF_FORCE_SERVER: return "IF_FORCE_SERVER";
    case IF_FORCE_CLIENT: return "IF_FORCE_CLIENT";
    case IF_SERVER: return "IF_SERVER";
    case IF_CLIENT: return "IF_CLIENT";
    default: return pszOther;
    }
}

const char* IfType2Str(E_IF_TYPE eType) { return MscIfTypeName(eType, "<unknown>"); }
