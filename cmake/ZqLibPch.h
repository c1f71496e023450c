// Precompiled for the C++ libraries of the sanitizer trees (zq_add_library):
// the standard headers most product files include and nlohmann/json, whose
// parsing and template instantiation took most of the compile time of the
// files that use it. Only system headers belong here: the release tree
// compiles without it, so a product file still names every header it needs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
