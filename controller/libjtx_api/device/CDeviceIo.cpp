/*
 * Gives a device node handle-style calls on top of open, close and ioctl. Open stores the
 * parameters and makes a descriptor; IoControl fetches it through getHandle, passes the request to
 * CallIoctl and keeps errno as the last error on failure. In shared mode the object holds one
 * descriptor, in per-thread mode a pthread key holds one per thread, opened on first use. The
 * extension data with the keys, thread count and closing flag can outlive its CDeviceIo, until
 * OnThreadExit has run for the last registered thread.
 */
#include "CDeviceIo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "CDebug.h"

namespace {

const uint32_t kBlockFamily[] = {0x80207355u, 0x80207359u, 0xC0207357u, 0xC0207367u};

// A thread key reads as null until it is set, so the descriptor is stored plus one: fd 0 becomes
// 1, and 0 means the thread has no handle.
intptr_t ToKeyValue(int64_t handle) { return static_cast<intptr_t>(handle + 1); }

}  // namespace

CDeviceIoExtensionData::CDeviceIoExtensionData()
{
    pthread_mutex_init(&mutex, nullptr);
    // The registration key is made first: at thread end keys are visited in
    // the order they were made, so its destructor still sees the handle.
    keysMade = pthread_key_create(&registrationKey, CDeviceIo::OnThreadExit) == 0;
    // keysMade stays true only when both keys exist; without them getHandle returns -1 in
    // per-thread mode.
    if (keysMade && pthread_key_create(&handleKey, nullptr) != 0) {
        pthread_key_delete(registrationKey);
        keysMade = false;
    }
}

// Deleting a key does not run its destructor for values that threads still hold, so no descriptor
// is closed here. The object therefore has to live until the thread count is 0.
CDeviceIoExtensionData::~CDeviceIoExtensionData()
{
    if (keysMade) {
        pthread_key_delete(handleKey);
        pthread_key_delete(registrationKey);
    }
    pthread_mutex_destroy(&mutex);
}

CDeviceIo::CDeviceIo(bool perThreadHandles) : m_bPerThread(perThreadHandles)
{
    if (m_bPerThread) {
        m_pExtension = new CDeviceIoExtensionData;
        m_pExtension->closeCallback = termHandling;
    }
}

// Close takes off the calling thread's own count first. With two registered threads, this one
// included, the count drops from 2 to 1 and the extension data stays; from 1 it reaches 0 and the
// data is deleted here.
CDeviceIo::~CDeviceIo()
{
    Close();
    if (!m_pExtension)
        return;
    pthread_mutex_lock(&m_pExtension->mutex);
    m_pExtension->closing = true;
    uint32_t count = m_pExtension->threadCount;
    pthread_mutex_unlock(&m_pExtension->mutex);
    if (count == 0)
        delete m_pExtension;
    // Otherwise the last counted thread deletes it at its end.
    m_pExtension = nullptr;
}

bool CDeviceIo::IsBlockFamily(uint32_t code)
{
    return std::find(std::begin(kBlockFamily), std::end(kBlockFamily), code) != std::end(kBlockFamily);
}

// Read and write access with disposition 3 gives O_RDWR | O_APPEND | O_CLOEXEC. Only dispositions
// 1, 2 and 4 can create the file; with neither access bit the node is opened read-only.
int CDeviceIo::OpenFlags() const
{
    bool read = (m_u32DesiredAccess & kDeviceAccessRead) != 0;
    bool write = (m_u32DesiredAccess & kDeviceAccessWrite) != 0;
    int flags = read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
    switch (m_u32CreationDisposition) {
    case 1: flags |= O_CREAT | O_EXCL; break;
    case 2: flags |= O_CREAT | O_TRUNC; break;
    case 3: flags |= O_APPEND; break;
    case 4: flags |= O_CREAT | O_APPEND; break;
    case 5: flags |= O_TRUNC; break;
    default: break;
    }
    return flags | O_CLOEXEC;
}

bool CDeviceIo::Open(const char* deviceName, uint32_t desiredAccess, uint32_t shareMode, uint32_t creationDisposition,
                     uint32_t flags)
{
    if (!m_bPerThread) {
        // While a handle is open, a further Open keeps it and its stored parameters and returns
        // true, even for another name.
        if (m_i64Handle < 0) {
            m_DeviceName = deviceName ? deviceName : "";
            m_u32DesiredAccess = desiredAccess;
            m_u32ShareMode = shareMode;
            m_u32CreationDisposition = creationDisposition;
            m_u32Flags = flags;
            int fd = open(m_DeviceName.c_str(), OpenFlags(), 0600);
            if (fd < 0)
                m_u32LastError = static_cast<uint32_t>(errno);
            m_i64Handle = fd;
        }
        JTX_TRACE(5, "\nCDeviceIo::Open: Device %s %s opened, fd=%d", m_DeviceName.c_str(),
                  m_i64Handle >= 0 ? "" : "NOT", static_cast<int>(m_i64Handle));
        return m_i64Handle >= 0;
    }
    if (!m_pExtension || m_pExtension->closing)
        return false;
    pthread_mutex_lock(&m_pExtension->mutex);
    if (m_pExtension->threadCount == 0) {
        m_DeviceName = deviceName ? deviceName : "";
        m_u32DesiredAccess = desiredAccess;
        m_u32ShareMode = shareMode;
        m_u32CreationDisposition = creationDisposition;
        m_u32Flags = flags;
    }
    // Released before getHandle, which locks this non-recursive mutex itself to register the
    // thread.
    pthread_mutex_unlock(&m_pExtension->mutex);
    int64_t h = getHandle();
    JTX_TRACE(5, "\nCDeviceIo::Open: Device %s %s opened, fd=%d", m_DeviceName.c_str(), h >= 0 ? "" : "NOT",
              static_cast<int>(h));
    return h >= 0;
}

// Returns the calling thread's descriptor or -1. In per-thread mode the first call opens the
// stored device name, so a thread that never called Open still gets its own handle.
int64_t CDeviceIo::getHandle()
{
    if (!m_bPerThread)
        return m_i64Handle;
    CDeviceIoExtensionData* x = m_pExtension;
    if (!x || !x->keysMade)
        return -1;
    intptr_t v = reinterpret_cast<intptr_t>(pthread_getspecific(x->handleKey));
    if (v)
        return static_cast<int64_t>(v) - 1;
    if (m_DeviceName.empty())
        return -1;
    int fd = open(m_DeviceName.c_str(), OpenFlags(), 0600);
    if (fd < 0) {
        m_u32LastError = static_cast<uint32_t>(errno);
        JTX_TRACE(5, "\nCDeviceIo::getHandle: Device %s %s opened, fd=%d", m_DeviceName.c_str(), "NOT", -1);
        return -1;
    }
    if (x->closing || pthread_setspecific(x->handleKey, reinterpret_cast<void*>(ToKeyValue(fd))) != 0) {
        JTX_TRACE(5, "\nCDeviceIo::getHandle: Device %s closed, fd=%d", m_DeviceName.c_str(), fd);
        close(fd);
        return -1;
    }
    // A set registration key marks the thread as already counted. The value must be non-null:
    // pthread runs OnThreadExit at thread end only for such values, and passes the value in.
    if (!pthread_getspecific(x->registrationKey)) {
        // A thread that cannot be counted must not keep its key either, or later calls would
        // return a closed descriptor.
        if (pthread_mutex_lock(&x->mutex) != 0) {
            pthread_setspecific(x->handleKey, nullptr);
            pthread_setspecific(x->registrationKey, nullptr);
            JTX_TRACE(5, "\nCDeviceIo::getHandle: Device %s closed, fd=%d", m_DeviceName.c_str(), fd);
            close(fd);
            return -1;
        }
        ++x->threadCount;
        pthread_mutex_unlock(&x->mutex);
        pthread_setspecific(x->registrationKey, x);
    }
    JTX_TRACE(5, "\nCDeviceIo::getHandle: Device %s %s opened, fd=%d", m_DeviceName.c_str(), "", fd);
    return fd;
}

bool CDeviceIo::Close()
{
    if (m_bPerThread) {
        CDeviceIoExtensionData* x = m_pExtension;
        if (!x || !x->keysMade)
            return true;
        intptr_t v = reinterpret_cast<intptr_t>(pthread_getspecific(x->handleKey));
        if (!v)
            return true;
        int fd = static_cast<int>(v - 1);
        if (close(fd) != 0) {
            m_u32LastError = static_cast<uint32_t>(errno);
            return false;
        }
        pthread_mutex_lock(&x->mutex);
        if (x->threadCount)
            --x->threadCount;
        pthread_mutex_unlock(&x->mutex);
        pthread_setspecific(x->handleKey, nullptr);
        // With the registration cleared, OnThreadExit does not run for this thread and cannot
        // lower the count a second time. A later getHandle registers it anew.
        pthread_setspecific(x->registrationKey, nullptr);
        JTX_TRACE(5, "\nCDeviceIo::Close (ts): Device %s closed, fd=%d", m_DeviceName.c_str(), fd);
        return true;
    }
    if (m_i64Handle < 0)
        return true;
    int fd = static_cast<int>(m_i64Handle);
    int rc = close(fd);
    // Reset whatever close returned, so that a number the system has since reused is not closed by
    // a second call.
    m_i64Handle = -1;
    JTX_TRACE(5, "\nCDeviceIo::Close: Device closed, fd=%d", fd);
    m_u32LastError = rc == 0 ? 0 : static_cast<uint32_t>(errno);
    return rc == 0;
}

bool CDeviceIo::IoControl(uint32_t code, uint32_t* bytesReturned, const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize)
{
    if (bytesReturned)
        *bytesReturned = 0;
    int64_t h = getHandle();
    if (h < 0) {
        // getHandle can return -1 without setting an error. 22 is used only when none is recorded;
        // the errno of a refused open is kept.
        if (!m_u32LastError)
            m_u32LastError = 22;
        return false;
    }
    uint32_t returned = 0;
    if (IsBlockFamily(code)) {
        JTX_TRACE(4, "CDeviceIo::IoControl: calling ioctl() with LA_DRIVER_IOCTRL struct...\n");
        // The block carries addresses, so CallIoctl copies only its 32 bytes and the caller's
        // buffers must stay valid during the call. Passing it as input and output brings
        // bytesReturned and success back.
        LA_DRIVER_IOCTRL block = {};
        block.inBuffer = reinterpret_cast<uintptr_t>(input);
        block.outBuffer = reinterpret_cast<uintptr_t>(output);
        block.inSize = inputSize;
        block.outSize = outputSize;
        if (!CallIoctl(h, code, &block, sizeof block, &block, sizeof block, &returned) || !block.success) {
            m_u32LastError = static_cast<uint32_t>(errno);
            return false;
        }
        // The count comes from the block, not from ioctl: with a result of 32 and bytesReturned
        // 12, the caller gets 12.
        if (bytesReturned)
            *bytesReturned = block.bytesReturned;
        return true;
    }
    JTX_TRACE(4, "CDeviceIo::IoControl: calling ioctl() directly...\n");
    if (!CallIoctl(h, code, input, inputSize, output, outputSize, &returned)) {
        m_u32LastError = static_cast<uint32_t>(errno);
        return false;
    }
    if (bytesReturned)
        *bytesReturned = returned;
    return true;
}

bool CDeviceIo::CallIoctl(int64_t descriptor, uint32_t code, const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize, uint32_t* bytesReturned)
{
    // One buffer serves both directions, so it takes the larger size and the answer overwrites the
    // request. The minimum of 8 covers the trace below, which reads 8 bytes even for a 4-byte
    // word.
    std::vector<unsigned char> scratch(std::max<size_t>({inputSize, outputSize, 8}), 0);
    if (input && inputSize)
        memcpy(scratch.data(), input, inputSize);
    if (Debug.m_bOn) {
        uint64_t first = 0;
        memcpy(&first, scratch.data(), 8);
        Debug.Trace(4, "ioctl-call: dev = 0x%08x, code = 0x%08x, arg = %p, *arg = 0x%016lx\n",
                    static_cast<unsigned>(descriptor), code, static_cast<void*>(scratch.data()),
                    static_cast<unsigned long>(first));
        Debug.Trace(4, "ioctl-call: lpInBufferSize = %d\n", static_cast<int>(inputSize));
    }
    int rc = ioctl(static_cast<int>(descriptor), code, scratch.data());
    if (rc < 0) {
        // Kept across the trace call, because IoControl reads errno after this returns.
        int err = errno;
        JTX_TRACE(4, "ioctl-call failed: ERROR, errno = %d (0x%08x)\n", err, static_cast<unsigned>(err));
        errno = err;
        return false;
    }
    JTX_TRACE(4, "ioctl-call: bytes returned = %d\n", rc);
    // Copies the full output size whatever the driver delivered. If it wrote 2 of 4 bytes, the
    // other 2 are request bytes or zeros, so callers have to check bytesReturned.
    if (output && outputSize)
        memcpy(output, scratch.data(), outputSize);
    if (bytesReturned)
        *bytesReturned = static_cast<uint32_t>(rc);
    return true;
}

// A negative handle counts as closed, since OnThreadExit passes -1 when the thread's key is empty.
bool CDeviceIo::termHandling(int64_t handle)
{
    if (handle < 0)
        return true;
    JTX_TRACE(5, "\nCDeviceIo::termHandling: Device closed, fd=%d", static_cast<int>(handle));
    return close(static_cast<int>(handle)) == 0;
}

void CDeviceIo::OnThreadExit(void* extensionData)
{
    CDeviceIoExtensionData* x = static_cast<CDeviceIoExtensionData*>(extensionData);
    if (!x)
        return;
    intptr_t v = reinterpret_cast<intptr_t>(pthread_getspecific(x->handleKey));
    if (x->closeCallback && x->closeCallback(static_cast<int64_t>(v) - 1)) {
        pthread_mutex_lock(&x->mutex);
        if (x->threadCount)
            --x->threadCount;
        pthread_mutex_unlock(&x->mutex);
        pthread_setspecific(x->handleKey, nullptr);
        pthread_setspecific(x->registrationKey, nullptr);
    }
    pthread_mutex_lock(&x->mutex);
    bool last = x->closing && x->threadCount == 0;
    pthread_mutex_unlock(&x->mutex);
    // Deleted after the unlock, because the destructor destroys the mutex. As long as the
    // CDeviceIo exists, closing is false and the data stays.
    if (last)
        delete x;
}
