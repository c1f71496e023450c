// RunProgram, the runner that captures what a program prints, is part of the
// one program runner.
#pragma once

#include "ZqProgram.h"
