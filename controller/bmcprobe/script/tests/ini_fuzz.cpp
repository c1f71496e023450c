// libFuzzer target of the control file reader: the input is a control file, scanned
// into the settings with and without a section, and its values through the pointer scanner.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IniScanner.h"
#include "IniSettings.h"

namespace {
unsigned short ScanEx(char* key, char* value, void*)
{
    (void)key;
    char* strings[4];
    INI_NUMBER numbers[4];
    INIScanValueEx(value, 4, strings, numbers);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char> copy = text, again = text;
    char section[] = "S,Main";
    INI ini;
    INIScanBuffer(text.data(), nullptr, IniAnalyzeLine, &ini);
    INI other;
    INIScanBuffer(copy.data(), section, IniAnalyzeLine, &other);
    INIScanBuffer(again.data(), nullptr, ScanEx, nullptr);
    return 0;
}
