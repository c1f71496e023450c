// The firmware request driver as the firmware simulator runs it: the ioctl
// codes, the caller checks and the class rules that decide which request bytes
// reach the firmware, which response bytes come back and the produced length.
// The firmware itself sits behind ITyxoFirmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ICallerMemory.h"

namespace fwsim {

typedef std::vector<uint8_t> Bytes;

// One request on its way to the firmware. Offsets in both buffers are those of
// the caller's request and response; bytes 30 and 31 of the request hold the
// driver's buffer size word, never the caller's.
struct TyxoCall {
    int nClass = 6;
    Bytes userRequest;  // the request as the caller passed it
    Bytes request;      // what the firmware receives
    Bytes response;     // sized to what the firmware may fill; prefilled as the driver's buffers are
    uint32_t ulUserResponseSize = 0;
    // Test control: fail the ioctl with this errno, or report another produced length.
    int nInjectedErrno = 0;
    bool fProducedInjected = false;
    uint32_t ulInjectedProduced = 0;
};

class ITyxoFirmware {
public:
    virtual ~ITyxoFirmware() {}
    virtual bool Reachable() = 0;
    virtual void Execute(TyxoCall& call) = 0;
    // What the caller received: the response bytes written back and the produced length (or the errno).
    virtual void Completed(const TyxoCall& call, const Bytes& userResponse, uint32_t ulProduced, int nErrno) = 0;
};

class CTyxoDriver {
public:
    enum { DRIVER_VERSION = 180, ENTRY_VERSION = 1, CONTROL_SIZE = 1024, DATA_SIZE = 4096, MIN_LENGTH = 30,
           UEFI_LENGTH = 46 };

    explicit CTyxoDriver(ITyxoFirmware& firmware) : m_firmware(firmware) {}

    // 0 or a positive errno.
    int Open();
    // The ioctl result: 0 or -errno.
    long Ioctl(uint64_t ullCode, uint64_t ullArg, uint32_t ulEgid, devsim::ICallerMemory& mem);

    static int Classify(uint16_t usCategory, uint16_t usFunction);
    // Lets category 3 functions 3 and 4 through to the firmware (layout tests only).
    void FirmwareOnlySet(bool f) { m_fFirmwareOnly = f; }

private:
    long Execute(uint64_t ullArg, devsim::ICallerMemory& mem);

    ITyxoFirmware& m_firmware;
    bool m_fFirmwareOnly = false;
};

}  // namespace fwsim
