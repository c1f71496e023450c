// /dev/mem over a physical-memory fixture: ZQ_PHYSMEM names a text file of
// lines "<physical address, hex> <file>", each file's content lying at that
// address (read at each open; the address must be page-aligned). mmap of a
// range inside one of them maps that file shared, so writes land in it; any
// other range fails with EPERM as a restricted /dev/mem does. Unset: the node
// is passed on to the system.
//
// ESXi's SMBIOS device "/vmfs/devices/char/mem/smbios" (a folder that does
// not exist here) is the file named by ZQ_ESX_SMBIOS, opened read-only.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CDeviceNode.h"

namespace {

struct Range {
    uint64_t start;
    uint64_t size;
    std::string file;
};

struct Opened {
    std::vector<Range> ranges;
    bool writable;
};

bool ReadFixture(const char* pszPath, std::vector<Range>& ranges)
{
    FILE* f = fopen(pszPath, "re");
    if (f == nullptr)
        return false;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    char line[4200];
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        unsigned long long start = 0;
        char file[4097];
        if (line[0] == '#' || line[0] == '\n')
            continue;
        struct stat st;
        ok = sscanf(line, "%llx %4096s", &start, file) == 2 && start % page == 0 && stat(file, &st) == 0 &&
             S_ISREG(st.st_mode);
        if (ok)
            ranges.push_back({start, static_cast<uint64_t>(st.st_size), file});
    }
    fclose(f);
    return ok;
}

class CMemNode : public CDeviceNode {
public:
    const char* Path() const override { return "/dev/mem"; }
    int Open(int nFlags) override
    {
        const char* pszFixture = getenv("ZQ_PHYSMEM");
        if (pszFixture == nullptr)
            return PASS_THROUGH;
        Opened o;
        o.writable = (nFlags & O_ACCMODE) != O_RDONLY;
        if (!ReadFixture(pszFixture, o.ranges)) {
            errno = EIO;
            return -1;
        }
        int fd = eventfd(0, EFD_CLOEXEC);
        if (fd >= 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_opened[fd] = o;
        }
        return fd;
    }
    int Ioctl(int, unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }
    void* Mmap(void* pAddr, size_t cb, int nProt, int nFlags, int fd, uint64_t offset) override
    {
        Opened o;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_opened.find(fd);
            if (it == m_opened.end()) {
                errno = EBADF;
                return MAP_FAILED;
            }
            o = it->second;
        }
        if ((nProt & PROT_WRITE) && (nFlags & MAP_SHARED) && !o.writable) {
            errno = EACCES;
            return MAP_FAILED;
        }
        for (const Range& r : o.ranges) {
            if (offset < r.start || cb > r.size || offset - r.start > r.size - cb)
                continue;
            int file = open(r.file.c_str(), (o.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            if (file < 0)
                return MAP_FAILED;
            void* p = mmap(pAddr, cb, nProt, nFlags, file, static_cast<off_t>(offset - r.start));
            int err = errno;
            close(file);
            errno = err;
            return p;
        }
        errno = EPERM;
        return MAP_FAILED;
    }

private:
    std::mutex m_lock;
    std::map<int, Opened> m_opened;
};

class CEsxSmbiosNode : public CDeviceNode {
public:
    const char* Path() const override { return "/vmfs/devices/char/mem/smbios"; }
    int Open(int nFlags) override
    {
        const char* pszFile = getenv("ZQ_ESX_SMBIOS");
        if (pszFile == nullptr)
            return PASS_THROUGH;
        if ((nFlags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        return open(pszFile, O_RDONLY | O_CLOEXEC);
    }
    int Ioctl(int, unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }
};

}  // namespace

CDeviceNode& EsxSmbiosNode()
{
    static CEsxSmbiosNode* s_pNode = new CEsxSmbiosNode;
    return *s_pNode;
}

CDeviceNode& MemNode()
{
    static CMemNode* s_pNode = new CMemNode;
    return *s_pNode;
}
