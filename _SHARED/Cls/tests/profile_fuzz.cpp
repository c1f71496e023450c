// INI profile reading: values, numbers and binary sections of any file, the
// same whichever of CR and LF ends its lines; a value that was set reads back
// as it was set.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
    // CR and LF end lines alike: the file with every CR made an LF reads the same.
    std::vector<uint8_t> lf(data + 1, data + size);
    std::replace(lf.begin(), lf.end(), static_cast<uint8_t>('\r'), static_cast<uint8_t>('\n'));
    CString csLf;
    unsigned char abLf[1100];
    int nLf = 0;
    {
        CProfile profLf(zqtest::FuzzFile(lf.data(), lf.size(), ".ini").c_str());
        profLf.StringGet(pszSection, pszKey, "default", csLf);
        nLf = profLf.BinarySectGet(pszSection, abLf, sizeof(abLf));
    }
    CProfile prof(zqtest::FuzzFile(data + 1, size - 1, ".ini").c_str());
    CString cs;
    prof.StringGet(pszSection, pszKey, "default", cs);
    prof.IntGet(pszSection, pszKey, 7);
    unsigned char ab[1100];
    const int nGot = prof.BinarySectGet(pszSection, ab, sizeof(ab));
    if (cs != csLf || nGot != nLf || !std::equal(ab, ab + (nGot > 0 ? nGot : 0), abLf))
        abort();
    if (prof.StringSet("Fuzz", "Key", "value 1") && prof.StringGet("Fuzz", "Key", "", cs) > 0 && cs != "value 1")
        abort();
    // A binary section written into whatever the file holds reads back equal:
    // the bytes are the input's own, up to 300 of them.
    const int nSet = static_cast<int>(size - 1 < 300 ? size - 1 : 300);
    std::vector<unsigned char> abSet(data + 1, data + 1 + nSet);
    if (prof.BinarySectSet(pszSection, abSet.data(), nSet)) {
        std::vector<unsigned char> abGot(1100);
        if (prof.BinarySectGet(pszSection, abGot.data(), static_cast<int>(abGot.size())) != nSet ||
            !std::equal(abSet.begin(), abSet.end(), abGot.begin()))
            abort();
    }
    return 0;
}
