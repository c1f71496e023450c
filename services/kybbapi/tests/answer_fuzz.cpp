// The firmware's answers as the driver hands them back: any control-out,
// data-out and driver status are judged and copied by every call routine
// without touching memory outside the blocks. The fuzzer is the device: its
// ioctl takes the answer from the input.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vahbapi_inter.h"

namespace {

const uint8_t* s_pData = nullptr;
size_t s_nData = 0;

void Take(void* p, size_t n)
{
    const size_t nPart = n < s_nData ? n : s_nData;
    memset(p, 0, n);
    memcpy(p, s_pData, nPart);
    s_pData += nPart;
    s_nData -= nPart;
}

uint8_t* Address(uint64_t ull) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ull)); }

}  // namespace

extern "C" int ioctl(int, unsigned long ulRequest, ...)
{
    va_list ap;
    va_start(ap, ulRequest);
    void* pArg = va_arg(ap, void*);
    va_end(ap);
    if (ulRequest == IOCTL_DRV_GETVERSION) {
        const uint32_t ulVersion = VAHBAPI_DRIVER_VERSION;
        memcpy(static_cast<uint8_t*>(pArg) + offsetof(DRV_GET_VERSION, Data.dwVersion), &ulVersion, 4);
        return 0;
    }
    if (ulRequest != BIOS_API_IOC_CALL || s_nData == 0)
        return -1;
    DRV_BAPI_CONTROL* pBlk = static_cast<DRV_BAPI_CONTROL*>(pArg);
    uint8_t ucDriver = 0;
    Take(&ucDriver, 1);
    // Mostly answered by the firmware; now and then refused by the driver.
    pBlk->Data.usStatus = ucDriver < 0xF0 ? 0 : static_cast<USHORT>(ucDriver & 0x1F);
    if (pBlk->Data.usStatus != 0)
        return 0;
    uint8_t aucHead[16];
    Take(aucHead, sizeof(aucHead));
    // Half of the answers keep the request's signature.
    if ((aucHead[0] & 1) == 0)
        memcpy(aucHead + 2, Address(pBlk->Requ.pucCtrlIn) + 2, 4);
    memcpy(Address(pBlk->Requ.pucCtrlOut), aucHead, sizeof(aucHead));
    if (pBlk->Requ.pucDataOut != 0 && pBlk->Requ.ulSzDataOut != 0)
        Take(Address(pBlk->Requ.pucDataOut), pBlk->Requ.ulSzDataOut);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    s_pData = data;
    s_nData = size;
    const int fd = 3;
    ULONG ul = 0, ul2 = 0;
    USHORT us = 0;
    std::vector<UCHAR> v(300);
    tagFlashInfoItem aItems[BAPI_FI_ITEMS];
    BAPI_BOOT_LIST list;
    BIOS_API_0WATT rec;
    BIOS_API_0WATT_GDI gdi;
    TXT_STATUS e = TXT_DISABLED;
    DRV_GetImageInfo(fd, &ul);
    DRV_GetNvramImageInfo(fd, &ul);
    DRV_RetrieveImage(fd, v.data(), static_cast<ULONG>(v.size()));
    DRV_FlashInfoGet(fd, 0, 0x1000, &ul, aItems);
    DRV_NvramGetTokenInfo(fd, 0x10, v.data());
    DRV_NvramReadTokenBitArray(fd, 0x10, &us);
    DRV_NvramReadTokenByteString(fd, 0x100, v.data(), 17);
    DRV_NvramWriteTokenBitArray(fd, 0x10, 1);
    DRV_GetBootOrder(fd, 1, &list);
    DRV_SetBootOrder(fd, 1, list.empty() ? BAPI_BOOT_LIST{{1, 2}} : list);
    DRV_GetNVETable(fd, v.data(), 100);
    DRV_GetOemDataInfo(fd, &ul, &ul2);
    DRV_OemDataRead(fd, v.data(), 64);
    DRV_OemDataWrite(fd, v.data(), 64, ul2 & 0xFFFF);
    DRV_GetTXTStatus(fd, e);
    DRV_Get0WattManageabilityIntervall(fd, 1, &rec);
    DRV_Set0WattManageabilityIntervall(fd, 1, &rec);
    DRV_Get0WattDeviceInformation(fd, &gdi);
    DRV_CheckFunction(fd, BAPI_SIG_NV);
    return 0;
}
