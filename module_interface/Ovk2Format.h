// printf-style formatting into a new standard string.
#pragma once

#include <string>

std::string string_format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
