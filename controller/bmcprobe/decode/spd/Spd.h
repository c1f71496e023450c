// SPD image decoders: the facade `SPD` with the memory-type detection, sizes
// and check values, the JEP106 manufacturer names, and one stateless view per
// generation laid over the image (no members, no ownership, no bounds check:
// the caller keeps at least 608 bytes alive; 1024 always suffice).
// Text getters return a constant, the facade's buffer or the getter's own
// static buffer, which the next call of the same getter overwrites.
// Numeric getters answer 0xFFFF (-1) for a field the type does not have.
#pragma once

#include <cstdint>

// "Unknown": the answer of every text getter for what cannot be decoded.
extern char SPD_sUnknown[];

// Memory type codes of SPD::DeviceType().
enum SPD_MEMORY_TYPE : unsigned short {
    SPD_TYPE_UNKNOWN = 0,
    SPD_TYPE_FPM = 1,
    SPD_TYPE_EDO = 2,
    SPD_TYPE_SDRAM = 3,
    SPD_TYPE_DDR = 4,
    SPD_TYPE_DDR2 = 5,
    SPD_TYPE_RAMBUS = 6,
    SPD_TYPE_RAMBUS_SO = 7,
    SPD_TYPE_FBD_DDR2 = 8,
    SPD_TYPE_DDR3 = 9,
    SPD_TYPE_DDR4 = 10,
    SPD_TYPE_NVM = 11,
    SPD_TYPE_DDR5 = 12,
    SPD_TYPE_NVM2 = 13,
};

// Manufacturer name by JEP106 bank (continuation count, parity removed) and
// code (parity bit ignored); "Unknown" without a name.
const char* JEDECManufacturer(unsigned short bank, unsigned short code);
// The form with a run of continuation bytes 7Fh before the code.
const char* JEDECManufacturer(unsigned char* codes, unsigned short count);
// The JEP106 table: banks 1 to 10 and codes 1 to 120 of bank 11, then null.
extern const char* const JEDECManf[];
extern const char JEDECUnknown[];
const unsigned kJedecBanks = 11;
const unsigned kJedecCodesPerBank = 126;
const unsigned kJedecNames = 1380;

class SPD {
public:
    SPD();
    void UseData(unsigned char* data) { m_pData = data; }
    unsigned char* pData() { return m_pData; }

    unsigned short DeviceType();
    const char* sDeviceType();
    const char* sSPDRevision();
    unsigned short SPDBytesTotal();
    unsigned short UtilizedSize();

    unsigned short Checksum();
    unsigned short CalculatedChecksum();
    unsigned short ChecksumModuleSpecificSection();
    unsigned short CalculatedChecksumModuleSpecificSection();
    unsigned short ChecksumBlock2();
    unsigned short CalculatedChecksumBlock2();
    unsigned short ChecksumBlock3();
    unsigned short CalculatedChecksumBlock3();
    // CRC-16/XMODEM (polynomial 1021h, initial 0) over count bytes from start.
    unsigned short Crc16(unsigned short start, unsigned short count);

    unsigned short MemoryMarkOffset();
    unsigned short MemoryMarkSize();
    unsigned short MemoryMarkCrcSize();
    unsigned short MemoryMarkErrorInfo();

    static bool IsValid(const char* text);

    // Module identity and packaging.
    unsigned short ModuleType();
    const char* sModuleType();
    const char* sModuleManufacturer();
    unsigned short ModuleManufacturerIdentifier();
    unsigned short ModuleProductIdentifier();
    unsigned short ModuleManufacturingLocation();
    // Control characters, bytes from 7Fh and '"' become blanks, in the text's own buffer.
    const char* sModulePartNumber();
    unsigned short ModuleRevisionCode();
    const char* sModuleManufacturingDate();
    uint64_t ModuleSerialNumber();
    uint64_t ModuleSerialNumberX();
    const char* sModuleWidth();
    const char* sModuleHeigth();
    const char* sModuleThickness();
    unsigned short ReferenceRawCardUsed();
    const char* sReferenceRawCardUsed();
    unsigned short ModuleThermalSensor();
    const char* sModuleThermalSensor();
    unsigned short HeatSpreaderSolution();
    const char* sHeatSpreaderSolution();
    unsigned short ThermalSensorManufacturerID();
    unsigned short ThermalSensorDeviceType();
    unsigned short ThermalSensorRevisionNumber();
    const char* sRegister();
    const char* sRegisterManufacturer();
    unsigned short RegisterRevisionNumber();
    unsigned short DataBufferRevisionNumber();
    const char* sMemorySubsystemControllerManufacturer();
    unsigned short MemorySubsystemControllerManufacturerIdentifier();
    unsigned short MemorySubsystemControllerIdentifier();
    unsigned short MemorySubsystemControllerProductIdentifier();

    // SDRAM organisation, timing and electrical data.
    unsigned short DataWidth();
    unsigned short PrimaryBusWidth();
    unsigned short DataConfiguration();
    const char* sDataConfiguration();
    unsigned short SDRAMDeviceType();
    const char* sSDRAMDeviceType();
    const char* sDeviceManufacturer();
    unsigned short DRAMStepping();
    uint64_t SDRAMCapacity();  // Mb per die
    unsigned short SDRAMDeviceWidth();
    unsigned short NumberOfRanks();
    unsigned short NumberOfBanks();
    unsigned short NumberOfBankAddressBits();
    // 0 for a rank index not below NumberOfRanks.
    unsigned short NumberOfRowAddressBits(unsigned short rank);
    unsigned short NumberOfColumnAddressBits(unsigned short rank);
    const char* sDeviceTechnology();
    // MB; 0 for an older image with a rank of fewer than 17 address bits.
    uint64_t MemorySize();
    unsigned short SDRAMCycleTime();  // ps; 0 for an FB-DIMM divisor of 0
    unsigned short BusFrequency();    // MHz
    unsigned short DDRFrequencyType();
    const char* sDDRFrequencyType();
    const char* sSupportedCASLatencies();
    const char* sSupportedBurstLengths();
    const char* sVoltageInterface();
    unsigned short TCaseMax();
    unsigned short AddressCommandParity();
    const char* sAddressCommandParity();
    // 0 undetermined, 1 neither, 2 buffered, 3 registered.
    unsigned short BufferedRegistered();

    // The report of one image on standard output.
    void Dump(unsigned char* data);

private:
    unsigned short Word(unsigned short at) const;
    uint32_t Serial(unsigned short at) const;
    unsigned short BankAddressBits(unsigned short banks) const;

    unsigned char* m_pData;
    char m_szText[60];
};

// Texts of the shared codes; "Unknown" for 0 and any code without a text.
const char* SpdModuleTypeText(unsigned short code);
const char* SpdPackageText(unsigned short code);
const char* SpdThermalSensorText(unsigned short code);
const char* SpdHeatSpreaderText(unsigned short code);

// Flat accessors: each answers one getter of a temporary facade over the image
// (null: type 0). Texts stay valid until the same function runs again.
unsigned short SPD_DeviceType(unsigned char* data);
const char* SPD_DeviceTypeString(unsigned char* data);
unsigned short SPD_SPDBytesTotal(unsigned char* data);
unsigned short SPD_UtilizedSize(unsigned char* data);
unsigned short SPD_ModuleType(unsigned char* data);
const char* SPD_ModuleTypeString(unsigned char* data);
uint64_t SPD_MemorySize(unsigned char* data);
const char* SPD_ModuleManufacturer(unsigned char* data);
unsigned short SPD_ModuleManufacturerIdentifier(unsigned char* data);
unsigned short SPD_ModuleProductIdentifier(unsigned char* data);
const char* SPD_ModulePartNumber(unsigned char* data);
unsigned short SPD_ModuleRevisionCode(unsigned char* data);
const char* SPD_ModuleManufacturingDate(unsigned char* data);
uint64_t SPD_ModuleSerialNumber(unsigned char* data);
unsigned short SPD_DataWidth(unsigned char* data);
unsigned short SPD_PrimaryBusWidth(unsigned char* data);
unsigned short SPD_DataConfiguration(unsigned char* data);
unsigned short SPD_NumberOfRanks(unsigned char* data);
unsigned short SPD_BufferedRegistered(unsigned char* data);
unsigned short SPD_BusFrequency(unsigned char* data);
unsigned short SPD_DDRFrequencyType(unsigned char* data);
const char* SPD_VoltageInterface(unsigned char* data);
unsigned short SPD_MemoryMarkOffset(unsigned char* data);
unsigned short SPD_MemoryMarkCrcSize(unsigned char* data);
unsigned short SPD_MemorySubsystemControllerManufacturerIdentifier(unsigned char* data);
unsigned short SPD_MemorySubsystemControllerProductIdentifier(unsigned char* data);

// CRC-16/XMODEM of a byte run.
unsigned short SpdCrc16(const unsigned char* data, unsigned count);

struct SPD_DDR3 {
    unsigned short _SPDBytesTotal() const;
    unsigned short UtilizedSize() const;
    const char* sSPDRevision() const;

    unsigned short _ModuleType() const;
    uint64_t _TotalSDRAMCapacity() const;
    unsigned short NumberOfBanks() const;
    unsigned short NumberOfRowAddressBits() const;
    unsigned short NumberOfColumnAddressBits() const;
    unsigned short _SDRAMDeviceWidth() const;
    unsigned short _NumberOfRanks() const;
    unsigned short _PrimaryBusWidth() const;
    unsigned short DataWidth() const;
    uint64_t MemorySize() const;
    // tCKmin in ps; 0 when a timebase divisor is 0 or the value leaves 0..65535.
    unsigned short SDRAMCycleTime() const;
    const char* sSupportedCASLatencies() const;
    const char* sVoltageInterface() const;
    unsigned short TCaseMax() const;
    unsigned short ModuleThermalSensor() const;
    unsigned short _SDRAMDeviceType() const;
    const char* sModuleHeigth() const;
    const char* sModuleThickness() const;
    unsigned short ReferenceRawCardUsed() const;
    unsigned short HeatSpreaderSolution() const;
    const char* sRegisterManufacturer() const;
    unsigned short RegisterRevisionNumber() const;
    unsigned short AddressCommandParity() const;
    const char* sModuleManufacturer() const;
    const char* sModuleManufacturingDate() const;
    const char* sModulePartNumber() const;
    const char* sDeviceManufacturer() const;

private:
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
};

// Views of the DDR4 register byte: their start is image byte 131.
struct SPD_DDR4_REGISTERED {
    unsigned short NumberOfRegisters() const;
    const char* sRegisterType() const;

private:
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
};

struct SPD_DDR4_LOAD_REDUCED {
    unsigned short NumberOfRegisters() const;
    const char* sRegisterAndDataBufferTypes() const;

private:
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
};

struct SPD_DDR4 {
    unsigned short _SPDBytesUsed() const;
    unsigned short _SPDBytesTotal() const;
    const char* sSPDRevision() const;

    unsigned short _ModuleType() const;
    uint64_t _TotalSDRAMCapacityPerDie() const;
    unsigned short NumberOfBanks() const;
    unsigned short NumberOfRowAddressBits() const;
    unsigned short NumberOfColumnAddressBits() const;
    unsigned short SDRAMDeviceType() const;
    const char* sMaximumActivateCount() const;
    unsigned short tMAW() const;
    const char* sVoltageInterface() const;
    unsigned short _SDRAMDeviceWidth() const;
    unsigned short NumberOfRanks() const;
    unsigned short _PrimaryBusWidth() const;
    unsigned short DataWidth() const;
    unsigned short ModuleThermalSensor() const;
    unsigned short MTB() const;
    unsigned short FTB() const;
    // tCKAVGmin in ps; 0 when it is negative.
    unsigned short SDRAMCycleTime() const;
    const char* sSupportedCASLatencies() const;
    const char* sModuleHeigth() const;
    const char* sModuleThickness() const;
    unsigned short _ReferenceRawCardUsed() const;
    const char* sReferenceRawCardUsed() const;
    unsigned short _ReferenceRawCardRevision() const;
    unsigned short HeatSpreaderSolution() const;
    const char* sRegister() const;
    const char* sRegisterManufacturer() const;
    unsigned short RegisterRevisionNumber() const;
    unsigned short DataBufferRevisionNumber() const;
    const char* sModuleManufacturer() const;
    const char* sModuleManufacturingDate() const;
    const char* sModulePartNumber() const;
    const char* sDRAMManufacturer() const;
    uint64_t MemorySize() const;

    // Timings in ps (signed: a fine offset may make them negative).
    int64_t tCKAVGmin() const;
    int64_t tCKAVGmax() const;
    int64_t tAAmin() const;
    int64_t tRCDmin() const;
    int64_t tRPmin() const;
    int64_t tRASmin() const;
    int64_t tRCmin() const;
    int64_t tRFC1min() const;
    int64_t tRFC2min() const;
    int64_t tRFC4min() const;
    int64_t tFAWmin() const;
    int64_t tRRD_Smin() const;
    int64_t tRRD_Lmin() const;
    int64_t tCCD_Lmin() const;
    int64_t tWRmin() const;
    int64_t tWTR_Smin() const;
    int64_t tWTR_Lmin() const;
    void Dump() const;

    const SPD_DDR4_REGISTERED* Registered() const;
    const SPD_DDR4_LOAD_REDUCED* LoadReduced() const;

private:
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
    int64_t Timing(unsigned count, int fine) const;
};

struct SPD_DDR5 {
    unsigned short _SPDBytesTotal() const;
    const char* sSPDRevision() const;

    unsigned short _ModuleType() const;
    unsigned short _SDRAMDensityPerDie(unsigned short sel) const;
    unsigned short _DiePerPackage(unsigned short sel) const;
    unsigned short SDRAMDeviceType(unsigned short sel) const;
    unsigned short _SDRAMDeviceWidth(unsigned short sel) const;
    unsigned short NumberOfRowAddressBits() const;
    unsigned short NumberOfColumnAddressBits() const;
    unsigned short NumberOfBanks() const;
    const char* sBurstLength() const;
    const char* sVoltageInterface() const;
    unsigned short ThermalSensorManufacturer() const;
    unsigned short ThermalSensorDeviceType() const;
    unsigned short ThermalSensorRevisionNumber() const;
    unsigned short ModuleThermalSensor() const;
    const char* sModuleHeigth() const;
    const char* sModuleThickness() const;
    unsigned short _ReferenceRawCardUsed() const;
    const char* sReferenceRawCardUsed() const;
    unsigned short _ReferenceRawCardRevision() const;
    unsigned short HeatSpreaderSolution() const;
    unsigned short TCaseMax() const;
    unsigned short NumberOfRanks() const;
    unsigned short _PrimaryBusWidth() const;
    unsigned short DataWidth() const;
    uint64_t MemorySize() const;
    const char* sRegister() const;
    const char* sRegisterManufacturer() const;
    unsigned short RegisterRevisionNumber() const;
    unsigned short DataBufferRevisionNumber() const;
    const char* sModuleManufacturer() const;
    const char* sModuleManufacturingDate() const;
    const char* sModulePartNumber() const;
    const char* sDRAMManufacturer() const;
    unsigned short SDRAMCycleTime() const;
    const char* sSupportedCASLatencies() const;

    uint64_t tCKAVGmin() const;
    uint64_t tCKAVGmax() const;
    uint64_t tAAmin() const;
    uint64_t tRCDmin() const;
    uint64_t tRPmin() const;
    uint64_t tRASmin() const;
    uint64_t tRCmin() const;
    uint64_t tWRmin() const;
    uint64_t tRFC1min() const;  // ns
    uint64_t tRFC2min() const;
    uint64_t tRFCsbmin() const;
    uint64_t tRFC1_dlrmin() const;
    uint64_t tRFC2_dlrmin() const;
    uint64_t tRFCsb_dlrmin() const;
    uint64_t tRRD_Lmin() const;  // ps
    uint64_t tCCD_Lmin() const;
    uint64_t tFAWmin() const;
    uint64_t tCCD_L_WRTmin() const;
    uint64_t tCCD_S_WRTmin() const;
    void Dump() const;

private:
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
    uint64_t Word(unsigned at) const;
    uint64_t RankSizeGB(unsigned short sel, unsigned channels) const;
};

struct SPD_NVM {
    unsigned short _SPDBytesUsed() const;
    unsigned short _SPDBytesTotal() const;
    const char* sSPDRevision() const;

    unsigned short _InterfaceType() const;
    const char* sModuleNominalVoltage() const;
    unsigned short MTB() const;
    unsigned short FTB() const;
    int64_t tCKAVGmin() const;
    int64_t tCKAVGmax() const;
    unsigned short ModuleTypeAndRevision() const;
    const char* sModuleType() const;
    const char* sDataBufferTypes() const;
    unsigned short HeatSpreaderSolution() const;
    const char* sNVMDataBufferManufacturer() const;
    uint64_t IndividualNVMDieDensityInMB() const;
    unsigned short NVMPackageType() const;
    unsigned short _NVMDieWidth() const;
    unsigned short NVMPackagesPerRank() const;
    unsigned short _EffectiveNVMChannelDataWidth() const;
    unsigned short _EffectiveNVMChannelExtensionWidth() const;
    unsigned short _NVMChannelSpareWidth() const;
    unsigned short _ThermalSensor() const;
    const char* sNVMMemorySubsystemControllerManufacturer() const;
    const char* sNVMManufacturer() const;
    const char* sModuleManufacturer() const;
    const char* sModuleManufacturingDate() const;
    const char* sModulePartNumber() const;
    uint64_t MemoryCapacity() const;
    void Dump() const;

private:
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
};

struct SPD_NVM2 {
    unsigned short _SPDBytesTotal() const;
    const char* sSPDRevision() const;

    unsigned short _InterfaceType() const;
    const char* sModuleNominalVoltage() const;
    uint64_t tCKAVGmin() const;
    uint64_t tCKAVGmax() const;
    unsigned short ModuleTypeAndRevision() const;
    const char* sModuleType() const;
    const char* sDataBufferTypes() const;
    unsigned short HeatSpreaderSolution() const;
    const char* sNVMDataBufferManufacturer() const;
    uint64_t IndividualNVMDieDensityInMB() const;
    unsigned short NVMPackageType() const;
    unsigned short _NVMDieWidth() const;
    unsigned short NVMPackagesPerRank() const;
    unsigned short _EffectiveNVMChannelDataWidth() const;
    unsigned short _EffectiveNVMChannelExtensionWidth() const;
    unsigned short _NVMChannelSpareWidth() const;
    unsigned short _ThermalSensor() const;
    const char* sNVMMemorySubsystemControllerManufacturer() const;
    const char* sNVMManufacturer() const;
    const char* sModuleManufacturer() const;
    const char* sModuleManufacturingDate() const;
    const char* sModulePartNumber() const;
    uint64_t MemoryCapacity() const;
    void Dump() const;

private:
    const unsigned char* B() const { return reinterpret_cast<const unsigned char*>(this); }
};

// Shared rules of the views (SpdCommon.cpp).
namespace SpdRules {
// "%X.%X" of the revision byte in the caller's 4-character buffer.
const char* Revision(char* buffer, unsigned char b);
// Module height and thickness texts (11-character buffers).
const char* Height(char* buffer, unsigned char b);
const char* Thickness(char* buffer, unsigned char b);
// A fixed-width field copied with its NUL.
const char* Copy(char* buffer, const unsigned char* p, unsigned width);
// "%X,%X" of the BCD year (+2000h) and week.
const char* Date(char* buffer, unsigned size, unsigned char year, unsigned char week);
// The manufacturer of an identification byte pair.
const char* Manufacturer(const unsigned char* pair);
// Bus width code (bits 2-0): 8, 16, 32, 64, else 0xFFFF.
unsigned short BusWidth(unsigned char b);
// DDR4 SDRAM package code of a package byte.
unsigned short Ddr4Package(unsigned char b);
// Text of a timing in ps as "%4lu.%03lu" (aligned) or "%lu.%03lu"; negative values keep their sign.
const char* Nanoseconds(char* buffer, unsigned size, int64_t ps, bool aligned);
}  // namespace SpdRules
