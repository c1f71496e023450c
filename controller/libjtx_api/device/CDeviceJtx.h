// The shared-memory transfer interface of the controller chip as the core
// sees it: two word queues with status registers, a shared-memory window and
// two packet rings inside it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> JtxBytes;

// The interface's operations, listed once: X(result, name, parameters); the
// interface and each device declare them from the list.
// clang-format off
#define JTX_DEVICE_METHODS(X)                                                                                          \
    X(uint32_t, Detect, ())                                                                                            \
    X(bool, Open, ())                                                                                                  \
    X(bool, Close, ())                                                                                                 \
    X(bool, GetChipId, (uint32_t& chip))                                                                               \
    X(bool, GetDriverInfo, (std::string& name, std::string& version))                                                  \
    X(bool, SetQueueParams, (uint32_t sendOffset, uint32_t sendSize, uint32_t receiveOffset, uint32_t receiveSize))    \
    X(bool, SendMessage, (uint32_t word))                                                                              \
    X(bool, GetMessage, (uint32_t& word))                                                                              \
    X(bool, GetStatusHost2Bmc, (uint32_t& value))                                                                      \
    X(bool, GetStatusBmc2Host, (uint32_t& value))                                                                      \
    X(bool, SetStatusHost2Bmc, (uint32_t value))                                                                       \
    X(bool, SetStatusBmc2Host, (uint32_t value))                                                                       \
    X(bool, WriteShmem, (const uint8_t* data, uint32_t offset, uint32_t size))                                         \
    X(bool, ReadShmem, (JtxBytes& out, uint32_t offset, uint32_t size))                                                \
    X(bool, SendPacket, (const JtxBytes& packet, uint32_t& writeOffset))                                               \
    X(bool, ReadPacket, (JtxBytes& out, uint32_t& readOffset, uint32_t size))
// clang-format on

#define JTX_DEVICE_PURE(result, name, parameters) virtual result name parameters = 0;
#define JTX_DEVICE_OVERRIDE(result, name, parameters) result name parameters override;
// The declarations of a device's operations.
#define JTX_DEVICE_OVERRIDES JTX_DEVICE_METHODS(JTX_DEVICE_OVERRIDE)

class CDeviceJtx {
public:
    virtual ~CDeviceJtx() = default;
    JTX_DEVICE_METHODS(JTX_DEVICE_PURE)
};
