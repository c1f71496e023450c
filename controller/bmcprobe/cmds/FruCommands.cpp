// FRU inventory of a locator, logical FRU transfers and serial EEPROMs behind the I2C master.
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"

namespace {
const unsigned short kCmdGetFruAreaInfo = 0x10;
const unsigned short kCmdReadFruData = 0x11;
const unsigned short kCmdWriteFruData = 0x12;
const unsigned short kCmdMasterWriteRead = 0x52;
const unsigned kReadChunk = 16;
const unsigned kWriteChunk = 8;

void PauseMillis(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Sizes of the serial EEPROM device types 08h-0Fh; 0 for other types.
unsigned EepromSize(unsigned short type)
{
    static const unsigned s_sizes[] = {128, 256, 512, 1024, 2048, 2048, 4096, 8192};
    return type >= 0x08 && type <= 0x0F ? s_sizes[type - 0x08] : 0;
}
} // namespace

unsigned short CIPMI_COMM::GetFRUInventoryAreaInfo(unsigned short targetAddress, unsigned short lun,
                                                   unsigned short fruDeviceId, unsigned short* size,
                                                   unsigned short* wordAccess)
{
    dprintf("GetFRUInventoryAreaInfo(FRUDeviceID=0x%02X)\n", fruDeviceId);
    unsigned char abData[3] = {static_cast<unsigned char>(fruDeviceId)};
    unsigned short wLength = 3;
    unsigned short ret = ExecuteCommand(targetAddress, static_cast<unsigned short>(IPMI_NETFN_STORAGE | (lun & 3)),
                                        kCmdGetFruAreaInfo, 1, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 3)
        return IPMI_RET_SHORT;
    *size = static_cast<unsigned short>(abData[0] | abData[1] << 8);
    *wordAccess = IsSysId(4, 5, 0) ? 0 : (abData[2] & 1);
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::ReadFRUData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                       unsigned short offset, unsigned short wordAccess, unsigned short length,
                                       unsigned char* data)
{
    const unsigned end = offset + length;
    for (unsigned at = offset; at < end;) {
        dprintf("ReadFRUData(FRUDeviceID=0x%02X, Offset=%u)\n", fruDeviceId, at);
        const unsigned chunk = end - at < kReadChunk ? end - at : kReadChunk;
        const unsigned sent = wordAccess ? at / 2 : at;
        unsigned char abData[1 + kReadChunk] = {static_cast<unsigned char>(fruDeviceId),
                                                static_cast<unsigned char>(sent), static_cast<unsigned char>(sent >> 8),
                                                static_cast<unsigned char>(chunk)};
        unsigned short wLength = static_cast<unsigned short>(chunk + 1);
        unsigned short ret = ExecuteCommand(targetAddress, static_cast<unsigned short>(IPMI_NETFN_STORAGE | (lun & 3)),
                                            kCmdReadFruData, 4, &wLength, abData);
        if (ret != IPMI_RET_OK)
            return ret;
        if (wLength < 1 || abData[0] == 0 || abData[0] > wLength - 1u)
            return IPMI_RET_SHORT;
        const unsigned n = abData[0] < chunk ? abData[0] : chunk;
        memcpy(data + (at - offset), abData + 1, n);
        at += n;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::WriteFRUData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                        unsigned short offset, unsigned short wordAccess, unsigned short length,
                                        unsigned char* data)
{
    const unsigned end = offset + length;
    for (unsigned at = offset; at < end;) {
        dprintf("WriteFRUData(FRUDeviceID=0x%02X, Offset=%u)\n", fruDeviceId, at);
        const unsigned chunk = end - at < kWriteChunk ? end - at : kWriteChunk;
        const unsigned sent = wordAccess ? at / 2 : at;
        unsigned char abData[3 + kWriteChunk] = {static_cast<unsigned char>(fruDeviceId),
                                                 static_cast<unsigned char>(sent), static_cast<unsigned char>(sent >> 8)};
        memcpy(abData + 3, data + (at - offset), chunk);
        unsigned short wLength = 1;
        unsigned short ret = ExecuteCommand(targetAddress, static_cast<unsigned short>(IPMI_NETFN_STORAGE | (lun & 3)),
                                            kCmdWriteFruData, static_cast<unsigned short>(3 + chunk), &wLength, abData);
        if (ret != IPMI_RET_OK)
            return ret;
        if (wLength < 1 || abData[0] == 0 || abData[0] > chunk)
            return IPMI_RET_SHORT;
        at += abData[0];
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::ReadFRUInventoryData(unsigned short targetAddress, unsigned short lun,
                                                unsigned short fruDeviceId, unsigned short* length, unsigned char* data)
{
    unsigned short size = 0, word = 0;
    unsigned short ret = GetFRUInventoryAreaInfo(targetAddress, lun, fruDeviceId, &size, &word);
    if (ret != IPMI_RET_OK)
        return ret;
    if (*length > size)
        *length = size;
    return ReadFRUData(targetAddress, lun, fruDeviceId, 0, word, *length, data);
}

unsigned short CIPMI_COMM::WriteFRUInventoryData(unsigned short targetAddress, unsigned short lun,
                                                 unsigned short fruDeviceId, unsigned short length, unsigned char* data)
{
    unsigned short size = 0, word = 0;
    unsigned short ret = GetFRUInventoryAreaInfo(targetAddress, lun, fruDeviceId, &size, &word);
    if (ret != IPMI_RET_OK)
        return ret;
    if (length > size)
        length = size;
    return WriteFRUData(targetAddress, lun, fruDeviceId, 0, word, length, data);
}

unsigned short CIPMI_COMM::MasterReadI2CProm(unsigned short lun, unsigned short bus, unsigned short slaveAddress,
                                             unsigned short deviceType, unsigned short* length, unsigned char* data)
{
    const unsigned size = EepromSize(deviceType);
    if (size == 0)
        return IPMI_RET_NOT_EEPROM;
    if (*length >= size)
        *length = static_cast<unsigned short>(size);
    for (unsigned offset = 0; offset < *length; offset += kReadChunk) {
        const unsigned count = *length - offset < kReadChunk ? *length - offset : kReadChunk;
        unsigned char abData[kReadChunk] = {static_cast<unsigned char>(bus * 2),
                                            static_cast<unsigned char>(slaveAddress | ((offset >> 8) * 2)),
                                            static_cast<unsigned char>(count), static_cast<unsigned char>(offset)};
        unsigned short wLength = static_cast<unsigned short>(count);
        unsigned short ret = ExecuteCommand(static_cast<unsigned short>(IPMI_NETFN_APP | (lun & 3)), kCmdMasterWriteRead,
                                            4, &wLength, abData);
        if (ret != IPMI_RET_OK)
            return ret;
        if (wLength < count)
            return IPMI_RET_SHORT;
        memcpy(data + offset, abData, count);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::MasterWriteI2CProm(unsigned short lun, unsigned short bus, unsigned short slaveAddress,
                                              unsigned short deviceType, unsigned short length, unsigned char* data)
{
    if (EepromSize(deviceType) == 0)
        return IPMI_RET_NOT_EEPROM;
    for (unsigned offset = 0; offset < length; ++offset) {
        unsigned char abData[5] = {static_cast<unsigned char>(bus * 2),
                                   static_cast<unsigned char>(slaveAddress | ((offset >> 8) * 2)), 0x00,
                                   static_cast<unsigned char>(offset), data[offset]};
        unsigned short wLength = 0;
        unsigned short ret = ExecuteCommand(static_cast<unsigned short>(IPMI_NETFN_APP | (lun & 3)), kCmdMasterWriteRead,
                                            5, &wLength, abData);
        if (ret != IPMI_RET_OK)
            return ret;
        PauseMillis(50);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::MasterWriteRead(unsigned short busId, unsigned short slaveAddress, unsigned short writeCount,
                                           unsigned short readCount, unsigned char* writeData, unsigned char* readData)
{
    const size_t n = readCount > writeCount + 3u ? readCount : writeCount + 3u;
    std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[n]);
    if (!p)
        return IPMI_RET_MEMORY;
    dprintf("MasterWriteRead(BusID=0x%02X, SlaveAddress=0x%02X)\n", busId, slaveAddress);
    p[0] = static_cast<unsigned char>(busId);
    p[1] = static_cast<unsigned char>(slaveAddress);
    p[2] = static_cast<unsigned char>(readCount);
    if (writeCount > 0)
        memcpy(p.get() + 3, writeData, writeCount);
    unsigned short wLength = readCount;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kCmdMasterWriteRead, static_cast<unsigned short>(writeCount + 3),
                                        &wLength, p.get());
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < readCount)
        return IPMI_RET_SHORT;
    memcpy(readData, p.get(), readCount);
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::ReadFRUInformation(IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* locator,
                                              unsigned short* length, unsigned char* data)
{
    IPMI_SDR* r = locator;
    const unsigned char lun = (r->Byte(7) >> 3) & 3, bus = r->Byte(7) & 7;
    switch (r->RecordType()) {
    case SDR_GENERIC_LOCATOR:
        return MasterReadI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    case SDR_FRU_LOCATOR:
        if (r->Byte(7) & 0x80)
            return ReadFRUInventoryData(r->Byte(5) & 0xFE, lun, r->Byte(6), length, data);
        return MasterReadI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    case SDR_MC_LOCATOR:
        if (static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->IsType12hWithFRU())
            return ReadFRUInventoryData(r->Byte(5) & 0xFE, 0, 0, length, data);
        break;
    default:
        break;
    }
    *length = 0;
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::WriteFRUInformation(IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* locator,
                                               unsigned short length, unsigned char* data)
{
    IPMI_SDR* r = locator;
    const unsigned char lun = (r->Byte(7) >> 3) & 3, bus = r->Byte(7) & 7;
    switch (r->RecordType()) {
    case SDR_GENERIC_LOCATOR:
        return MasterWriteI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    case SDR_FRU_LOCATOR:
        if (r->Byte(7) & 0x80)
            return WriteFRUInventoryData(r->Byte(5) & 0xFE, lun, r->Byte(6), length, data);
        return MasterWriteI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    case SDR_MC_LOCATOR:
        if (static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->IsType12hWithFRU())
            return WriteFRUInventoryData(r->Byte(5) & 0xFE, 0, 0, length, data);
        break;
    default:
        break;
    }
    return IPMI_RET_NOT_FRU;
}
