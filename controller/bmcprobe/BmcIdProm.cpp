/*
 * Finds the FRU memories that the SDR records describe, lists each one and saves the contents of
 * those it could read to files in the current directory. IDP starts IpmiComm, walks its records,
 * reads every matching device into one reused buffer and finally calls IDPPCIeSlots, which probes
 * the I2C buses of the PCIe slots. That second step does not call Startup itself and works on the
 * records IpmiComm already holds. The mode only adds decoded or hex output; the files are written
 * in every mode.
 */
#include "BmcIdProm.h"

#include <cstdio>
#include <memory>
#include <new>

#include "BmcGlobals.h"
#include "BmcListings.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiFru.h"
#include "IpmiLocatorRecords.h"
#include "IpmiOemRecords.h"
#include "IpmiPni.h"

namespace {
// Capacity of the one buffer that IDP reuses for each device; it is passed to the read as the
// initial length.
const unsigned short kImageBuffer = 12288;
const unsigned short kSlotPromSize = 256;
// Eight-bit I2C addresses, whose lowest bit is the read/write flag, so the probe goes in steps of
// 2: 0xA0, 0xA2 up to 0xAE, eight devices.
const unsigned char kSlotPromFirst = 0xA0;
const unsigned char kSlotPromLast = 0xAE;
const unsigned char kSubtypePcieSlots = 0x34;

// An existing file is replaced, and a length of 0 leaves an empty one. If the file can't be
// opened, the listing goes on without a message.
void SaveFile(const char* name, const unsigned char* data, unsigned short length)
{
    FILE* file = fopen(name, "wb");
    if (file == nullptr)
        return;
    if (length)
        fwrite(data, 1, length, file);
    fclose(file);
}

void HexDump(const unsigned char* data, unsigned short length)
{
    // Deb is the global trace switch, so its old value must be put back or later IPMI traffic
    // would be traced as well.
    const unsigned short saved = Deb;
    Deb = 1;
    printf("\n");
    dumphex(data, length);
    printf("\n");
    Deb = saved;
}

char FileKind(IPMI_SDR* r)
{
    // Tested first because byte 11 holds the device type modifier in generic and FRU locators but
    // is reserved in a controller locator.
    if (r->RecordType() == SDR_MC_LOCATOR)
        return 'I';
    switch (r->Byte(11)) {
    case 0x00:
    case 0x02: return 'I';
    case 0x01: return 'M';
    case 0x03: return 'U';
    default: return 'X';
    }
}
}  // namespace

void IDP(unsigned short mode)
{
    const unsigned short ret = IpmiComm.Startup();
    if (ret != 0) {
        ListingFailed("IDP", ret);
        return;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kImageBuffer]);
    std::unique_ptr<FRU> fru(new (std::nothrow) FRU);
    if (!buffer || !fru)
        return;
    printf("RT ID       DevTyp/Mod EntityID/Instance          IdString         Size  Present\n");
    printf("-- -------- ---------- -------------------------- ---------------- ----- -------\n");
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
        IPMI_SDR* r = IpmiComm.Sdr(i);
        if (r == nullptr)
            continue;
        // One record seen through three layouts. The Is... checks below decide which view applies;
        // the casts themselves check nothing.
        auto* generic = static_cast<IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD*>(r);
        auto* fruLocator = static_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(r);
        auto* mc = static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r);
        const bool isPni = fruLocator->IsPNI();
        const bool isEeprom = generic->IsType10hAndEEPROM() || fruLocator->IsType11hAndEEPROM() || isPni;
        const bool isMc = mc->IsType12hWithFRU();
        if (!isEeprom && !isMc)
            continue;
        // Set anew for each record, since the read changes it to the length of the device just
        // read.
        unsigned short length = kImageBuffer;
        const bool present = IpmiComm.ReadFRUInformation(fruLocator, &length, buffer.get()) == 0;
        // A failed read can't be listed with a size larger than the buffer, so the Size column
        // shows 0 then.
        if (!present && length > kImageBuffer)
            length = 0;
        const char* id = r->RecordType() == SDR_GENERIC_LOCATOR ? generic->sIDString()
                         : r->RecordType() == SDR_FRU_LOCATOR   ? fruLocator->sIDString()
                                                                : mc->sIDString();
        const unsigned char entity = r->Byte(12), instance = r->Byte(13);
        if (isEeprom)
            printf("%02X %02X/%02X/%02X     %02X/%02X  %02X/%02X %-20.20s %-16.16s %5u %s\n", r->RecordType(),
                   r->Byte(5), r->Byte(6), r->Byte(7), r->Byte(10), r->Byte(11), entity, instance,
                   IPMI_SDR::sEntityID(entity), id, length, present ? "Yes" : "No");
        else
            printf("%02X %02X                  %02X/%02X %-20.20s %-16.16s %5u %s\n", r->RecordType(), r->Byte(5),
                   entity, instance, IPMI_SDR::sEntityID(entity), id, length, present ? "Yes" : "No");
        if (!present)
            continue;
        if (mode == 2)
            HexDump(buffer.get(), length);
        const char kind = FileKind(r);
        if ((mode == 1 || mode == 2) && kind == 'I' && fru->ScanRawData(buffer.get(), length) == 0) {
            printf("\n");
            fru->Dump(stdout);
        }
        if (isPni) {
            PNI* pni = reinterpret_cast<PNI*>(buffer.get());
            if (mode == 2)
                pni->Dump(length);
            if (mode == 1 || mode == 2) {
                printf("\n");
                pni->DumpTable(length);
            }
        }
        char name[32];
        // Kind I, entity 0x07 and instance 0x01 give IDPI0701.BIN. A later record with the same
        // three values replaces the file.
        snprintf(name, sizeof(name), "IDP%c%02X%02X.BIN", kind, entity, instance);
        SaveFile(name, buffer.get(), length);
    }
    printf("\n");
    IDPPCIeSlots(mode);
}

void IDPPCIeSlots(unsigned short mode)
{
    IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS* slots = nullptr;
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount && slots == nullptr; ++i) {
        // Sdr may return null; the cast keeps it null, so the test can follow it.
        auto* r = static_cast<IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS*>(IpmiComm.Sdr(i));
        if (r != nullptr && r->IsMakers() && r->Subtype() == kSubtypePcieSlots)
            slots = r;
    }
    if (slots == nullptr)
        return;
    std::unique_ptr<FRU> fru(new (std::nothrow) FRU);
    if (!fru)
        return;
    unsigned char buffer[kSlotPromSize];
    for (unsigned short j = 0; j < kPcieSlotEntries; ++j) {
        const unsigned char slot = slots->SlotNumber(j), bus = slots->SlotI2CBus(j);
        if (slot == 0 || bus == kPcieSlotNoBus)
            continue;
        // One IdProm per bus: the first entry naming it wins.
        bool seen = false;
        for (unsigned short k = 0; k < j && !seen; ++k)
            seen = slots->SlotI2CBus(k) == bus;
        if (seen)
            continue;
        unsigned short address = kSlotPromFirst;
        // Stops at the first address that answers. If none does, address ends at 0xB0, which the
        // test below uses to skip the bus.
        while (address <= kSlotPromLast && IpmiComm.OtReadIdProm24C02(bus, address, buffer) != 0)
            address += 2;
        if (address > kSlotPromLast)
            continue;
        printf("PCIe Slot %u (I2CBus %u, I2CAddress 0x%02X, Connector X%s)\n", slot, bus, address,
               IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS::sType(slots->SlotType(j) >> 4));
        if (mode == 2)
            HexDump(buffer, kSlotPromSize);
        if ((mode == 1 || mode == 2) && fru->ScanRawData(buffer, kSlotPromSize) == 0) {
            printf("\n");
            fru->Dump(stdout);
        }
        char name[32];
        // The slot is decimal in the heading but hex in the file name: slot 16 is saved as
        // IDPPCI10.BIN.
        snprintf(name, sizeof(name), "IDPPCI%02X.BIN", slot);
        SaveFile(name, buffer, kSlotPromSize);
    }
    printf("\n");
}
