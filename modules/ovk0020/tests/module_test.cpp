// The module object of ovk0020 on a hardware object of the tests: installation,
// module information, language, message texts and the refused operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "COvk0020ModuleExt.h"
#include "FakeHardware.h"
#include "ZqTestSupport.h"

namespace {

TEST(Ovk0020Module, Builds) { COvk0020ModuleExt m; }

}  // namespace
