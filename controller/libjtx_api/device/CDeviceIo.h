// Device file wrapper: a node opened from handle-style parameters, an
// I/O-control call with separate input and output buffers, a last error.
// Either one shared handle or one handle per thread.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <string>

class CDeviceIoExtensionData;

// Block that carries an I/O control of the block family to the driver.
#pragma pack(push, 1)
struct LA_DRIVER_IOCTRL {
    uint64_t inBuffer;
    uint64_t outBuffer;
    uint32_t inSize;
    uint32_t outSize;
    uint32_t bytesReturned;
    uint32_t success;
};
#pragma pack(pop)
static_assert(sizeof(LA_DRIVER_IOCTRL) == 32, "LA_DRIVER_IOCTRL is 32 bytes");

const uint32_t kDeviceAccessRead = 0x80000000u;
const uint32_t kDeviceAccessWrite = 0x40000000u;

class CDeviceIo {
public:
    explicit CDeviceIo(bool perThreadHandles = false);
    virtual ~CDeviceIo();
    CDeviceIo(const CDeviceIo&) = delete;
    CDeviceIo& operator=(const CDeviceIo&) = delete;

    bool Open(const char* deviceName, uint32_t desiredAccess, uint32_t shareMode, uint32_t creationDisposition,
              uint32_t flags);
    int64_t getHandle();
    bool Close();
    bool IoControl(uint32_t code, uint32_t* bytesReturned, const void* input, uint32_t inputSize, void* output,
                   uint32_t outputSize);
    static bool CallIoctl(int64_t descriptor, uint32_t code, const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize, uint32_t* bytesReturned);
    static bool termHandling(int64_t handle);
    static void OnThreadExit(void* extensionData);

    static bool IsBlockFamily(uint32_t code);

    uint32_t LastError() const { return m_u32LastError; }
    bool PerThread() const { return m_bPerThread; }
    CDeviceIoExtensionData* ExtensionData() const { return m_pExtension; }

private:
    int OpenFlags() const;

    int64_t m_i64Handle = -1;
    uint32_t m_u32LastError = 0;
    CDeviceIoExtensionData* m_pExtension = nullptr;
    std::string m_DeviceName;
    uint32_t m_u32DesiredAccess = 0;
    uint32_t m_u32ShareMode = 0;
    uint32_t m_u32CreationDisposition = 0;
    uint32_t m_u32Flags = 0;
    bool m_bPerThread = false;
};

// Per-thread handle bookkeeping of one CDeviceIo, shared by its threads.
class CDeviceIoExtensionData {
public:
    CDeviceIoExtensionData();
    virtual ~CDeviceIoExtensionData();

    bool (*closeCallback)(int64_t) = nullptr;
    pthread_key_t handleKey;
    pthread_key_t registrationKey;
    pthread_mutex_t mutex;
    uint32_t threadCount = 0;
    bool closing = false;
    bool keysMade = false;
};
