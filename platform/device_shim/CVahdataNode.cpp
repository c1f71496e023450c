// /dev/vahdata, answered in the calling process from a fixture of the firmware
// segment E0000-FFFFF (131072 bytes, file named by ZQ_VAHDATA; absent when
// unset). ZQ_VAHDATA_VERSION gives the driver version (default 105);
// ZQ_VAHDATA_FAIL makes the data read fail: "ioctl" (EIO) or "status" (driver
// status 2); "version" makes the version request fail.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "../../services/vahdata_inter/vahdata_ioctl.h"
#include "CVahEnvNode.h"

namespace {

const uint16_t STATUS_NOT_READY = 2;

// The fixture's bytes, read as a file (never through the shim's own open).
bool SegmentRead(uint32_t ulOffset, std::vector<uint8_t>& v)
{
    const char* pszPath = getenv("ZQ_VAHDATA");
    if (pszPath == nullptr)
        return false;
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, pszPath, O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return false;
    const ssize_t n = pread(fd, v.data(), v.size(), ulOffset);
    syscall(SYS_close, fd);
    return n == static_cast<ssize_t>(v.size());
}

class CVahdataNode : public CVahEnvNode {
public:
    CVahdataNode() : CVahEnvNode(VAHDATA_NODE, "ZQ_VAHDATA", 105) {}

protected:
    int Request(devsim::COwnMemory& mem, unsigned long ulRequest, uint64_t ullArg) override
    {
        if (ulRequest != IOCTL_DRV_BIOS_DATA_READ)
            return Fail(ENOTTY);
        DRV_BIOS_DATA_READ block;
        if (!mem.Read(ullArg, &block, sizeof(block)))
            return Fail(EFAULT);
        if (FailIs("ioctl"))
            return Fail(EIO);
        const uint64_t ullEnd = static_cast<uint64_t>(block.ulPhysAddress) + block.ulCount;
        if (block.ulPhysAddress < VAHDATA_SEGMENT_BASE || ullEnd > VAHDATA_SEGMENT_BASE + VAHDATA_SEGMENT_SIZE)
            return Fail(EINVAL);
        std::vector<uint8_t> v(block.ulCount);
        uint16_t usStatus = 0;
        if (FailIs("status") || !SegmentRead(block.ulPhysAddress - VAHDATA_SEGMENT_BASE, v))
            usStatus = STATUS_NOT_READY;
        else if (!mem.Write(block.ullBuffer, v.data(), v.size()))
            return Fail(EFAULT);
        return mem.Write(ullArg + offsetof(DRV_BIOS_DATA_READ, usStatus), &usStatus, sizeof(usStatus)) ? 0
                                                                                                       : Fail(EFAULT);
    }

};

// "/proc/smbios/raw/<type>.<instance>", read-only, from the folder named by
// ZQ_SMBIOS_RAW (absent when unset). Names with '/' or a leading '.' are not there.
class CSmBiosRawNode : public CDeviceNode {
public:
    const char* Path() const override { return "/proc/smbios/raw/"; }
    int Open(int) override { return PASS_THROUGH; }
    int OpenPath(const char* pszPath, int nFlags) override
    {
        const char* pszDir = getenv("ZQ_SMBIOS_RAW");
        if (pszDir == nullptr)
            return PASS_THROUGH;
        const char* pszName = pszPath + strlen(Path());
        if (*pszName == 0 || *pszName == '.' || strchr(pszName, '/') != nullptr) {
            errno = ENOENT;
            return -1;
        }
        if ((nFlags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        const std::string sFile = std::string(pszDir) + "/" + pszName;
        return static_cast<int>(syscall(SYS_openat, AT_FDCWD, sFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    int Ioctl(int, unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }
};

}  // namespace

CDeviceNode& VahdataNode()
{
    static CVahdataNode* s_pNode = new CVahdataNode;
    return *s_pNode;
}

CDeviceNode& SmBiosRawNode()
{
    static CSmBiosRawNode* s_pNode = new CSmBiosRawNode;
    return *s_pNode;
}
