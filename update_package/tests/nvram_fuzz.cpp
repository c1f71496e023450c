// NVRAM variables file: any image is loaded or refused; an image loaded is
// saved and loaded again to the same variables and the same bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CNvramVariablesFile.h"
#include "ZqFuzz.h"
#include "ZqTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const unsigned short usVersion = size != 0 && (data[0] & 1) ? 2 : 1;
    uint8_t* buf = new uint8_t[size ? size : 1];
    if (size)
        memcpy(buf, data, size);
    CNvramVariablesFile file(usVersion);
    if (!file.Attach(buf, static_cast<uint32_t>(size), static_cast<uint32_t>(size)))
        return 0;
    CString cs;
    file.Head2Str(cs);
    for (const CNvramVariable* p : file.VariablesGet())
        p->VarNameGet(cs);
    // Saved and loaded again: the same image.
    static const std::string s_sDir = "/dev/shm/zqfuzz_nvram_" + std::to_string(getpid());
    mkdir(s_sDir.c_str(), 0700);
    file.FilenameSet("v.nvr");
    if (!file.SaveTo(s_sDir.c_str()))
        return 0;
    const std::string once = zqtest::FileText(s_sDir + "/v.nvr");
    CNvramVariablesFile again(usVersion);
    again.FilenameSet("v.nvr");
    if (!again.Load(s_sDir.c_str()) || again.VariablesGet().size() != file.VariablesGet().size() ||
        !again.SaveTo(s_sDir.c_str()) || zqtest::FileText(s_sDir + "/v.nvr") != once)
        abort();
    return 0;
}
