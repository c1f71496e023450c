// FRU inventory of a locator, logical FRU transfers and serial EEPROMs behind the I2C master.
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

using namespace ipmicmd;

namespace {

// Splits the time into seconds and nanoseconds, as timespec requires less than one second in its
// second field: 1500 becomes 1 s and 500000000 ns. ms must not be negative.
void PauseMillis(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the next
    // round sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {}
}

// Sizes of the serial EEPROM device types 08h-0Fh; 0 for other types.
unsigned EepromSize(unsigned short type)
{
    // The index is type - 0x08, so type 0Ah picks entry 2, which is 512 bytes.
    static const unsigned s_sizes[] = {128, 256, 512, 1024, 2048, 2048, 4096, 8192};
    return type >= 0x08 && type <= 0x0F ? s_sizes[type - 0x08] : 0;
}
}  // namespace

// Fetches the size of the FRU area and whether its offsets count words. Both outputs are written
// only on success. When IsSysId(4, 5, 0) holds, the access bit of the answer is ignored and byte
// access is reported. The LUN goes into the two low bits of the NetFn byte.
unsigned short CIPMI_COMM::GetFRUInventoryAreaInfo(unsigned short targetAddress, unsigned short lun,
                                                   unsigned short fruDeviceId, unsigned short* size,
                                                   unsigned short* wordAccess)
{
    dprintf("GetFRUInventoryAreaInfo(FRUDeviceID=0x%02X)\n", fruDeviceId);
    IPMI_FRU_AREA_INFO info = {};
    info.Request.bFruDeviceId = static_cast<uint8_t>(fruDeviceId);
    unsigned short wLength = sizeof(info.Answer);
    unsigned short ret = ExecuteCommand(targetAddress, static_cast<unsigned short>(IPMI_NETFN_STORAGE | (lun & 3)),
                                        kGetFruInventoryAreaInfo, sizeof(info.Request), &wLength,
                                        reinterpret_cast<unsigned char*>(&info));
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < sizeof(info.Answer))
        return IPMI_RET_SHORT;
    *size = IpmiGet16(info.Answer.abSize);
    *wordAccess = IsSysId(4, 5, 0) ? 0 : (info.Answer.bAccess & 1);
    return IPMI_RET_OK;
}

// Reads length bytes in requests of at most 16, so 40 bytes take 16, 16 and 8. A controller may
// return fewer than asked; the loop then continues from the first byte still missing. offset is a
// byte offset whatever the access mode.
unsigned short CIPMI_COMM::ReadFRUData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                       unsigned short offset, unsigned short wordAccess, unsigned short length,
                                       unsigned char* data)
{
    // Kept as unsigned so that offset + length cannot wrap at 65536.
    const unsigned end = offset + length;
    for (unsigned at = offset; at < end;) {
        dprintf("ReadFRUData(FRUDeviceID=0x%02X, Offset=%u)\n", fruDeviceId, at);
        const unsigned chunk = end - at < kFruReadChunk ? end - at : kFruReadChunk;
        // Word access halves only the offset: byte 32 is sent as 16, while the count in the
        // request remains as it is.
        const unsigned sent = wordAccess ? at / 2 : at;
        IPMI_READ_FRU_DATA read = {};
        read.Request.bFruDeviceId = static_cast<uint8_t>(fruDeviceId);
        IpmiPut16(read.Request.abOffset, sent);
        read.Request.bCount = static_cast<uint8_t>(chunk);
        // One byte more than the data, for the count byte that opens the answer.
        unsigned short wLength = static_cast<unsigned short>(chunk + 1);
        unsigned short ret =
            ExecuteCommand(targetAddress, static_cast<unsigned short>(IPMI_NETFN_STORAGE | (lun & 3)), kReadFruData,
                           sizeof(read.Request), &wLength, reinterpret_cast<unsigned char*>(&read));
        if (ret != IPMI_RET_OK)
            return ret;
        // A count of 0 would keep the loop at the same offset forever, and a count above wLength -
        // 1 claims bytes that did not arrive.
        if (wLength < 1 || read.Answer.bCount == 0 || read.Answer.bCount > wLength - 1u)
            return IPMI_RET_SHORT;
        // Limits the copy to what was asked for, so a larger count cannot run past the end of
        // data.
        const unsigned n = read.Answer.bCount < chunk ? read.Answer.bCount : chunk;
        memcpy(data + (at - offset), read.Answer.abData, n);
        at += n;
    }
    return IPMI_RET_OK;
}

// Counterpart of ReadFRUData with requests of at most 8 data bytes. After each one the position
// moves by the count the controller reports as written, so the rest of a partly accepted piece is
// sent again. Pieces written before a failure stay written.
unsigned short CIPMI_COMM::WriteFRUData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                        unsigned short offset, unsigned short wordAccess, unsigned short length,
                                        unsigned char* data)
{
    const unsigned end = offset + length;
    for (unsigned at = offset; at < end;) {
        dprintf("WriteFRUData(FRUDeviceID=0x%02X, Offset=%u)\n", fruDeviceId, at);
        const unsigned chunk = end - at < kFruWriteChunk ? end - at : kFruWriteChunk;
        const unsigned sent = wordAccess ? at / 2 : at;
        // Built anew in each round, because the answer lands in the same buffer and overwrites the
        // device id.
        IPMI_WRITE_FRU_DATA write = {};
        write.Request.bFruDeviceId = static_cast<uint8_t>(fruDeviceId);
        IpmiPut16(write.Request.abOffset, sent);
        memcpy(write.Request.abData, data + (at - offset), chunk);
        unsigned short wLength = sizeof(write.Answer);
        // Only the bytes in use are sent: a last piece of 4 makes a request of 3 + 4 = 7 bytes.
        unsigned short ret =
            ExecuteCommand(targetAddress, static_cast<unsigned short>(IPMI_NETFN_STORAGE | (lun & 3)), kWriteFruData,
                           static_cast<unsigned short>(offsetof(IPMI_WRITE_FRU_DATA, Request.abData) + chunk), &wLength,
                           reinterpret_cast<unsigned char*>(&write));
        if (ret != IPMI_RET_OK)
            return ret;
        if (wLength < 1 || write.Answer.bCount == 0 || write.Answer.bCount > chunk)
            return IPMI_RET_SHORT;
        at += write.Answer.bCount;
    }
    return IPMI_RET_OK;
}

// Reads from the start of the area and first reduces *length to the area size: asking for 512
// bytes of a 256-byte area reads 256 and tells the caller so through *length.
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

// Writes from the start of the area. Data beyond the area size is left out and the call can still
// succeed; length is passed by value, so the caller does not see the reduction.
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

// Reads a serial EEPROM directly over I2C instead of through FRU commands. A device type without a
// known size is refused before any transfer, and *length is reduced to the device size.
unsigned short CIPMI_COMM::MasterReadI2CProm(unsigned short lun, unsigned short bus, unsigned short slaveAddress,
                                             unsigned short deviceType, unsigned short* length, unsigned char* data)
{
    const unsigned size = EepromSize(deviceType);
    if (size == 0)
        return IPMI_RET_NOT_EEPROM;
    if (*length >= size)
        *length = static_cast<unsigned short>(size);
    // Pieces start at multiples of 16, so none crosses a 256-byte boundary and one device address
    // serves the whole piece.
    for (unsigned offset = 0; offset < *length; offset += kEepromReadChunk) {
        const unsigned count = *length - offset < kEepromReadChunk ? *length - offset : kEepromReadChunk;
        IPMI_EEPROM_TRANSFER transfer = {};
        transfer.Request.bBus = static_cast<uint8_t>(bus * 2);
        // The offset byte reaches only 256 bytes, so the higher offset bits go into the device
        // address from bit 1 up: offset 310h at address A0h becomes address A6h with offset 10h.
        transfer.Request.bSlaveAddress = static_cast<uint8_t>(slaveAddress | ((offset >> 8) * 2));
        transfer.Request.bReadCount = static_cast<uint8_t>(count);
        transfer.Request.bOffset = static_cast<uint8_t>(offset);
        unsigned short wLength = static_cast<unsigned short>(count);
        // The request ends before bData, because a byte after the offset would be written to the
        // device.
        unsigned short ret = ExecuteCommand(static_cast<unsigned short>(IPMI_NETFN_APP | (lun & 3)), kMasterWriteRead,
                                            offsetof(IPMI_EEPROM_TRANSFER, Request.bData), &wLength,
                                            reinterpret_cast<unsigned char*>(&transfer));
        if (ret != IPMI_RET_OK)
            return ret;
        if (wLength < count)
            return IPMI_RET_SHORT;
        memcpy(data + offset, transfer.Answer.abData, count);
    }
    return IPMI_RET_OK;
}

// Writes one byte per command with the same addressing as MasterReadI2CProm. With the pause after
// each byte, 256 bytes take at least 12.8 seconds. A failure ends the loop and leaves the earlier
// bytes written.
unsigned short CIPMI_COMM::MasterWriteI2CProm(unsigned short lun, unsigned short bus, unsigned short slaveAddress,
                                              unsigned short deviceType, unsigned short length, unsigned char* data)
{
    if (EepromSize(deviceType) == 0)
        return IPMI_RET_NOT_EEPROM;
    for (unsigned offset = 0; offset < length; ++offset) {
        IPMI_EEPROM_TRANSFER transfer = {};
        transfer.Request.bBus = static_cast<uint8_t>(bus * 2);
        transfer.Request.bSlaveAddress = static_cast<uint8_t>(slaveAddress | ((offset >> 8) * 2));
        transfer.Request.bReadCount = 0x00;
        transfer.Request.bOffset = static_cast<uint8_t>(offset);
        transfer.Request.bData = data[offset];
        unsigned short wLength = 0;
        unsigned short ret =
            ExecuteCommand(static_cast<unsigned short>(IPMI_NETFN_APP | (lun & 3)), kMasterWriteRead,
                           sizeof(transfer.Request), &wLength, reinterpret_cast<unsigned char*>(&transfer));
        if (ret != IPMI_RET_OK)
            return ret;
        // A serial EEPROM does not respond during its internal write cycle, so the next command
        // must wait.
        PauseMillis(50);
    }
    return IPMI_RET_OK;
}

// General I2C transfer: writes writeCount bytes, then reads readCount bytes. readData is filled
// only if the full count arrives.
unsigned short CIPMI_COMM::MasterWriteRead(unsigned short busId, unsigned short slaveAddress, unsigned short writeCount,
                                           unsigned short readCount, unsigned char* writeData, unsigned char* readData)
{
    const size_t nHead = sizeof(IPMI_MASTER_WRITE_READ_HEADER);
    // One buffer serves both directions, so it takes the larger need: writing 10 and reading 4
    // needs 13 bytes, writing 2 and reading 16 needs 16.
    const size_t n = readCount > writeCount + nHead ? readCount : writeCount + nHead;
    std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[n]);
    if (!p)
        return IPMI_RET_MEMORY;
    dprintf("MasterWriteRead(BusID=0x%02X, SlaveAddress=0x%02X)\n", busId, slaveAddress);
    IPMI_MASTER_WRITE_READ_HEADER* head = reinterpret_cast<IPMI_MASTER_WRITE_READ_HEADER*>(p.get());
    head->bBusId = static_cast<uint8_t>(busId);
    head->bSlaveAddress = static_cast<uint8_t>(slaveAddress);
    head->bReadCount = static_cast<uint8_t>(readCount);
    if (writeCount > 0)
        memcpy(p.get() + nHead, writeData, writeCount);
    unsigned short wLength = readCount;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kMasterWriteRead,
                                        static_cast<unsigned short>(writeCount + nHead), &wLength, p.get());
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < readCount)
        return IPMI_RET_SHORT;
    memcpy(readData, p.get(), readCount);
    return IPMI_RET_OK;
}

// Chooses the way to the FRU data by record type, so despite the parameter type other locator
// records are accepted too. In a FRU locator, bit 7 of byte 7 selects FRU commands to the
// controller in byte 5; otherwise byte 6 is the address of an EEPROM and byte 10 its type. A
// record without FRU data gives length 0 and success.
unsigned short CIPMI_COMM::ReadFRUInformation(IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* locator,
                                              unsigned short* length, unsigned char* data)
{
    IPMI_SDR* r = locator;
    // Byte 7 packs both values: 8Ah has bit 7 set, LUN 1 in bits 4:3 and bus 2 in bits 2:0.
    const unsigned char lun = (r->Byte(7) >> 3) & 3, bus = r->Byte(7) & 7;
    switch (r->RecordType()) {
    case SDR_GENERIC_LOCATOR: return MasterReadI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    case SDR_FRU_LOCATOR:
        if (r->Byte(7) & 0x80)
            return ReadFRUInventoryData(r->Byte(5) & 0xFE, lun, r->Byte(6), length, data);
        return MasterReadI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    // A management controller with FRU data is read through its own address, with LUN 0 and FRU
    // device 0.
    case SDR_MC_LOCATOR:
        if (static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->IsType12hWithFRU())
            return ReadFRUInventoryData(r->Byte(5) & 0xFE, 0, 0, length, data);
        break;
    default: break;
    }
    *length = 0;
    return IPMI_RET_OK;
}

// Follows the same choices as ReadFRUInformation and must stay in step with it. The difference is
// a record without FRU data: there is nowhere to write, so this is an error here.
unsigned short CIPMI_COMM::WriteFRUInformation(IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* locator,
                                               unsigned short length, unsigned char* data)
{
    IPMI_SDR* r = locator;
    const unsigned char lun = (r->Byte(7) >> 3) & 3, bus = r->Byte(7) & 7;
    switch (r->RecordType()) {
    case SDR_GENERIC_LOCATOR: return MasterWriteI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    case SDR_FRU_LOCATOR:
        if (r->Byte(7) & 0x80)
            return WriteFRUInventoryData(r->Byte(5) & 0xFE, lun, r->Byte(6), length, data);
        return MasterWriteI2CProm(lun, bus, r->Byte(6) & 0xFE, r->Byte(10), length, data);
    case SDR_MC_LOCATOR:
        if (static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->IsType12hWithFRU())
            return WriteFRUInventoryData(r->Byte(5) & 0xFE, 0, 0, length, data);
        break;
    default: break;
    }
    return IPMI_RET_NOT_FRU;
}
