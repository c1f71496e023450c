// Byte positions of the JEDEC SPD layouts read by the decoders, one namespace
// per generation. Positions count from the image start, except the DDR4
// register views, which start at image byte 131.
#pragma once

// Bytes shared by the type detection and the oldest layouts.
namespace SpdPos {
enum : unsigned short {
    kSizes = 0,            // bytes used/total, CRC coverage (DDR3)
    kRevision = 1,         // SPD revision of DDR3 and later
    kMemoryType = 2,       // fundamental memory type
    kRambusType = 3,       // RAMBUS: module form
    kOldRevision = 62,     // SPD revision of types 1 to 5
    kOldChecksum = 63,     // additive checksum of types 1 to 7
    kRambusForm = 111,     // RAMBUS: module form of the first layout
    kCrcLow = 126,         // CRC of types 8 to 11
    kCrcShortCount = 117,  // DDR3 and FB-DIMM with the coverage bit: bytes 0 to 116
    kBlockCount = 126,     // bytes covered by the CRC of a 128-byte block
    kBlock1 = 128,
    kBlock2 = 256,
    kBlock3 = 384,
    kBlock1Crc = 254,  // module-specific section CRC of DDR4 and NVM
    kBlock2Crc = 382,  // NVM block 2 CRC
    kBlock3Crc = 510,  // NVM block 3 CRC; DDR5 and NVM2 CRC, over bytes 0 to 509
    kHighest = 607,    // no decoder reads beyond this position
};
}  // namespace SpdPos

namespace SpdDdr3Pos {
enum : unsigned short {
    kModuleType = 3,
    kDensity = 4,
    kAddressing = 5,
    kVoltage = 6,
    kOrganisation = 7,
    kBusWidth = 8,
    kFineTimebase = 9,
    kMtbDividend = 10,
    kMtbDivisor = 11,
    kTckMin = 12,
    kCasLow = 14,
    kCasHigh = 15,
    kThermalOptions = 31,
    kThermalSensor = 32,
    kPackageType = 33,
    kTckMinFine = 34,
    kModuleHeight = 60,
    kModuleThickness = 61,
    kRawCard = 62,
    kLrHeatSpreader = 63,       // load-reduced: heat spreader
    kRegHeatSpreader = 64,      // registered: heat spreader; load-reduced: register revision
    kRegManufacturer = 65,      // two bytes
    kRegRevision = 67,          // registered
    kModuleManufacturer = 117,  // two bytes
    kYear = 120,
    kWeek = 121,
    kPartNumber = 128,
    kPartNumberLength = 18,
    kDramManufacturer = 148,  // two bytes
};
}  // namespace SpdDdr3Pos

namespace SpdDdr4Pos {
enum : unsigned short {
    kModuleType = 3,
    kDensity = 4,
    kAddressing = 5,
    kPackageType = 6,
    kActivate = 7,
    kVoltage = 11,
    kOrganisation = 12,
    kBusWidth = 13,
    kThermalSensor = 14,
    kTimebases = 17,
    kTckMin = 18,
    kTckMax = 19,
    kCas = 20,  // four bytes
    kTaa = 24,
    kTrcd = 25,
    kTrp = 26,
    kTrasTrcHigh = 27,
    kTrasLow = 28,
    kTrcLow = 29,
    kTrfc1 = 30,  // low, high
    kTrfc2 = 32,
    kTrfc4 = 34,
    kTfawHigh = 36,
    kTfawLow = 37,
    kTrrdS = 38,
    kTrrdL = 39,
    kTccdL = 40,
    kTwrHigh = 41,
    kTwrLow = 42,
    kTwtrHigh = 43,
    kTwtrSLow = 44,
    kTwtrLLow = 45,
    kFineTccdL = 117,
    kFineTrrdL = 118,
    kFineTrrdS = 119,
    kFineTrc = 120,
    kFineTrp = 121,
    kFineTrcd = 122,
    kFineTaa = 123,
    kFineTckMax = 124,
    kFineTckMin = 125,
    kModuleHeight = 128,
    kModuleThickness = 129,
    kRawCard = 130,
    kRegister = 131,  // start of the register views
    kHeatSpreader = 132,
    kRegManufacturer = 133,  // two bytes
    kRegRevision = 135,
    kDataBufferRevision = 139,
    kModuleManufacturer = 320,  // two bytes
    kYear = 323,
    kWeek = 324,
    kPartNumber = 329,
    kPartNumberLength = 20,
    kDramManufacturer = 350,  // two bytes
};
}  // namespace SpdDdr4Pos

namespace SpdDdr5Pos {
enum : unsigned short {
    kModuleType = 3,
    kFirstDensity = 4,
    kAddressing = 5,
    kFirstWidth = 6,
    kBanks = 7,
    kSecondDensity = 8,
    kSecondWidth = 10,
    kBurst = 12,
    kTckMin = 20,  // 16-bit timings, little-endian
    kTckMax = 22,
    kCas = 24,  // five bytes
    kTaa = 30,
    kTrcd = 32,
    kTrp = 34,
    kTras = 36,
    kTrc = 38,
    kTwr = 40,
    kTrfc1 = 42,
    kTrfc2 = 44,
    kTrfcSb = 46,
    kTrfc1Dlr = 48,
    kTrfc2Dlr = 50,
    kTrfcSbDlr = 52,
    kTrrdL = 70,
    kTccdL = 73,
    kTfaw = 82,
    kTccdLWtr = 85,
    kTccdSWtr = 88,
    kThermalManufacturer = 210,  // two bytes
    kThermalSensor = 212,
    kThermalRevision = 213,
    kModuleHeight = 230,
    kModuleThickness = 231,
    kRawCard = 232,
    kHeatSpreader = 233,
    kRanks = 234,
    kBusWidth = 235,
    kRegManufacturer = 240,  // two bytes
    kRegister = 242,
    kRegRevision = 243,
    kDataBufferRevision = 247,
    kModuleManufacturer = 512,  // two bytes
    kYear = 515,
    kWeek = 516,
    kPartNumber = 521,
    kPartNumberLength = 30,
    kDramManufacturer = 552,  // two bytes
};
}  // namespace SpdDdr5Pos

namespace SpdNvmPos {
enum : unsigned short {
    kInterfaceType = 3,
    kVoltage = 11,
    kTimebases = 17,
    kTckMin = 18,
    kTckMax = 19,
    kFineTckMax = 124,
    kFineTckMin = 125,
    kModuleType = 130,
    kDataBufferType = 131,
    kHeatSpreader = 132,
    kDataBufferManufacturer = 133,  // two bytes
    kDieDensity = 176,
    kPackageType = 178,
    kDieWidth = 180,
    kChannelWidths = 181,
    kThermalSensor = 182,
    kControllerManufacturer = 194,  // two bytes
    kNvmManufacturer = 235,         // two bytes
    kModuleManufacturer = 320,      // two bytes
    kYear = 323,
    kWeek = 324,
    kPartNumber = 329,
    kPartNumberLength = 20,
    kDay = 353,
};
}  // namespace SpdNvmPos

namespace SpdNvm2Pos {
enum : unsigned short {
    kInterfaceType = 3,
    kTckMin = 20,
    kTckMax = 22,
    kThermalSensor = 212,
    kHeatSpreader = 233,
    kDataBufferManufacturer = 244,  // two bytes
    kModuleManufacturer = 512,      // two bytes
    kYear = 515,
    kWeek = 516,
    kPartNumber = 521,
    kPartNumberLength = 30,
    kModuleType = 551,
    kDay = 555,
    kNvmManufacturer = 589,  // two bytes
    kDieDensity = 592,
    kPackageType = 594,
    kDieWidth = 596,
    kChannelWidths = 597,
    kControllerManufacturer = 606,  // two bytes
};
}  // namespace SpdNvm2Pos

// Positions the facade reads itself: the older layouts (types 1 to 8) and the
// identification fields of the generations that the views do not cover.
namespace SpdOldPos {
enum : unsigned short {
    kRows = 3,
    kColumns = 4,
    kRanks = 5,  // FB-DIMM: module height and thickness
    kWidthLow = 6,
    kWidthHigh = 7,  // FB-DIMM: organisation
    kVoltage = 8,
    kCycle = 9,
    kFbdMtbDividend = 10,
    kConfiguration = 11,  // FB-DIMM: cycle time divisor
    kDeviceWidth = 13,
    kBurst = 16,
    kBanks = 17,
    kCas = 18,
    kDdr2Thickness = 19,
    kDdr2ModuleType = 20,
    kModuleAttributes = 21,
    kDdr2TCase = 47,
    kManufacturer = 64,  // eight bytes, continuation codes first
    kLocation = 72,
    kPartNumber = 73,
    kPartNumberLength = 18,
    kRevision = 91,  // two bytes
    kYear = 93,
    kWeek = 94,
    kSerial = 95,  // four bytes
    kSdramFrequency = 126,
};
}  // namespace SpdOldPos

namespace SpdFbdPos {
enum : unsigned short {
    kVoltage = 3,
    kAddressing = 4,
    kHeight = 5,
    kModuleType = 6,
    kOrganisation = 7,
    kCycle = 9,
    kMtbDividend = 10,
    kMtbDivisor = 11,
    kTCase = 33,
    kRegManufacturer = 115,     // two bytes
    kModuleManufacturer = 117,  // two bytes, also DDR3
    kLocation = 119,            // also DDR3
    kYear = 120,
    kWeek = 121,
    kSerial = 122,  // four bytes, also DDR3
    kPartNumber = 128,
    kPartNumberLength = 18,
    kRevision = 146,          // two bytes, also DDR3
    kDramManufacturer = 148,  // two bytes
};
}  // namespace SpdFbdPos

namespace SpdRambusPos {
enum : unsigned short {
    kRows = 3,
    kColumns = 4,
    kBanks = 5,
    kFrequencyHigh = 35,
    kFrequencyLow = 37,
    kDevices = 99,
    kWidth = 100,
    kVoltageSecond = 105,
    kVoltageFirst = 110,
};
}  // namespace SpdRambusPos

namespace SpdIdPos {
enum : unsigned short {
    kDdr4Location = 322,  // also NVM
    kDdr4Serial = 325,    // four bytes, also NVM
    kDdr4Revision = 349,  // also NVM
    kDdr4Stepping = 352,
    kDdr5Location = 514,  // also NVM2
    kDdr5Serial = 517,    // four bytes, also NVM2
    kDdr5Revision = 551,  // bits 7-4, also NVM2
    kDdr5Stepping = 554,  // also NVM2
    kDdr5BusWidth = 235,
    kNvmRawCard = 130,
    kNvmProduct = 192,     // two bytes
    kNvmController = 196,  // two bytes
    kNvmStepping = 198,
    kNvmPackage = 178,
    kNvmTCase = 179,
    kNvmRegRevision = 135,
    kNvmBufferRevision = 139,
    kNvm2RawCard = 232,
    kNvm2BufferRevision = 247,
    kNvm2Product = 584,  // two bytes
    kNvm2RegRevision = 586,
    kNvm2Package = 594,
    kNvm2TCase = 595,
    kNvm2Controller = 602,  // two bytes
};
}  // namespace SpdIdPos
