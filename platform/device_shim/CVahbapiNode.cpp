// /dev/vahbapi, answered in the calling process by the vahbapi core over a
// simulated machine whose F0000 segment carries a BIOS-API header; present
// when ZQ_VAHBAPI is set. With ZQ_VAHBAPI=sim the simulated BIOS-API firmware
// of CBiosApiSim.h answers behind the 64-bit entry; with any other value that
// firmware answers every call with general status 3 (service not supported).
// The caller's memory is copied through the shim's own memory exchange.
// ZQ_VAHBAPI_DRVSTATUS makes the driver refuse every call with that status;
// ZQ_VAHBAPI_MEMORY makes its block allocations above that size fail.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

#include "CBiosApiSim.h"
#include "CDeviceNode.h"
#include "COwnMemory.h"
#include "FakeKernel.h"
extern "C" {
#include "vahdev.h"
}

namespace {

const uint32_t HEADER_OFFSET = 0x100;
const uint16_t ENTRY_OFFSET = 0x1000;
const uint8_t HEADER_VERSION = 2;
const uint32_t CTRL_STATUS = 10;  // ucStatus of the control-out block
const uint8_t STATUS_NOT_SUPPORTED = 3;

class CMachine : public drvtest::FakeKernel {
public:
    CMachine()
    {
        BIOS_API_HEADER h;
        std::memset(&h, 0, sizeof(h));
        h.ulSignature = BIOS_API_SIGNATURE;
        h.ucLength = sizeof(h);
        h.ucVersion = HEADER_VERSION;
        h.usApi64Ofs = ENTRY_OFFSET;
        uint8_t* p = LowMem() + BIOS_SEG_PHYS + HEADER_OFFSET;
        std::memcpy(p, &h, sizeof(h));
        p[5] = static_cast<uint8_t>(-BiosApiChkSum(p, sizeof(h)));
        // The caller's own memory, read and written as a driver would: a bad
        // address is a fault, not a crash.
        userRead = [](uint64_t a, void* d, uint32_t n) { return devsim::COwnMemory().Read(a, d, n); };
        userWrite = [](uint64_t a, const void* s, uint32_t n) { return devsim::COwnMemory().Write(a, s, n); };
        onFwCall = [this](void*, uint64_t ullCtrl, uint64_t ullOut, uint64_t ullIn) {
            const char* psz = getenv("ZQ_VAHBAPI");
            if (psz != nullptr && strcmp(psz, "sim") == 0)
                m_sim.Call(*this, ullCtrl, ullOut, ullIn);
            else if (uint8_t* ctrl = Phys(ullCtrl, BAPI_MIN_CTRL_SIZE))
                ctrl[CTRL_STATUS] = STATUS_NOT_SUPPORTED;
        };
        vahbapi_init_state(&m_bapi, Ops());
    }

    VAH_BAPI m_bapi;
    CBiosApiSim m_sim;
};

class CVahbapiNode : public CDeviceNode {
public:
    const char* Path() const override { return "/dev/vahbapi"; }
    int Open(int) override
    {
        if (getenv("ZQ_VAHBAPI") == nullptr)
            return PASS_THROUGH;
        std::lock_guard<std::mutex> lock(m_lock);
        Machine().SetEgid(static_cast<uint32_t>(getegid()));
        int rc = DrvOpen(&Machine().m_bapi);
        if (rc != 0) {
            errno = -rc;
            return -1;
        }
        return eventfd(0, EFD_CLOEXEC);
    }
    int Ioctl(int, unsigned long ulRequest, void* pArg) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Machine().SetEgid(static_cast<uint32_t>(getegid()));
        const char* pszMemory = getenv("ZQ_VAHBAPI_MEMORY");
        Machine().FailContigAbove(pszMemory != nullptr ? static_cast<uint32_t>(strtoul(pszMemory, nullptr, 0)) : 0);
        const char* pszStatus = getenv("ZQ_VAHBAPI_DRVSTATUS");
        if (pszStatus != nullptr && ulRequest == BIOS_API_IOC_CALL) {
            const uint16_t usStatus = static_cast<uint16_t>(strtoul(pszStatus, nullptr, 0));
            return devsim::COwnMemory().Write(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pArg)) +
                                                  offsetof(DRV_BAPI_CONTROL, Data.usStatus),
                                              &usStatus, sizeof(usStatus))
                       ? 0
                       : (errno = EFAULT, -1);
        }
        long rc = DrvDispatchIoctl(&Machine().m_bapi, static_cast<unsigned int>(ulRequest),
                                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pArg)));
        if (rc != 0) {
            errno = static_cast<int>(-rc);
            return -1;
        }
        return 0;
    }

private:
    static CMachine& Machine()
    {
        static CMachine* s_pMachine = new CMachine;
        return *s_pMachine;
    }
    std::mutex m_lock;
};

}  // namespace

CDeviceNode& VahbapiNode()
{
    static CVahbapiNode* s_pNode = new CVahbapiNode;
    return *s_pNode;
}
