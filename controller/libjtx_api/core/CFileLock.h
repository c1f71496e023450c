// Application lock file: the lock path with ".lock" appended, held open under
// an exclusive flock while the owner runs; it holds "owner#pid" so that a
// refused process can say who holds the interface.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

class CFileLock {
public:
    // Open flags (one u32).
    enum : uint32_t {
        kAccessMask = 0x3,
        kWriteOnly = 0x1,
        kReadWrite = 0x2,
        kCreate = 0x1000,
        kNoTruncate = 0x2000,
        kSync = 0x20000,
        kShareMask = 0x70,
        kShareShared = 0x20,
        kShareNone = 0x40,
    };
    static constexpr uint32_t kInspect = kShareNone;         // read-only, no flock
    static constexpr uint32_t kTake = kCreate | kReadWrite;  // create, truncate, exclusive flock
    static constexpr size_t kMaxName = 259;

    CFileLock() = default;
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool Lock(const char* lockPath, const char* ownerName, uint32_t timeoutMs);
    bool Unlock();
    bool Open(const char* path, uint32_t flags);
    void Close();

    const std::string& OwnerText() const { return m_OwnerText; }
    uint32_t LastError() const { return m_u32LastError; }
    const char* FileName() const { return m_szFileName; }
    bool IsLocked() const { return m_bLocked; }

private:
    bool CheckOwnFile();
    void ReadOwnerText();

    int32_t m_iFd = -1;
    bool m_bOpen = false;
    bool m_bLocked = false;
    bool m_bDestroyed = false;
    char m_szFileName[kMaxName + 1] = {0};
    uint32_t m_u32LastError = 0;
    std::string m_OwnerText;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
};
