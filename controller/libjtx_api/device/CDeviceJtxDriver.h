// The transfer interface through the transfer kernel driver's node.
#pragma once

#include "CDeviceIo.h"
#include "CDeviceJtx.h"

class CDeviceJtxDriver : public CDeviceJtx {
public:
    CDeviceJtxDriver() = default;
    ~CDeviceJtxDriver() override = default;

    JTX_DEVICE_OVERRIDES

    CDeviceIo& Io() { return m_Io; }

private:
    bool ReadStatus(uint32_t code, const char* name, uint32_t& value);
    bool WriteStatus(uint32_t code, const char* name, uint32_t value);

    CDeviceIo m_Io;
};
