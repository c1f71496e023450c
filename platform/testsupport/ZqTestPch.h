// Precompiled once for every test program of zq_add_tests: GoogleTest and
// the standard headers most test files include. Only system headers belong
// here; the project's own headers stay in the files that use them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// Parsing it took a good second of each test batch that includes it (the
// JSON records and the modules' tests).
#include <nlohmann/json.hpp>
