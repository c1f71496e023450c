// INI profile reading: values, numbers and binary sections of any file; a
// value that was set reads back as it was set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CProfile.h"
#include "ZqFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the names looked up; the rest is the file.
    if (size == 0)
        return 0;
    static const char* const s_apszNames[] = {"Romstride", "TRACE_SETTINGS", "PwcKeyTable", "Test", "S", ""};
    const char* pszSection = s_apszNames[data[0] % 6];
    const char* pszKey = s_apszNames[(data[0] / 6) % 6];
    CProfile prof(zqtest::FuzzFile(data + 1, size - 1, ".ini").c_str());
    CString cs;
    prof.StringGet(pszSection, pszKey, "default", cs);
    prof.IntGet(pszSection, pszKey, 7);
    unsigned char ab[1100];
    prof.BinarySectGet(pszSection, ab, sizeof(ab));
    if (prof.StringSet("Fuzz", "Key", "value 1") && prof.StringGet("Fuzz", "Key", "", cs) > 0 && cs != "value 1")
        abort();
    unsigned char abSet[3] = {0x01, 0xAB, 0xFF};
    if (prof.BinarySectSet("FuzzBin", abSet, 3)) {
        unsigned char abGot[3] = {};
        if (prof.BinarySectGet("FuzzBin", abGot, 3) != 3 || abGot[0] != 0x01 || abGot[1] != 0xAB || abGot[2] != 0xFF)
            abort();
    }
    return 0;
}
