// The hardware object of the module library.
#include "COvk0020Hardware.h"

std::unique_ptr<COvk0020Hardware> Ovk0020HardwareCreate() { return nullptr; }
