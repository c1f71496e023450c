/*
 * Runs an ioctl through the driver core and turns the core's buffers into one flat request and
 * response for the simulated firmware. Ioctl builds a CMachine, whose hooks serve the core's reads
 * and writes of user memory and its firmware call, and whose fields keep what Ioctl needs
 * afterwards. The firmware hook fills the TyxoCall, runs the firmware and puts the answer back
 * into the core's buffers. Once the core has returned, Ioctl stores the produced length and
 * reports to Completed what reached the caller. Execute is a shorter way round the core for two
 * classes.
 */
#include "CTyxoDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FakeKernel.h"
extern "C" {
#include "vahtyxo_core.h"
}

// The driver here is the vahtyxo core itself, over a simulated machine whose
// user memory is the caller's (through ICallerMemory) and whose ACPI way hands
// the driver's buffers to the firmware in the caller's offsets.

namespace fwsim {

namespace {

// Where the core stores the produced length, so that it is seen whatever the
// caller asked for; the caller's own address is served afterwards.
const uint64_t PRODUCED_SLOT = 0xFFFFFFFFFFFF0000ull;

// The hooks capture this, so a machine must stay where it was built; a copy would still call into
// the first one. The firmware and the caller's memory are held by reference and must outlive it.
class CMachine : public drvtest::FakeKernel {
public:
    CMachine(ITyxoFirmware& firmware, devsim::ICallerMemory& mem, uint64_t ullArg, uint32_t ulEgid)
        : m_firmware(firmware), m_mem(mem), m_ullArg(ullArg)
    {
        acpiExists = m_firmware.Reachable() ? 1 : 0;
        SetEgid(ulEgid);
        userRead = [this](uint64_t a, void* p, uint32_t n) { return Read(a, p, n); };
        userWrite = [this](uint64_t a, const void* p, uint32_t n) { return Write(a, p, n); };
        onAcpiCall = [this](uint64_t c, uint64_t i, uint64_t o) { return Firmware(c, i, o); };
        // The hooks and the group id are set before this point, so the core is loaded onto a
        // machine that is already complete.
        vahtyxo_init_state(&m_tyxo, Ops());
        vahtyxo_load(&m_tyxo);
    }
    ~CMachine() { vahtyxo_unload(&m_tyxo); }

    VAH_TYXO m_tyxo;
    bool m_fBlock = false;  // the execute block was read
    TYXO_EXECUTE m_block{};
    bool m_fCalled = false;
    TyxoCall m_call;
    bool m_fProduced = false;
    uint32_t m_ulProduced = 0;

private:
    bool Read(uint64_t a, void* p, uint32_t n)
    {
        // The execute block is known by its address together with its exact size. The core gets a
        // copy with the produced-length address replaced, while m_block keeps the caller's own
        // address for Ioctl to serve later.
        if (a == m_ullArg && n == sizeof(TYXO_EXECUTE)) {
            if (!m_mem.Read(a, &m_block, sizeof(m_block)))
                return false;
            m_fBlock = true;
            TYXO_EXECUTE patched = m_block;
            patched.ullProducedLength = PRODUCED_SLOT;
            memcpy(p, &patched, sizeof(patched));
            return true;
        }
        return m_mem.Read(a, p, n);
    }
    bool Write(uint64_t a, const void* p, uint32_t n)
    {
        // The core's store of the produced length ends here and does not touch the caller's
        // memory; Ioctl writes it out after the call, possibly with an injected value.
        if (a == PRODUCED_SLOT && n == sizeof(uint32_t)) {
            memcpy(&m_ulProduced, p, n);
            m_fProduced = true;
            return true;
        }
        return m_mem.Write(a, p, n);
    }

    int Firmware(uint64_t ullCtrl, uint64_t ullIn, uint64_t ullOut)
    {
        // The three addresses are the core's control, input and output buffers. Request bytes 0 to
        // 29 sit in the control buffer from its byte 2, and byte 30 onwards starts at the input
        // buffer's byte 0.
        uint8_t* ctrl = Phys(ullCtrl, CTyxoDriver::CONTROL_SIZE);
        m_pIn = Phys(ullIn, CTyxoDriver::DATA_SIZE);
        m_pOut = Phys(ullOut, CTyxoDriver::DATA_SIZE);
        uint8_t* in = m_pIn;
        uint8_t* out = m_pOut;
        const uint32_t ulReq = m_block.ulRequestLength, ulResp = m_block.ulResponseLength;
        TyxoCall& call = m_call;
        m_fCalled = true;
        // Both words are little-endian: control bytes 0x03 0x82 give category 0x8203.
        call.nClass = Command(static_cast<uint16_t>(ctrl[2] | ctrl[3] << 8), static_cast<uint16_t>(ctrl[4] | ctrl[5] << 8));
        call.ulUserResponseSize = ulResp;
        call.userRequest.resize(ulReq);
        if (!m_mem.Read(m_block.ullRequest, call.userRequest.data(), ulReq))
            call.userRequest.clear();

        // The request as the firmware finds it, in the caller's offsets.
        call.request.assign(ctrl + 2, ctrl + 2 + 30);
        call.request.insert(call.request.end(), in, in + 2);
        size_t nRespHead = 0;
        int nOutWidth = 0;
        const uint8_t* pOutList = nullptr;
        switch (call.nClass) {
        case 2:
        case 6:
            // The first two input bytes were added above, so this copy starts at byte 2. A request
            // of 130 bytes has 100 behind its head, and 30 + 2 + 98 gives 130 again.
            call.request.insert(call.request.end(), in + 2,
                                in + 2 + std::min<uint32_t>(ulReq - 30, CTyxoDriver::DATA_SIZE) - 2);
            if (call.nClass == 2) {
                nRespHead = 12;
                nOutWidth = 4;
                pOutList = out + 12;
                call.response.assign(ulResp, 0);
            } else {
                call.response.assign(30 + std::min<uint32_t>(ulResp - 30, CTyxoDriver::DATA_SIZE), 0);
            }
            break;
        case 3: {
            call.request.insert(call.request.end(), in + 2, in + 20);
            // The firmware sees the data itself in place of the descriptor list. It starts at
            // request byte 30 + 20 = 50, right behind the fixed fields.
            Bytes data = drvtest::GatherExtents(*this, drvtest::ReadDescriptorList(in + 20, 4, 4096 - 20));
            call.request.insert(call.request.end(), data.begin(), data.end());
            call.response.assign(30 + std::min<uint32_t>(ulResp - 30, CTyxoDriver::DATA_SIZE), 0);
            break;
        }
        default: {  // 4 and 5
            // The fixed fields end at input byte 16, so the gathered data starts at request byte
            // 30 + 16 = 46, the same as UEFI_LENGTH.
            call.request.insert(call.request.end(), in + 2, in + 16);
            Bytes data = drvtest::GatherExtents(*this, drvtest::ReadDescriptorList(in + 16, 8, 4096 - 16));
            call.request.insert(call.request.end(), data.begin(), data.end());
            nRespHead = 16;
            nOutWidth = 8;
            pOutList = out + 16;
            size_t nData = 0;
            // The room for response data is the sum of the output extents, not the caller's
            // response length.
            for (const drvtest::Extent& e : drvtest::ReadDescriptorList(out + 16, 8, 4096 - 16))
                nData += e.len;
            call.response.assign(CTyxoDriver::UEFI_LENGTH + nData, 0);
            break;
        }
        }
        // Where the output holds a descriptor list, only the fixed head before it is prefilled;
        // the data behind stays zero. Otherwise everything after the first 30 bytes is copied.
        const size_t nPrefill = nRespHead ? nRespHead : call.response.size() - 30;
        std::copy(out, out + nPrefill, call.response.begin() + 30);

        m_firmware.Execute(call);
        // The core only needs to see a failure here; Ioctl replaces this code with the injected
        // errno.
        if (call.nInjectedErrno != 0)
            return -EIO;

        // The firmware's answer in the driver's buffers.
        std::copy(call.response.begin(), call.response.begin() + 30, ctrl + 2);
        // The size was worked out before Execute, so the firmware must not shrink the response
        // below 30 + nPrefill bytes. The copy stops where a descriptor list begins, which keeps
        // the list intact for the scatter below.
        std::copy(call.response.begin() + 30, call.response.begin() + 30 + nPrefill, out);
        if (pOutList) {
            const size_t nData = call.response.size() - 30 - nRespHead;
            drvtest::ScatterExtents(*this, drvtest::ReadDescriptorList(pOutList, nOutWidth, 4096 - nRespHead),
                                    call.response.data() + 30 + nRespHead, nData);
        }
        return 0;
    }

    ITyxoFirmware& m_firmware;
    devsim::ICallerMemory& m_mem;
    uint64_t m_ullArg;
    uint8_t* m_pIn = nullptr;
    uint8_t* m_pOut = nullptr;
};

}  // namespace

int CTyxoDriver::Open()
{
    // Opening needs no user memory, so every access is refused. The sign is turned because the
    // core returns a negative errno and callers of Open expect a positive one.
    struct CNoMemory : devsim::ICallerMemory {
        bool Read(uint64_t, void*, size_t) override { return false; }
        bool Write(uint64_t, const void*, size_t) override { return false; }
    } none;
    CMachine machine(m_firmware, none, 0, 0);
    return -DrvOpen(&machine.m_tyxo);
}

int CTyxoDriver::Classify(uint16_t usCategory, uint16_t usFunction) { return Command(usCategory, usFunction); }

long CTyxoDriver::Ioctl(uint64_t ullCode, uint64_t ullArg, uint32_t ulEgid, devsim::ICallerMemory& mem)
{
    // The short way needs the switch, group id 0 and a reachable firmware. If a read fails or the
    // class is another one, the request goes on to the core, which gives its own answer.
    if (ullCode == IOCTL_TYXO_EXECUTE && m_fFirmwareOnly && ulEgid == 0 && m_firmware.Reachable()) {
        TYXO_EXECUTE block;
        uint8_t head[4];
        if (mem.Read(ullArg, &block, sizeof(block)) && block.ulRequestLength >= 4 && mem.Read(block.ullRequest, head, 4)) {
            const int nClass = Command(static_cast<uint16_t>(head[0] | head[1] << 8), static_cast<uint16_t>(head[2] | head[3] << 8));
            if (nClass == 0 || nClass == 1)
                return Execute(ullArg, mem);
        }
    }
    CMachine machine(m_firmware, mem, ullArg, ulEgid);
    long rc = DrvDispatchIoctl(&machine.m_tyxo, static_cast<unsigned int>(ullCode), ullArg);
    // If the firmware was not called, the core's result stands and Completed is not told.
    if (ullCode != IOCTL_TYXO_EXECUTE || !machine.m_fCalled)
        return rc;
    TyxoCall& call = machine.m_call;
    // This comes before the test of rc, since the hook's -EIO would otherwise hide the injected
    // errno.
    if (call.nInjectedErrno != 0) {
        m_firmware.Completed(call, Bytes(), 0, call.nInjectedErrno);
        return -call.nInjectedErrno;
    }
    if (rc != 0)
        return rc;
    uint32_t ulProduced = call.fProducedInjected ? call.ulInjectedProduced : machine.m_ulProduced;
    const TYXO_EXECUTE& block = machine.m_block;
    // An address of zero means the caller does not want the length. A failed store ends the ioctl
    // before Completed is called.
    if (block.ullProducedLength != 0 && !mem.Write(block.ullProducedLength, &ulProduced, sizeof(ulProduced)))
        return -EFAULT;
    // For class 5 only the 46-byte head is reported, for classes 2 and 4 the caller's full
    // response length. Otherwise it is the size built for the firmware: a class 6 length of 5000
    // gives 30 + 4096 = 4126.
    size_t nBack = call.response.size();
    if (call.nClass == 5)
        nBack = UEFI_LENGTH;
    else if (call.nClass == 2 || call.nClass == 4)
        nBack = block.ulResponseLength;
    Bytes back(nBack);
    // The bytes are read back from the caller's memory, so Completed sees what really arrived
    // there; a failed read is reported as an empty response.
    if (!mem.Read(block.ullResponse, back.data(), back.size()))
        back.clear();
    m_firmware.Completed(call, back, ulProduced, 0);
    return 0;
}

// Categories 3/3 and 3/4 for layout tests: the request goes to the firmware as
// the caller wrote it, the response comes back as for class 6.
long CTyxoDriver::Execute(uint64_t ullArg, devsim::ICallerMemory& mem)
{
    TYXO_EXECUTE block;
    if (!mem.Read(ullArg, &block, sizeof(block)))
        return -EFAULT;
    if (block.ulRequestLength < MIN_LENGTH || block.ulResponseLength < MIN_LENGTH)
        return -EINVAL;
    TyxoCall call;
    call.ulUserResponseSize = block.ulResponseLength;
    call.userRequest.resize(block.ulRequestLength);
    if (!mem.Read(block.ullRequest, call.userRequest.data(), call.userRequest.size()))
        return -EFAULT;
    call.nClass = Command(static_cast<uint16_t>(call.userRequest[0] | call.userRequest[1] << 8),
                          static_cast<uint16_t>(call.userRequest[2] | call.userRequest[3] << 8));
    call.request = call.userRequest;
    call.request[30] = static_cast<uint8_t>(DATA_SIZE);
    call.request[31] = static_cast<uint8_t>(DATA_SIZE >> 8);
    call.response.assign(MIN_LENGTH + std::min<uint32_t>(block.ulResponseLength - MIN_LENGTH, DATA_SIZE), 0);
    call.response[30] = static_cast<uint8_t>(DATA_SIZE);
    call.response[31] = static_cast<uint8_t>(DATA_SIZE >> 8);
    m_firmware.Execute(call);
    if (call.nInjectedErrno != 0) {
        m_firmware.Completed(call, Bytes(), 0, call.nInjectedErrno);
        return -call.nInjectedErrno;
    }
    // No core runs on this way, so the produced length is simply the size of the response buffer.
    uint32_t ulProduced = call.fProducedInjected ? call.ulInjectedProduced : static_cast<uint32_t>(call.response.size());
    if (!mem.Write(block.ullResponse, call.response.data(), call.response.size()))
        return -EFAULT;
    if (block.ullProducedLength != 0 && !mem.Write(block.ullProducedLength, &ulProduced, sizeof(ulProduced)))
        return -EFAULT;
    // The response was just written to the caller from this same buffer, so it is passed on
    // without being read back.
    m_firmware.Completed(call, call.response, ulProduced, 0);
    return 0;
}

}  // namespace fwsim
