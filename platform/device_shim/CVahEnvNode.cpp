/*
 * Answers a device node inside the calling process from environment variables, read again at each
 * call, so a change also affects descriptors already open. The version request is settled here,
 * and other codes go to the derived class's Request.
 */
#include "CVahEnvNode.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>

#include "../../services/vah_inter/vah_ioctl.h"

int CVahEnvNode::Open(int)
{
    if (Value() == nullptr)
        return PASS_THROUGH;
    // The eventfd just supplies a real descriptor number for the shim to track.
    return eventfd(0, EFD_CLOEXEC);
}

int CVahEnvNode::Ioctl(int, unsigned long ulRequest, void* pArg)
{
    devsim::COwnMemory mem;
    const uint64_t ullArg = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pArg));
    if (ulRequest != IOCTL_DRV_GETVERSION)
        return Request(mem, ulRequest, ullArg);
    if (FailIs("version"))
        return Fail(EIO);
    const uint32_t ulVersion = Number(m_sVersionVariable.c_str(), m_ulDefaultVersion);
    return mem.Write(ullArg + offsetof(DRV_GET_VERSION, dwVersion), &ulVersion, sizeof(ulVersion)) ? 0 : Fail(EFAULT);
}

bool CVahEnvNode::FailIs(const char* pszWhat) const
{
    const char* psz = getenv(m_sFailVariable.c_str());
    return psz != nullptr && strcmp(psz, pszWhat) == 0;
}

uint32_t CVahEnvNode::Number(const char* pszName, uint32_t ulDefault)
{
    const char* psz = getenv(pszName);
    // Base 0 takes 0x67 and 103 alike; text without a number gives 0, not the default.
    return psz != nullptr ? static_cast<uint32_t>(strtoul(psz, nullptr, 0)) : ulDefault;
}

int CVahEnvNode::Fail(int nErr)
{
    errno = nErr;
    return -1;
}
