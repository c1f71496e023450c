#include "CDeviceBios.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "CDebug.h"

namespace {

const char kMemDevice[] = "/dev/mem";

}  // namespace

void CDeviceBiosBase::Connect()
{
    JTX_TRACE(4, "\nCDeviceBiosBase     :   connect to BIOS device...");
    m_bConnected = true;
}

void CDeviceBiosBase::Disconnect()
{
    JTX_TRACE(4, "\nCDeviceBiosBase     :   disconnect from BIOS device");
    m_bConnected = false;
}

CDeviceBios::~CDeviceBios()
{
    JTX_TRACE(5, "\nCDeviceBios         : ~CDeviceBios()");
    Disconnect();
    Unmap();
}

void CDeviceBios::CloseMemory()
{
    if (m_iMemFd >= 0)
        close(m_iMemFd);
    m_iMemFd = -1;
}

void* CDeviceBios::Map(uint32_t physicalHigh, uint32_t physicalLow, uint64_t length, bool readWrite)
{
    JTX_TRACE(4, "\nCDeviceBios (Map) : Mapping physical memory 0x%0X%08X len 0x%05llX to the user process",
              physicalHigh, physicalLow, static_cast<unsigned long long>(length));
    JTX_TRACE(4, "\nCDeviceBios (Map) :   access mode = %s", readWrite ? "read-write" : "read-only");
    if (!m_bConnected) {
        JTX_TRACE(1, "\n\nCDeviceBios (Map) : ## ERROR: DeviceBios is not connected - fix this!!\n");
        return nullptr;
    }
    // The full 64-bit address is mapped: a BAR above 4 GiB must not land on
    // its low dword.
    uint64_t physical = (static_cast<uint64_t>(physicalHigh) << 32) | physicalLow;
    if (physical == 0 || length == 0) {
        JTX_TRACE(1, "\nCDeviceBios (Map)   : ## ERROR: Physical address or size is 0 for physical memory mapping - "
                     "fix this!!\n");
        if (m_pMapped)
            Unmap();
        m_u64MappedBase = 0;
        m_u64MappedLength = 0;
        CloseMemory();
        return nullptr;
    }
    if (m_pMapped) {
        JTX_TRACE(2, "\nCDeviceBios (Map)   : ## WARNING! Mapped physical memory already existing - will be unmapped "
                     "before new mapping performed!");
        Unmap();
    }
    JTX_TRACE(4, "\nCDeviceBios (Map) : open memory device %s...", kMemDevice);
    m_iMemFd = open(kMemDevice, (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (m_iMemFd < 0) {
        JTX_TRACE(1, "\n\n## ERROR: Opening of /dev/mem failed (errno=%d)!", errno);
        m_u64MappedBase = 0;
        m_u64MappedLength = 0;
        return nullptr;
    }
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t offset = physical % page;
    uint64_t total = length + offset;
    if (total < length || total > SIZE_MAX || physical - offset > static_cast<uint64_t>(INT64_MAX)) {
        CloseMemory();
        return nullptr;
    }
    m_u64MappedBase = physical - offset;
    m_u64MappedLength = total;
    void* p = mmap(nullptr, static_cast<size_t>(total), PROT_READ | (readWrite ? PROT_WRITE : 0), MAP_SHARED, m_iMemFd,
                   static_cast<off_t>(m_u64MappedBase));
    if (p == MAP_FAILED) {
        m_u64MappedBase = 0;
        m_u64MappedLength = 0;
        CloseMemory();
        return nullptr;
    }
    m_pMapped = p;
    void* result = static_cast<uint8_t*>(p) + offset;
    JTX_TRACE(4, "CDeviceBios (Map) : return mapped address = 0x%p\n", result);
    return result;
}

bool CDeviceBios::Unmap()
{
    if (m_pMapped) {
        munmap(m_pMapped, static_cast<size_t>(m_u64MappedLength));
        JTX_TRACE(3, "CDeviceBios (Unmap) : unmapped 0x%llx bytes at 0x%llx from 0x%p on %d...\n",
                  static_cast<unsigned long long>(m_u64MappedLength), static_cast<unsigned long long>(m_u64MappedBase),
                  m_pMapped, m_iMemFd);
    }
    CloseMemory();
    m_u64MappedBase = 0;
    m_u64MappedLength = 0;
    m_pMapped = nullptr;
    return true;
}
