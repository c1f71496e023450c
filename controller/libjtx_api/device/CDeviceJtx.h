// The shared-memory transfer interface of the controller chip as the core
// sees it: two word queues with status registers, a shared-memory window and
// two packet rings inside it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> JtxBytes;

class CDeviceJtx {
public:
    virtual ~CDeviceJtx() = default;
    virtual uint32_t Detect() = 0;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    virtual bool GetChipId(uint32_t& chip) = 0;
    virtual bool GetDriverInfo(std::string& name, std::string& version) = 0;
    virtual bool SetQueueParams(uint32_t sendOffset, uint32_t sendSize, uint32_t receiveOffset,
                                uint32_t receiveSize) = 0;
    virtual bool SendMessage(uint32_t word) = 0;
    virtual bool GetMessage(uint32_t& word) = 0;
    virtual bool GetStatusHost2Bmc(uint32_t& value) = 0;
    virtual bool GetStatusBmc2Host(uint32_t& value) = 0;
    virtual bool SetStatusHost2Bmc(uint32_t value) = 0;
    virtual bool SetStatusBmc2Host(uint32_t value) = 0;
    virtual bool WriteShmem(const uint8_t* data, uint32_t offset, uint32_t size) = 0;
    virtual bool ReadShmem(JtxBytes& out, uint32_t offset, uint32_t size) = 0;
    virtual bool SendPacket(const JtxBytes& packet, uint32_t& writeOffset) = 0;
    virtual bool ReadPacket(JtxBytes& out, uint32_t& readOffset, uint32_t size) = 0;
};
