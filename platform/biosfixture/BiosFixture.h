// Test-only maker of BIOS images: the maker's control files, volumes that
// carry them (named by an extended header, or plain), and whole images made
// of a base image (an OVMF code image) with such volumes appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqbios {

typedef std::vector<uint8_t> Bytes;

// Name GUIDs in their stored form.
extern const uint8_t kSignOn[16], kSignOn2[16], kImageInfo[16], kBoardInfo[16], kBiosDependency[16],
    kBiosDependency2[16], kFeatureDependency[16], kUpdateControl[16], kPreserveControl[16], kExchangeControl[16],
    kUpdateText[16], kManufactureData[16], kFileVersion[16], kVolumeInfo[16], kSecureFlashUpdateControl[16],
    kAmiFwCapsule[16];
extern const uint8_t kControlVolumeName[16], kMainVolumeName[16];

struct VolumeInfoEntry {
    uint32_t start;
    uint32_t size;
    uint16_t type;
};

// What a control volume tells about its image.
struct BiosRecipe {
    uint32_t boardId = 0x0D3A1;
    uint8_t subfunctionId = 'A';
    uint8_t functionId = 'B';
    uint8_t biosId[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    uint32_t vendorCreator = 0x1D4E;  // creator code in bits 0-15, vendor in 16-23
    uint32_t imageType = 1;
    bool fImageInfo = true;
    uint8_t imageInfoState = 0x07;  // logical FFS state
    bool fBoardInfo = true;
    bool fDependency = false;
    uint8_t minBiosId[8] = {};
    uint8_t maxBiosId[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::vector<std::vector<uint8_t>> exclusions;  // 8 bytes each
    bool fExclusionTerminator = true;
    bool fSecureFlash = false;
    uint32_t updateMode = 1;
    bool fCapsule = false;
    uint32_t capsuleFlags = 0x00050000;
    std::vector<VolumeInfoEntry> volumeInfo;
    bool fSignOn = true;
    bool fSignOnInMain = false;  // Aptio V: the sign-on record in a main volume
    std::string signOnBiosText = "V1.2.3.4 R5.6.7";
    std::string manufacturer = "Quorvel Technology Solutions (QLT)";
    bool fAptioIV = false;  // files in a volume without extended header
};

// One section (4-byte header) and an FFS file of erase polarity 1. checksum:
// attribute 0x40 with a real file checksum, else the fixed 0xAA.
Bytes Section(uint8_t type, const Bytes& body);
Bytes FfsFile(const uint8_t name[16], uint8_t type, const Bytes& body, uint8_t logicalState = 0x07,
              bool fChecksum = true);
// A control file: FREEFORM, one RAW section with data.
Bytes ControlFile(const uint8_t name[16], const Bytes& data, uint8_t logicalState = 0x07);
// A sign-on record of the UEFI form (revision 5).
Bytes SignOnRecord(const std::string& manufacturer, const std::string& biosText);
// An FFS2 volume; with a name, an extended header in a pad file ahead of the files.
Bytes Volume(const std::vector<Bytes>& files, const uint8_t* fvName, size_t minSize = 0);

Bytes ImageInfoData(const BiosRecipe& s);
Bytes BoardInfoData(const BiosRecipe& s);
Bytes DependencyData(const BiosRecipe& s);
// The control files the recipe asks for, in table order (sign-on left out
// when it belongs in the main volume).
std::vector<Bytes> ControlFiles(const BiosRecipe& s);
// The volumes carrying the control files: (main volume with the sign-on
// record, then) control volume.
Bytes ControlVolumes(const BiosRecipe& s);
// base followed by the control volumes.
Bytes MakeImage(const Bytes& base, const BiosRecipe& s);
// A small image: a main volume with one sign-on file, then the control volume.
Bytes SmallImage(const BiosRecipe& s);
// A small image of the simulated firmware's default board (0x0E5A, variant 1)
// with the 7-byte BIOS id given, erased space up to nSize (at least its own size).
Bytes DefaultBoardImage(const uint8_t biosId[7], size_t nSize = 0);

bool ReadFile(const std::string& path, Bytes& out);
bool WriteFile(const std::string& path, const Bytes& data);
// Position of needle in hay, or -1.
long long Find(const Bytes& hay, const uint8_t* needle, size_t n, size_t from = 0);

}  // namespace zqbios
