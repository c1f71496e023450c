// Every getter of the facade and of every generation view over one image,
// whatever its type: what the bounds test and the fuzz program run.
#pragma once

#include <cstdint>
#include <cstring>

#include "Spd.h"

namespace spdtest {

// A sum of every result, so that nothing is optimised away.
struct Sink {
    // Unsigned, so the additions wrap around without undefined behaviour. The total has no meaning
    // of its own.
    uint64_t sum = 0;
    void operator()(uint64_t v) { sum += v; }
    // Signed results need their own overload. With several integer overloads to choose from, a
    // getter that returned plain int would be ambiguous and fail to compile, so a new result type
    // needs an operator here.
    void operator()(int64_t v) { sum += static_cast<uint64_t>(v); }
    void operator()(unsigned short v) { sum += v; }
    // Taking the length reads the text up to its terminator, so a getter that returns a null or
    // unterminated text shows up here. It also uses the text at once, before a later call can
    // reuse a static buffer.
    void operator()(const char* s) { sum += strlen(s); }
};

// The image must extend to SpdPos::kHighest, that is 608 bytes, even when its type byte names a
// generation with a shorter layout, because the views below are applied without looking at the
// type. With dump set, the reports are printed as well.
inline uint64_t DecodeAll(unsigned char* image, bool dump)
{
    Sink k;
    SPD spd;
    // Has to come before the facade's getters, which take no image argument of their own.
    spd.UseData(image);
    k(spd.DeviceType());
    k(spd.sDeviceType());
    k(spd.sSPDRevision());
    k(spd.SPDBytesTotal());
    k(spd.UtilizedSize());
    // Stored and calculated checksums are both fetched but not compared: the image may hold
    // arbitrary bytes, and a mismatch is no failure here.
    k(spd.Checksum());
    k(spd.CalculatedChecksum());
    k(spd.ChecksumModuleSpecificSection());
    k(spd.CalculatedChecksumModuleSpecificSection());
    k(spd.ChecksumBlock2());
    k(spd.CalculatedChecksumBlock2());
    k(spd.ChecksumBlock3());
    k(spd.CalculatedChecksumBlock3());
    k(spd.MemoryMarkOffset());
    k(spd.MemoryMarkSize());
    k(spd.MemoryMarkCrcSize());
    k(spd.MemoryMarkErrorInfo());
    // Looks up the first eight image bytes as if they were a manufacturer code. Leading 0x7F bytes
    // count as continuation codes, and eight of them in a row give "Unknown".
    k(JEDECManufacturer(image, 8));
    // The facade's own getters through its report, and the flat accessors.
    if (dump)
        spd.Dump(image);
    // The flat accessors receive the image directly and do not go through the facade object above.
    k(SPD_ModulePartNumber(image));
    k(SPD_ModuleManufacturingDate(image));
    k(SPD_VoltageInterface(image));
    k(SPD_MemorySize(image));
    k(SPD_BufferedRegistered(image));
    k(SPD_MemorySubsystemControllerProductIdentifier(image));

    // The view is laid straight over the image, as are the four after it. On an image of another
    // generation its getters meet field values that their own layout does not define, and they
    // must still return.
    const SPD_DDR3* d3 = reinterpret_cast<const SPD_DDR3*>(image);
    k(d3->_SPDBytesTotal());
    k(d3->UtilizedSize());
    k(d3->sSPDRevision());
    k(d3->_ModuleType());
    k(d3->_TotalSDRAMCapacity());
    k(d3->NumberOfBanks());
    k(d3->NumberOfRowAddressBits());
    k(d3->NumberOfColumnAddressBits());
    k(d3->_SDRAMDeviceWidth());
    k(d3->_NumberOfRanks());
    k(d3->_PrimaryBusWidth());
    k(d3->DataWidth());
    k(d3->MemorySize());
    k(d3->SDRAMCycleTime());
    k(d3->sSupportedCASLatencies());
    k(d3->sVoltageInterface());
    k(d3->TCaseMax());
    k(d3->ModuleThermalSensor());
    k(d3->_SDRAMDeviceType());
    k(d3->sModuleHeigth());
    k(d3->sModuleThickness());
    k(d3->ReferenceRawCardUsed());
    k(d3->HeatSpreaderSolution());
    k(d3->sRegisterManufacturer());
    k(d3->RegisterRevisionNumber());
    k(d3->AddressCommandParity());
    k(d3->sModuleManufacturer());
    k(d3->sModuleManufacturingDate());
    k(d3->sModulePartNumber());
    k(d3->sDeviceManufacturer());

    const SPD_DDR4* d4 = reinterpret_cast<const SPD_DDR4*>(image);
    k(d4->_SPDBytesUsed());
    k(d4->_SPDBytesTotal());
    k(d4->sSPDRevision());
    k(d4->_ModuleType());
    k(d4->_TotalSDRAMCapacityPerDie());
    k(d4->NumberOfBanks());
    k(d4->NumberOfRowAddressBits());
    k(d4->NumberOfColumnAddressBits());
    k(d4->SDRAMDeviceType());
    k(d4->sMaximumActivateCount());
    k(d4->tMAW());
    k(d4->sVoltageInterface());
    k(d4->_SDRAMDeviceWidth());
    k(d4->NumberOfRanks());
    k(d4->_PrimaryBusWidth());
    k(d4->DataWidth());
    k(d4->ModuleThermalSensor());
    k(d4->MTB());
    k(d4->FTB());
    k(d4->SDRAMCycleTime());
    k(d4->sSupportedCASLatencies());
    k(d4->sModuleHeigth());
    k(d4->sModuleThickness());
    k(d4->_ReferenceRawCardUsed());
    k(d4->sReferenceRawCardUsed());
    k(d4->_ReferenceRawCardRevision());
    k(d4->HeatSpreaderSolution());
    k(d4->sRegister());
    k(d4->sRegisterManufacturer());
    k(d4->RegisterRevisionNumber());
    k(d4->DataBufferRevisionNumber());
    k(d4->sModuleManufacturer());
    k(d4->sModuleManufacturingDate());
    k(d4->sModulePartNumber());
    k(d4->sDRAMManufacturer());
    k(d4->MemorySize());
    // Both register views are read whatever the module type says. They overlap, since each starts
    // at image byte 131 and interprets the same bytes in its own way.
    k(d4->Registered()->NumberOfRegisters());
    k(d4->Registered()->sRegisterType());
    k(d4->LoadReduced()->NumberOfRegisters());
    k(d4->LoadReduced()->sRegisterAndDataBufferTypes());
    // The timings are added first and reach the sink as one number, which is enough to make every
    // one of them run.
    k(d4->tCKAVGmin() + d4->tCKAVGmax() + d4->tAAmin() + d4->tRCDmin() + d4->tRPmin() + d4->tRASmin() + d4->tRCmin() +
      d4->tRFC1min() + d4->tRFC2min() + d4->tRFC4min() + d4->tFAWmin() + d4->tRRD_Smin() + d4->tRRD_Lmin() +
      d4->tCCD_Lmin() + d4->tWRmin() + d4->tWTR_Smin() + d4->tWTR_Lmin());

    const SPD_DDR5* d5 = reinterpret_cast<const SPD_DDR5*>(image);
    k(d5->_SPDBytesTotal());
    k(d5->sSPDRevision());
    k(d5->_ModuleType());
    // Selector 0 is the first SDRAM type of the module and 1 the second, each with its own density
    // and width bytes. Both are read even if the module is not asymmetric.
    for (unsigned short sel = 0; sel < 2; ++sel) {
        k(d5->_SDRAMDensityPerDie(sel));
        k(d5->_DiePerPackage(sel));
        k(d5->SDRAMDeviceType(sel));
        k(d5->_SDRAMDeviceWidth(sel));
    }
    k(d5->NumberOfRowAddressBits());
    k(d5->NumberOfColumnAddressBits());
    k(d5->NumberOfBanks());
    k(d5->sBurstLength());
    k(d5->sVoltageInterface());
    k(d5->ThermalSensorManufacturer());
    k(d5->ThermalSensorDeviceType());
    k(d5->ThermalSensorRevisionNumber());
    k(d5->ModuleThermalSensor());
    k(d5->sModuleHeigth());
    k(d5->sModuleThickness());
    k(d5->_ReferenceRawCardUsed());
    k(d5->sReferenceRawCardUsed());
    k(d5->_ReferenceRawCardRevision());
    k(d5->HeatSpreaderSolution());
    k(d5->TCaseMax());
    k(d5->NumberOfRanks());
    k(d5->_PrimaryBusWidth());
    k(d5->DataWidth());
    k(d5->MemorySize());
    k(d5->sRegister());
    k(d5->sRegisterManufacturer());
    k(d5->RegisterRevisionNumber());
    k(d5->DataBufferRevisionNumber());
    k(d5->sModuleManufacturer());
    k(d5->sModuleManufacturingDate());
    k(d5->sModulePartNumber());
    k(d5->sDRAMManufacturer());
    k(d5->SDRAMCycleTime());
    k(d5->sSupportedCASLatencies());
    // As with DDR4, one sum covers the timings, here including the three dlr refresh times.
    k(d5->tCKAVGmin() + d5->tCKAVGmax() + d5->tAAmin() + d5->tRCDmin() + d5->tRPmin() + d5->tRASmin() + d5->tRCmin() +
      d5->tWRmin() + d5->tRFC1min() + d5->tRFC2min() + d5->tRFCsbmin() + d5->tRFC1_dlrmin() + d5->tRFC2_dlrmin() +
      d5->tRFCsb_dlrmin() + d5->tRRD_Lmin() + d5->tCCD_Lmin() + d5->tFAWmin() + d5->tCCD_L_WRTmin() +
      d5->tCCD_S_WRTmin());

    const SPD_NVM* n1 = reinterpret_cast<const SPD_NVM*>(image);
    k(n1->_SPDBytesUsed());
    k(n1->_SPDBytesTotal());
    k(n1->sSPDRevision());
    k(n1->_InterfaceType());
    k(n1->sModuleNominalVoltage());
    k(n1->MTB());
    k(n1->FTB());
    // Signed in this view, so the int64_t overload takes it; a negative cycle time is converted
    // modulo 2^64. An image with an undefined medium timebase gives 0.
    k(n1->tCKAVGmin());
    k(n1->tCKAVGmax());
    k(n1->ModuleTypeAndRevision());
    k(n1->sModuleType());
    k(n1->sDataBufferTypes());
    k(n1->HeatSpreaderSolution());
    k(n1->sNVMDataBufferManufacturer());
    k(n1->IndividualNVMDieDensityInMB());
    k(n1->NVMPackageType());
    k(n1->_NVMDieWidth());
    k(n1->NVMPackagesPerRank());
    k(n1->_EffectiveNVMChannelDataWidth());
    k(n1->_EffectiveNVMChannelExtensionWidth());
    k(n1->_NVMChannelSpareWidth());
    k(n1->_ThermalSensor());
    k(n1->sNVMMemorySubsystemControllerManufacturer());
    k(n1->sNVMManufacturer());
    k(n1->sModuleManufacturer());
    k(n1->sModuleManufacturingDate());
    k(n1->sModulePartNumber());
    // Computed from raw density, package and width bytes, so arbitrary images reach its zero-width
    // and doubling cases too.
    k(n1->MemoryCapacity());

    const SPD_NVM2* n2 = reinterpret_cast<const SPD_NVM2*>(image);
    k(n2->_SPDBytesTotal());
    k(n2->sSPDRevision());
    k(n2->_InterfaceType());
    k(n2->sModuleNominalVoltage());
    // The same getter name as in SPD_NVM, but unsigned, and so handled by the uint64_t overload.
    k(n2->tCKAVGmin());
    k(n2->tCKAVGmax());
    k(n2->ModuleTypeAndRevision());
    k(n2->sModuleType());
    k(n2->sDataBufferTypes());
    k(n2->HeatSpreaderSolution());
    k(n2->sNVMDataBufferManufacturer());
    k(n2->IndividualNVMDieDensityInMB());
    k(n2->NVMPackageType());
    k(n2->_NVMDieWidth());
    k(n2->NVMPackagesPerRank());
    k(n2->_EffectiveNVMChannelDataWidth());
    k(n2->_EffectiveNVMChannelExtensionWidth());
    k(n2->_NVMChannelSpareWidth());
    k(n2->_ThermalSensor());
    // The furthest read of this view: its two bytes are at 606 and 607, the last position the
    // image has to provide.
    k(n2->sNVMMemorySubsystemControllerManufacturer());
    k(n2->sNVMManufacturer());
    k(n2->sModuleManufacturer());
    k(n2->sModuleManufacturingDate());
    // Covers bytes 521 to 550, ending just before the module type byte at 551.
    k(n2->sModulePartNumber());
    k(n2->MemoryCapacity());

    // The view reports come last and add nothing to the sink themselves. They call getters again
    // and so overwrite the static text buffers, which does no harm because the earlier texts have
    // already been measured. The DDR3 view has no report in this list.
    if (dump) {
        d4->Dump();
        d5->Dump();
        n1->Dump();
        n2->Dump();
    }
    return k.sum;
}

}  // namespace spdtest
