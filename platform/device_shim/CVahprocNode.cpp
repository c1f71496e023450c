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

#include "../../services/kybproc/vahproc_ioctl.h"
#include "CVahEnvNode.h"

namespace {

class CVahprocNode : public CVahEnvNode {
public:
    CVahprocNode() : CVahEnvNode(VAHPROC_NODE, "ZQ_VAHPROC", 112) {}

protected:
    int Request(devsim::COwnMemory& mem, unsigned long ulRequest, uint64_t ullArg) override
    {
        if (ulRequest != IOCTL_DRV_PROC_INFO_GET)
            return Fail(ENOTTY);
        DRV_PROC_INFO_GET block;
        if (!mem.Read(ullArg, &block, sizeof(block)))
            return Fail(EFAULT);
        if (FailIs("ioctl"))
            return Fail(EIO);
        const char* pszFamily = Value();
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
    static CVahprocNode* s_pNode = new CVahprocNode;
    return *s_pNode;
}
