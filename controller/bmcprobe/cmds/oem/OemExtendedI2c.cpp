// Extended I2C access: the master write-read on the controller's private buses,
// the 24C02 ID PROMs and the PMBus inventory of the power-meter record.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiPmbusInventory.h"

namespace {
// Sends write-read requests to devices on the controller's private I2C buses and builds the ID
// PROM and PMBus access on that one method. The PROM methods walk 256 offsets with one command per
// byte, so a failure leaves the buffer or the PROM partly done. The PMBus inventory looks for the
// power-meter record among the loaded SDRs, overrides its bus and address values for some
// products, and then queries the interfaces the record names. It therefore needs the SDRs and the
// device id in place beforehand.
const unsigned short k24C02Size = 256;
// Length bytes FEh and FFh mean there is no usable block; anything lower is accepted and then
// limited to kPmbusBlockMax.
const unsigned char kBlockLengthInvalid = 0xFE;

// One row serves several products. Product 0427h gets bus 6 with addresses B0h and B2h for
// interfaces 1 and 2, while interfaces 3 and 4 stay as the record has them.
struct InterfaceValues {
    unsigned short products[3];
    // Bus and address of interfaces 1-4; address 0 keeps the record's value.
    unsigned char bus[4];
    unsigned char address[4];
    bool powerSupplies;
};
const InterfaceValues kProductInterfaces[] = {
    {{0x0423, 0x0427, 0}, {6, 6, 0, 0}, {0xB0, 0xB2, 0, 0}, false},
    {{0x0425, 0x0426, 0}, {2, 0, 0, 0}, {0x80, 0, 0, 0}, false},
    {{0x0443, 0x0493, 0x0494}, {8, 9, 10, 11}, {0xB0, 0xB2, 0xB0, 0xB2}, true},
};

// An empty range counts as all FFh, so the caller tests for length 0 itself.
bool AllFF(const unsigned char* data, unsigned short length)
{
    return std::all_of(data, data + length, [](unsigned char b) { return b == 0xFF; });
}
}  // namespace

// Port, slave address and read count each travel in one byte, so values above 255 do not fit. The
// read buffer is filled only when the whole answer has arrived.
unsigned short CIPMI_COMM::OtExtendedMasterWriteRead(unsigned short port, unsigned short slaveAddress,
                                                     unsigned short writeCount, unsigned short readCount,
                                                     unsigned char* write, unsigned char* read)
{
    if (!IsSysId(15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    // Request and answer share one buffer, so it takes the larger of the two. Writing 1 byte and
    // reading 3 needs max(3 + 3, 1 + 9) = 10 bytes.
    const size_t nRoom =
        std::max<size_t>(readCount + kExtendedWriteReadAnswerHead, writeCount + kExtendedWriteReadHead);
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[nRoom]);
    if (!pBuffer)
        return IPMI_RET_MEMORY;
    dprintf("OtExtendedMasterWriteRead(Port=%u, SlaveAddress=0x%02X)\n", port, slaveAddress);
    auto* req = reinterpret_cast<OEM_EXTENDED_WRITE_READ_REQUEST*>(pBuffer.get());
    OemPutIana(req->abIana, BmcMakerIana());
    req->bSub = kOemSubExtendedWriteRead;
    req->bMode = 0x01;
    req->bPort = static_cast<uint8_t>(port);
    req->bSlaveAddress = static_cast<uint8_t>(slaveAddress);
    req->bReserved = 0;
    req->bReadCount = static_cast<uint8_t>(readCount);
    if (writeCount > 0)
        memcpy(pBuffer.get() + kExtendedWriteReadHead, write, writeCount);
    unsigned short wAnswer = static_cast<unsigned short>(readCount + kExtendedWriteReadAnswerHead);
    unsigned short ret =
        ExecuteCommand(IPMI_NETFN_OEM, kOemCommandF5, static_cast<unsigned short>(writeCount + kExtendedWriteReadHead),
                       &wAnswer, pBuffer.get());
    if (ret != IPMI_RET_OK)
        return ret;
    // Without this check the copy below could hand out bytes of the request still standing in the
    // shared buffer.
    if (wAnswer < readCount + kExtendedWriteReadAnswerHead)
        return IPMI_RET_SHORT;
    // With a read count of 0 the read pointer is not touched, which lets the PROM write pass
    // nullptr.
    if (readCount > 0)
        memcpy(read, pBuffer.get() + kExtendedWriteReadAnswerHead, readCount);
    return IPMI_RET_OK;
}

// Each pass writes the offset as the device's address byte and reads one byte back. The buffer
// must hold 256 bytes; after an error, the bytes before the failed offset are already filled.
unsigned short CIPMI_COMM::OtReadIdProm24C02(unsigned short port, unsigned short address, unsigned char* buffer)
{
    // The counter is wider than a byte so that it can reach 256 and end the loop.
    for (unsigned short offset = 0; offset < k24C02Size; ++offset) {
        unsigned char at = static_cast<unsigned char>(offset);
        unsigned short ret = OtExtendedMasterWriteRead(port, address, 1, 1, &at, buffer + offset);
        if (ret != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

// Offset and value go out together: value 41h for offset 10h is sent as 10h 41h. An error at one
// offset does not undo the bytes already written before it.
unsigned short CIPMI_COMM::OtWriteIdProm24C02(unsigned short port, unsigned short address, unsigned char* buffer)
{
    for (unsigned short offset = 0; offset < k24C02Size; ++offset) {
        unsigned char bytes[2] = {static_cast<unsigned char>(offset), buffer[offset]};
        unsigned short ret = OtExtendedMasterWriteRead(port, address, 2, 0, bytes, nullptr);
        if (ret != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

// IPMI_RET_OK does not mean that values were found: a missing record ends the call early, and an
// item that cannot be read is skipped without an error.
unsigned short CIPMI_COMM::OtGetPMBusInfo(PMBUS_INVENTORY_INFO* info)
{
    IPMI_SDR_TYPE_C0H_31H* meter = nullptr;
    // The loop stops at the first matching record, so later ones are ignored.
    for (unsigned short i = 0; i < m_wSdrCount && meter == nullptr; ++i) {
        auto* r = static_cast<IPMI_SDR_TYPE_C0H_31H*>(Sdr(i));
        if (r->IsMakers() && r->Byte(8) == 0x01 && r->Subtype() == 0x31)
            meter = r;
    }
    if (meter == nullptr || info == nullptr)
        return IPMI_RET_OK;
    info->m_pPowerMeter = meter;

    const unsigned short product = m_DeviceId.ProductId();
    for (const InterfaceValues& v : kProductInterfaces) {
        // Product id 0 fills the unused places of the table.
        if (product == 0 || std::find(std::begin(v.products), std::end(v.products), product) == std::end(v.products))
            continue;
        // The overrides must come before the query loop, which takes bus and address from the same
        // record. Interfaces count from 1, the table columns from 0.
        for (unsigned short n = 1; n <= kPmbusControllers; ++n)
            if (v.address[n - 1] != 0)
                IPMI_SDR_TYPE_C0H_31H::SetPMBusInterface(meter->Bytes(), n, v.bus[n - 1], v.address[n - 1]);
        if (v.powerSupplies)
            info->m_wPowerSupplies = 1;
    }

    for (unsigned short n = 1; n <= kPmbusControllers; ++n) {
        const unsigned short address = meter->PMBusInterfaceI2CAddress(n);
        if (address == 0)
            continue;
        const unsigned short bus = meter->PMBUsInterfaceI2CBus(n);
        for (unsigned short item = 0; item < kPmbusItems; ++item) {
            unsigned char command = static_cast<unsigned char>(PMBUS_INVENTORY_INFO::Command(item));
            // Room for the length byte, the largest block and the one extra byte requested after
            // it.
            unsigned char answer[kPmbusBlockMax + 2] = {};
            if (PMBUS_INVENTORY_INFO::IsWordItem(item)) {
                // Three bytes are read but only two are stored; a word of FFFFh counts as not
                // present.
                if (OtExtendedMasterWriteRead(bus, address, 1, 3, &command, answer) == IPMI_RET_OK &&
                    !(answer[0] == 0xFF && answer[1] == 0xFF))
                    info->SetValue(n - 1, item, answer, 2);
                continue;
            }
            // The block length is not known in advance, so the first read fetches only the length
            // byte.
            if (OtExtendedMasterWriteRead(bus, address, 1, 1, &command, answer) != IPMI_RET_OK ||
                answer[0] >= kBlockLengthInvalid)
                continue;
            const unsigned short first = std::min<unsigned short>(answer[0], kPmbusBlockMax);
            // The second read starts again at the length byte. A length of 5 asks for 7 bytes: the
            // length, five data bytes and one more that is not stored.
            if (OtExtendedMasterWriteRead(bus, address, 1, static_cast<unsigned short>(first + 2), &command, answer) !=
                    IPMI_RET_OK ||
                answer[0] >= kBlockLengthInvalid)
                continue;
            // The second length byte counts only the data bytes this read asked for.
            const unsigned short length = std::min<unsigned short>(answer[0], first);
            if (length > 0 && !AllFF(answer + 1, length))
                info->SetValue(n - 1, item, answer + 1, length);
        }
    }
    return IPMI_RET_OK;
}
