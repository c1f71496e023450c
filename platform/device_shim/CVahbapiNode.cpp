// /dev/vahbapi, answered in the calling process by the vahbapi core over a
// simulated machine whose F0000 segment carries a BIOS-API header; present
// when ZQ_VAHBAPI is set. The firmware behind the 64-bit entry answers every
// call with general status 3 (service not supported) in the control block.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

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
        onFwCall = [this](void*, uint64_t ullCtrl, uint64_t, uint64_t) {
            if (uint8_t* ctrl = Phys(ullCtrl, BAPI_MIN_CTRL_SIZE))
                ctrl[CTRL_STATUS] = STATUS_NOT_SUPPORTED;
        };
        vahbapi_init_state(&m_bapi, Ops());
    }

    VAH_BAPI m_bapi;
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
    static CVahbapiNode s_node;
    return s_node;
}
