// The transfer interface through the transfer kernel driver's node.
#pragma once

#include "CDeviceIo.h"
#include "CDeviceJtx.h"

class CDeviceJtxDriver : public CDeviceJtx {
public:
    CDeviceJtxDriver() = default;
    ~CDeviceJtxDriver() override = default;

    uint32_t Detect() override;
    bool Open() override;
    bool Close() override;
    bool GetChipId(uint32_t& chip) override;
    bool GetDriverInfo(std::string& name, std::string& version) override;
    bool SetQueueParams(uint32_t sendOffset, uint32_t sendSize, uint32_t receiveOffset, uint32_t receiveSize) override;
    bool SendMessage(uint32_t word) override;
    bool GetMessage(uint32_t& word) override;
    bool GetStatusHost2Bmc(uint32_t& value) override;
    bool GetStatusBmc2Host(uint32_t& value) override;
    bool SetStatusHost2Bmc(uint32_t value) override;
    bool SetStatusBmc2Host(uint32_t value) override;
    bool WriteShmem(const uint8_t* data, uint32_t offset, uint32_t size) override;
    bool ReadShmem(JtxBytes& out, uint32_t offset, uint32_t size) override;
    bool SendPacket(const JtxBytes& packet, uint32_t& writeOffset) override;
    bool ReadPacket(JtxBytes& out, uint32_t& readOffset, uint32_t size) override;

    CDeviceIo& Io() { return m_Io; }

private:
    bool ReadStatus(uint32_t code, const char* name, uint32_t& value);
    bool WriteStatus(uint32_t code, const char* name, uint32_t value);

    CDeviceIo m_Io;
};
