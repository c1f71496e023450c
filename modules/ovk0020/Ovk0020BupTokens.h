// The package description of this module (the older form of CBupInfo, whose
// header holds its member name, root and token paths): the tokens a backup
// writes and the pack types it knows.
#pragma once

namespace ovk0020 {

// Children of the root that a backup adds, by name.
constexpr char kNameManufacturer[] = "manufacturer";
constexpr char kNameSystemId[] = "systemid";
constexpr char kNameBiosId[] = "biosid";
constexpr char kNameBuildDate[] = "builddate";
constexpr char kNamePackType[] = "packtype";
constexpr char kNameFile[] = "file";
constexpr char kNameUpdateProcess[] = "UpdateProcess";
constexpr char kNameProcessVersion[] = "ProcessVersion";
constexpr char kNameCurBiosId[] = "CurBiosId";
constexpr char kNameMinBiosId[] = "MinBiosId";
constexpr char kNameMinBiosVersion[] = "MinBiosVersion";
constexpr char kNameBinary[] = "binary";

constexpr char kPackTypeArchive320[] = "ROMSTRIDE_320_ARCHIVE";
constexpr char kPackTypeArchive30[] = "ROMSTRIDE_30_ARCHIVE";
constexpr char kPackTypeArchive2x[] = "ROMSTRIDE_2X_ARCHIVE";
constexpr char kPackTypeIndex[] = "ROMSTRIDE_INDEX";
constexpr char kPackTypeCommon[] = "ROMSTRIDE_COMMON";

}  // namespace ovk0020
