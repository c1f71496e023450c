// TKMP answers and events: any text is parsed, and every reader of the
// commands and their data runs over what came out.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CDebug.h"
#include "TkmpMessage.h"

CDebug Debug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    TkmpMessage m;
    // What parses is written back whole and parses again.
    if (m.ParseText(text.c_str())) {
        TkmpMessage again;
        if (!again.ParseText(m.Text().c_str()) || again.Text() != m.Text())
            abort();
    }
    for (uint32_t i = 0; i < 3; ++i) {
        for (const char* key : {TKMP_KEY_OC, TKMP_KEY_ST, TKMP_KEY_EC, TKMP_KEY_TO})
            (void)m.GetUIntMember(i, key, 22);
        (void)m.GetDataType(i);
        (void)m.GetDataSize(i);
        uint32_t value = 0;
        (void)m.GetDataUInt(i, value);
        std::vector<uint8_t> bytes;
        (void)m.GetDataBytes(i, bytes);
        if (const TkmpValue* da = m.Data(i)) {
            TkmpPayload payload;
            payload.AssignFrom(*da);
            std::string s;
            (void)payload.GetStringMember("DriverName", s);
            (void)payload.SetStringMember("LocalFilePath", "/x");
            (void)payload.SetIntMember("FileType", 1, true);
        }
    }
    m.m_u32CommandIndex = 1;
    m.SetUIntMember(m.CurrentCommand(), TKMP_KEY_ST, 22, false);
    m.Serialize();
    return 0;
}
