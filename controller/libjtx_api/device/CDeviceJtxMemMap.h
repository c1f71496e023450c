// The transfer interface through the controller's memory-mapped PCI window.
// The window is found through the host inventory, which is not built yet:
// detection reports the device as not present.
#pragma once

#include "CDeviceJtx.h"

class CDeviceJtxMemMap : public CDeviceJtx {
public:
    explicit CDeviceJtxMemMap(int queueSide = 1) : m_iQueueSide(queueSide) {}

    uint32_t Detect() override { return 19; }
    bool Open() override { return false; }
    bool Close() override { return false; }
    bool GetChipId(uint32_t&) override { return false; }
    bool GetDriverInfo(std::string&, std::string&) override { return true; }
    bool SetQueueParams(uint32_t, uint32_t, uint32_t, uint32_t) override { return false; }
    bool SendMessage(uint32_t) override { return false; }
    bool GetMessage(uint32_t&) override { return false; }
    bool GetStatusHost2Bmc(uint32_t&) override { return false; }
    bool GetStatusBmc2Host(uint32_t&) override { return false; }
    bool SetStatusHost2Bmc(uint32_t) override { return false; }
    bool SetStatusBmc2Host(uint32_t) override { return false; }
    bool WriteShmem(const uint8_t*, uint32_t, uint32_t) override { return false; }
    bool ReadShmem(JtxBytes& out, uint32_t, uint32_t) override
    {
        out.clear();
        return false;
    }
    bool SendPacket(const JtxBytes&, uint32_t&) override { return false; }
    bool ReadPacket(JtxBytes& out, uint32_t&, uint32_t) override
    {
        out.clear();
        return false;
    }

private:
    int m_iQueueSide;
};
