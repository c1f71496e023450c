// The address space of the process that called a device, as a driver's
// copy_from_user and copy_to_user reach it. A simulator gets it for the length
// of one request; a range the caller does not have is false, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devsim {

class ICallerMemory {
public:
    virtual ~ICallerMemory() {}
    virtual bool Read(uint64_t ullAddress, void* p, size_t n) = 0;
    virtual bool Write(uint64_t ullAddress, const void* p, size_t n) = 0;
};

}  // namespace devsim
