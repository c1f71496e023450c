// Version data of the two EEPROMs, the image file and the chassis, and the
// image file layout.
#pragma once

#include <stdint.h>

#include <string>

// Image file layout.
const long long kImageMinimumSize = 31391965;       // smaller files are reported (error 21)
const long long kImageLargeLayoutFrom = 0x2DF0000;  // larger files use the second set of offsets
const long long kImageBootVersionSmall = 0xFFA0;
const long long kImageBootVersionLarge = 0x40020;
const long long kImageInfoAreaSmall = 0x1DF0000;
const long long kImageInfoAreaLarge = 0x2DF0000;
const int kImageInfoSearchBytes = 256;
const char kImageInfoMarker[] = "OEM_FW-Info=";
const int kImageMaxEntries = 16;

// Positions inside one entry of the information area (m: board field length).
const int kEntryFwMajor = 0, kEntryFwMinor = 3, kEntryFwLetter = 5, kEntrySdrrMajor = 7, kEntrySdrrMinor = 10,
          kEntryBoard = 13;
const int kEntryIdMajorAfterBoard = 1, kEntryIdMinorAfterBoard = 3, kEntryNextMarkAfterBoard = 10,
          kEntryNextAfterBoard = 12;

// Answer bytes of Get EEPROM Version Info.
const int kEepFwMajor = 9, kEepFwMinor = 10, kEepFwLetter = 12, kEepSdrrMajor = 13, kEepSdrrMinor = 14,
          kEepSdrrIdMinor = 16, kEepSdrrIdMajor = 17, kEepBootMajor = 20, kEepBootMinor = 21;

const int SDRR_ID_MATCHED = 97;
const int SDRR_ID_MISMATCHED = 98;
const int kNoMatch = 255;

struct EepromVersions {
    int iBootMajor = 0, iBootMinor = 0, iFwMajor = 0, iFwMinor = 0, iFwLetter = 0, iSdrrMajor = 0, iSdrrMinor = 0;
    int iSdrrId = 0;
    char szState[10] = "";
};

struct ImageVersions {
    int iBootMajor = 0, iBootMinor = 0, iFwMajor = 0, iFwMinor = 0, iFwLetter = 0;
    int aiSdrrMajor[kImageMaxEntries] = {}, aiSdrrMinor[kImageMaxEntries] = {}, aiSdrrId[kImageMaxEntries] = {};
    std::string sSdrrIdList;  // ids as four digits, one blank between
    int iLastSdrrIdMajor = 0;
    int iEntries = 0;
};

extern EepromVersions gbl_Eeprom[3];  // 1 and 2
extern ImageVersions gbl_Image;
extern int gbl_SdrIdChassis;
extern int gbl_foundSdrrIdIndexChassis;
extern int gbl_foundSdrrIdIndexEeprom;
extern int gbl_SdrrIdErrorNumber;

// The image file's versions; the number of the failing step (0: none). The
// debug lines name the file shownName when given.
int ReadImageVersions(const char* name, ImageVersions& image, const char* shownName = nullptr);
// The SDRR id in the 2nd custom field of the product info area, 0 when none.
int ChassisSdrrIdFromProm(const uint8_t prom[256]);
