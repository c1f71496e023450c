// /dev/vahproc, answered in the calling process; present when ZQ_VAHPROC is
// set, whose value is the processor family text (the node fills the driver's
// 13-byte field with as much of it as fits, without a NUL when it is longer).
// ZQ_VAHPROC_CPUID and ZQ_VAHPROC_PLATFORMID give the ids, ZQ_VAHPROC_STATUS
// the status word of the answer, ZQ_VAHPROC_VERSION the driver version
// (default 112); ZQ_VAHPROC_FAIL "version" or "ioctl" makes that request fail.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/eventfd.h>

#include "../../services/kybproc/vahproc_ioctl.h"
#include "CDeviceNode.h"
#include "COwnMemory.h"

namespace {

uint32_t Number(const char* pszName, uint32_t ulDefault)
{
    const char* psz = getenv(pszName);
    return psz != nullptr ? static_cast<uint32_t>(strtoul(psz, nullptr, 0)) : ulDefault;
}

bool FailIs(const char* pszWhat)
{
    const char* psz = getenv("ZQ_VAHPROC_FAIL");
    return psz != nullptr && strcmp(psz, pszWhat) == 0;
}

int Fail(int nErr)
{
    errno = nErr;
    return -1;
}

class CVahprocNode : public CDeviceNode {
public:
    const char* Path() const override { return VAHPROC_NODE; }
    int Open(int) override
    {
        if (getenv("ZQ_VAHPROC") == nullptr)
            return PASS_THROUGH;
        return eventfd(0, EFD_CLOEXEC);
    }
    int Ioctl(int, unsigned long ulRequest, void* pArg) override
    {
        devsim::COwnMemory mem;
        const uint64_t ullArg = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pArg));
        if (ulRequest == IOCTL_DRV_GETVERSION) {
            if (FailIs("version"))
                return Fail(EIO);
            const uint32_t ulVersion = Number("ZQ_VAHPROC_VERSION", 112);
            return mem.Write(ullArg + offsetof(DRV_GET_VERSION, dwVersion), &ulVersion, sizeof(ulVersion))
                       ? 0
                       : Fail(EFAULT);
        }
        if (ulRequest != IOCTL_DRV_PROC_INFO_GET)
            return Fail(ENOTTY);
        DRV_PROC_INFO_GET block;
        if (!mem.Read(ullArg, &block, sizeof(block)))
            return Fail(EFAULT);
        if (FailIs("ioctl"))
            return Fail(EIO);
        const char* pszFamily = getenv("ZQ_VAHPROC");
        memset(block.szFamily, 0, sizeof(block.szFamily));
        memcpy(block.szFamily, pszFamily, strnlen(pszFamily, sizeof(block.szFamily)));
        block.usStatus = static_cast<uint16_t>(Number("ZQ_VAHPROC_STATUS", 0));
        block.ulCpuId = Number("ZQ_VAHPROC_CPUID", 0);
        block.ulPlatformId = Number("ZQ_VAHPROC_PLATFORMID", 0);
        return mem.Write(ullArg, &block, sizeof(block)) ? 0 : Fail(EFAULT);
    }
};

}  // namespace

CDeviceNode& VahprocNode()
{
    static CVahprocNode s_node;
    return s_node;
}
