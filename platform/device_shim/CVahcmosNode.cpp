// /dev/vahcmos, answered in the calling process from a file-backed CMOS RAM of
// 128 bytes (the file named by ZQ_VAHCMOS, made and grown to 128 zero bytes
// when shorter; absent when unset). A range outside the 128 bytes is refused
// with status 26. ZQ_VAHCMOS_VERSION gives the driver version (default 103);
// ZQ_VAHCMOS_FAIL "version" or "ioctl" makes that request fail.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "../../services/kybcmos/vahcmos_ioctl.h"
#include "CVahEnvNode.h"

namespace {

const uint32_t CMOS_SIZE = 128;
const uint16_t STATUS_BAD_PARAMETER = 26;
const uint16_t STATUS_NOT_READY = 2;

// The backing file, opened as a file (never through the shim's own open).
int CmosFileOpen()
{
    const char* pszPath = getenv("ZQ_VAHCMOS");
    if (pszPath == nullptr)
        return -1;
    const int fd =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, pszPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd >= 0 && lseek(fd, 0, SEEK_END) < static_cast<off_t>(CMOS_SIZE) && ftruncate(fd, CMOS_SIZE) != 0) {
        syscall(SYS_close, fd);
        return -1;
    }
    return fd;
}

class CVahcmosNode : public CVahEnvNode {
public:
    CVahcmosNode() : CVahEnvNode(VAHCMOS_NODE, "ZQ_VAHCMOS", 103) {}

protected:
    int Request(devsim::COwnMemory& mem, unsigned long ulRequest, uint64_t ullArg) override
    {
        if (ulRequest != IOCTL_DRV_CMOS_READ && ulRequest != IOCTL_DRV_CMOS_WRITE)
            return Fail(ENOTTY);
        DRV_CMOS_IO block;
        if (!mem.Read(ullArg, &block, sizeof(block)))
            return Fail(EFAULT);
        if (FailIs("ioctl"))
            return Fail(EIO);
        uint16_t usStatus = 0;
        const uint64_t ullEnd = static_cast<uint64_t>(block.ulIndex) + block.ulCount;
        if (ullEnd > CMOS_SIZE) {
            usStatus = STATUS_BAD_PARAMETER;
        } else if (block.ulCount != 0) {
            std::vector<uint8_t> v(block.ulCount);
            const int fd = CmosFileOpen();
            if (fd < 0)
                return Fail(EIO);
            bool fOk = true;
            if (ulRequest == IOCTL_DRV_CMOS_READ) {
                fOk = pread(fd, v.data(), v.size(), block.ulIndex) == static_cast<ssize_t>(v.size());
                if (!fOk)
                    usStatus = STATUS_NOT_READY;
                else if (!mem.Write(block.ullBuffer, v.data(), v.size()))
                    fOk = false;
            } else if (!mem.Read(block.ullBuffer, v.data(), v.size())) {
                fOk = false;
            } else if (pwrite(fd, v.data(), v.size(), block.ulIndex) != static_cast<ssize_t>(v.size())) {
                usStatus = STATUS_NOT_READY;
            }
            syscall(SYS_close, fd);
            if (!fOk && usStatus == 0)
                return Fail(EFAULT);
        }
        return mem.Write(ullArg + offsetof(DRV_CMOS_IO, usStatus), &usStatus, sizeof(usStatus)) ? 0 : Fail(EFAULT);
    }
};

}  // namespace

CDeviceNode& VahcmosNode()
{
    static CVahcmosNode* s_pNode = new CVahcmosNode;
    return *s_pNode;
}
