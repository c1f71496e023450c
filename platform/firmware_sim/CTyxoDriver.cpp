#include "CTyxoDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fwsim {

namespace {

const uint32_t IOCTL_DRV_GETVERSION = 0x4204;
const uint32_t IOCTL_DRV_TEST = 0x4208;
const uint32_t IOCTL_TYXO_EXECUTE = 0x4210;
const uint32_t IOCTL_TYXO_GET_TYXO_VERSION = 0x4211;

#pragma pack(push, 1)
struct ExecuteBlock {
    uint64_t ullRequest;
    uint64_t ullResponse;
    uint64_t ullReturnedLength;
    uint32_t ulRequestSize;
    uint32_t ulResponseSize;
};
struct ScatterEntry {
    uint64_t ullAddress;
    uint64_t ullLength;
};
#pragma pack(pop)
static_assert(sizeof(ExecuteBlock) == 32, "execute block");

uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

uint64_t Get64(const Bytes& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

void Set16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Copies between a scatter list {u64 address, u64 length}... (ended by address 0)
// in the caller's memory and a contiguous buffer; false on a fault.
bool ScatterWalk(IUserMemory& mem, uint64_t ullList, uint8_t* p, size_t nTotal, bool fToUser)
{
    size_t nDone = 0;
    for (uint64_t ullEntry = ullList; nDone < nTotal; ullEntry += sizeof(ScatterEntry)) {
        ScatterEntry e;
        if (!mem.Read(ullEntry, &e, sizeof(e)))
            return false;
        if (e.ullAddress == 0)
            break;
        if (e.ullLength == 0)
            continue;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(e.ullLength, nTotal - nDone));
        const bool fOk = fToUser ? mem.Write(e.ullAddress, p + nDone, n) : mem.Read(e.ullAddress, p + nDone, n);
        if (!fOk)
            return false;
        nDone += n;
    }
    return true;
}

}  // namespace

int CTyxoDriver::Open() { return m_firmware.Reachable() ? 0 : ENODEV; }

int CTyxoDriver::Classify(uint16_t usCategory, uint16_t usFunction)
{
    if (usCategory == 8)
        return usFunction >= 3 && usFunction <= 7 ? 4 : 6;
    if (usCategory == 3)
        return usFunction == 3 ? 0 : usFunction == 4 ? 1 : 6;
    if (usCategory == 0x8000 || usCategory == 5)
        return usFunction == 4 ? 2 : usFunction == 5 ? 3 : 6;
    if ((usCategory & 0xFEFF) == 0x8205)
        return 5;
    if (usCategory == 7)
        return 4;
    if ((usCategory & 0xFE00) == 0x8200)
        return 4;
    return 6;
}

long CTyxoDriver::Ioctl(uint64_t ullCode, uint64_t ullArg, uint32_t ulEgid, IUserMemory& mem)
{
    uint32_t ulValue = 0;
    switch (ullCode) {
    case IOCTL_DRV_GETVERSION:
        ulValue = DRIVER_VERSION;
        return mem.Write(ullArg, &ulValue, sizeof(ulValue)) ? 0 : -EFAULT;
    case IOCTL_TYXO_GET_TYXO_VERSION:
        ulValue = ENTRY_VERSION;
        return mem.Write(ullArg, &ulValue, sizeof(ulValue)) ? 0 : -EFAULT;
    case IOCTL_DRV_TEST:
        return -EFAULT;
    case IOCTL_TYXO_EXECUTE:
        if (!m_firmware.Reachable() || ulEgid != 0)
            return -EACCES;
        return Execute(ullArg, mem);
    default:
        return -EINVAL;
    }
}

long CTyxoDriver::Execute(uint64_t ullArg, IUserMemory& mem)
{
    ExecuteBlock block;
    if (!mem.Read(ullArg, &block, sizeof(block)))
        return -EFAULT;
    if (block.ulRequestSize < MIN_LENGTH || block.ulResponseSize < MIN_LENGTH)
        return -EINVAL;

    TyxoCall call;
    call.ulUserResponseSize = block.ulResponseSize;
    call.userRequest.resize(block.ulRequestSize);
    if (!mem.Read(block.ullRequest, call.userRequest.data(), call.userRequest.size()))
        return -EFAULT;
    const Bytes& user = call.userRequest;
    const uint32_t ulReq = block.ulRequestSize;
    const uint32_t ulResp = block.ulResponseSize;
    call.nClass = Classify(Get16(user, 0), Get16(user, 2));
    if ((call.nClass == 0 || call.nClass == 1) && !m_fFirmwareOnly)
        return -EINVAL;
    if ((call.nClass == 4 || call.nClass == 5) && (ulReq < UEFI_LENGTH || ulResp < UEFI_LENGTH))
        return -EINVAL;

    // What the firmware sees of the request, and how much response it may fill.
    uint64_t ullRequestedResponse = 0;
    switch (call.nClass) {
    case 4:
        call.request.assign(user.begin(), user.begin() + UEFI_LENGTH);
        if (ulReq > UEFI_LENGTH && Get64(user, 38) != 0)
            call.request.insert(call.request.end(), user.begin() + UEFI_LENGTH, user.end());
        call.response.assign(std::max<uint32_t>(ulResp, UEFI_LENGTH), 0);
        break;
    case 5: {
        call.request.assign(user.begin(), user.begin() + UEFI_LENGTH);
        const uint32_t ulData = static_cast<uint32_t>(Get64(user, 38));
        if (ulData != 0) {
            call.request.resize(UEFI_LENGTH + static_cast<size_t>(ulData));
            if (ulReq < UEFI_LENGTH + sizeof(ScatterEntry) ||
                !ScatterWalk(mem, block.ullRequest + UEFI_LENGTH, call.request.data() + UEFI_LENGTH, ulData, false))
                return -EFAULT;
        }
        Bytes head(UEFI_LENGTH - 32);
        if (!mem.Read(block.ullResponse + 32, head.data(), head.size()))
            return -EFAULT;
        ullRequestedResponse = static_cast<uint32_t>(Get64(Bytes(head.begin() + 6, head.end()), 0));
        call.response.assign(UEFI_LENGTH + static_cast<size_t>(ullRequestedResponse), 0);
        std::copy(head.begin(), head.end(), call.response.begin() + 32);
        break;
    }
    case 2:
        call.request.assign(user.begin(), user.begin() + std::min<uint32_t>(ulReq, 32 + DATA_SIZE - 2));
        call.response.assign(ulResp, 0);
        break;
    case 0:
    case 1:
    case 3:
        call.request = user;
        call.response.assign(MIN_LENGTH + std::min<uint32_t>(ulResp - MIN_LENGTH, DATA_SIZE), 0);
        break;
    default:
        call.request.assign(user.begin(), user.begin() + std::min<uint32_t>(ulReq, 32 + DATA_SIZE - 2));
        call.response.assign(MIN_LENGTH + std::min<uint32_t>(ulResp - MIN_LENGTH, DATA_SIZE), 0);
        break;
    }
    if (call.request.size() >= 32)
        Set16(call.request, 30, DATA_SIZE);
    if (call.response.size() >= 32 && call.nClass != 5)
        Set16(call.response, 30, DATA_SIZE);

    m_firmware.Execute(call);

    // Back to the caller, by class.
    uint32_t ulProduced = 0;
    size_t nBack = 0;
    Bytes scatterData;
    switch (call.nClass) {
    case 4:
        nBack = call.response.size();
        ulProduced = static_cast<uint32_t>(nBack);
        break;
    case 5: {
        nBack = UEFI_LENGTH;
        const uint64_t ullReturned = Get64(call.response, 38);
        ulProduced = static_cast<uint32_t>(ullReturned);
        const size_t nData = static_cast<size_t>(std::min<uint64_t>(ullRequestedResponse, static_cast<uint32_t>(ullReturned)));
        scatterData.assign(call.response.begin() + UEFI_LENGTH, call.response.begin() + UEFI_LENGTH + nData);
        break;
    }
    case 2:
        nBack = ulResp;
        ulProduced = ulResp;
        break;
    default:
        nBack = call.response.size();
        ulProduced = static_cast<uint32_t>(nBack);
        break;
    }
    Bytes back(call.response.begin(), call.response.begin() + nBack);
    if (call.nInjectedErrno != 0) {
        m_firmware.Completed(call, Bytes(), 0, call.nInjectedErrno);
        return -call.nInjectedErrno;
    }
    if (call.fProducedInjected)
        ulProduced = call.ulInjectedProduced;
    if (!mem.Write(block.ullResponse, back.data(), back.size()))
        return -EFAULT;
    if (!scatterData.empty() &&
        !ScatterWalk(mem, block.ullResponse + UEFI_LENGTH, scatterData.data(), scatterData.size(), true))
        return -EFAULT;
    if (block.ullReturnedLength != 0 && !mem.Write(block.ullReturnedLength, &ulProduced, sizeof(ulProduced)))
        return -EFAULT;
    m_firmware.Completed(call, back, ulProduced, 0);
    return 0;
}

}  // namespace fwsim
