// Versions of the EEPROMs, the image file and the chassis; SDRR id matching,
// version compare, generation check and the versions table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "Flob.h"
#include "FlobCheckedImage.h"
#include "FlobCommands.h"
#include "FlobVersions.h"

// Collects the versions of both EEPROMs and of the image file and the SDRR id of the chassis, then
// decides whether an EEPROM needs the image. FindOutVersionInfos sets the order: generation check,
// chassis PROM, EEPROMs, image, then the two searches that tie an image entry to the chassis id
// and to an EEPROM id. The results stay in globals that TestIfSdrrIdMatched,
// CheckTheVersionsForFlash and PrintVersions read, so the gathering must come first. Chassis and
// image are gathered once, the EEPROMs at each call. An SDRR id is one number, major * 100 +
// minor, and 0 stands for none.
EepromVersions gbl_Eeprom[3];
ImageVersions gbl_Image;
int gbl_SdrIdChassis = 0;
int gbl_foundSdrrIdIndexChassis = kNoMatch;
int gbl_foundSdrrIdIndexEeprom = kNoMatch;
int gbl_SdrrIdErrorNumber = 0;

namespace {

// Set at the end of the first FindOutVersionInfos; later calls then skip the chassis PROM and the
// image.
bool s_bVersionsGathered = false;
// Set only after a supported controller was found, so a failed check is made again at the next
// call.
bool s_bGenerationChecked = false;

const char kDashes[] = "-------------------------------------------------------------------------------\n";

// n bytes at offset; false when the file does not hold them.
bool ReadAt(FILE* f, long long size, long long offset, size_t n, char* out)
{
    // The size is tested first because a seek behind the end of a file succeeds. With 100 bytes, 2
    // bytes at offset 98 are accepted and at offset 99 refused.
    if (offset < 0 || offset + static_cast<long long>(n) > size || fseeko(f, offset, SEEK_SET) != 0)
        return false;
    return fread(out, 1, n, f) == n;
}

int TwoDigits(const char* p)
{
    // The two bytes carry no terminator, so they are copied before strtol. It stops at the first
    // other character: "07" gives 7, "4x" gives 4 and "xx" gives 0.
    char t[3] = {p[0], p[1], '\0'};
    return static_cast<int>(strtol(t, nullptr, 10));
}

// A two-digit decimal field, "00" when it can't be read.
bool Field(FILE* f, long long size, long long at, int& value)
{
    // ReadAt may fail halfway, so the value is set from ok and not from what is left in the
    // buffer.
    char b[2] = {'0', '0'};
    bool ok = ReadAt(f, size, at, 2, b);
    value = ok ? TwoDigits(b) : 0;
    return ok;
}

// Returns 0 or the number of the step that failed, which ERROR 22 shows. Steps 2 to 4 fail before
// any entry is read; with a later step the entries stored so far stay in img.
int ReadImage(FILE* f, long long size, const char* name, ImageVersions& img)
{
    // The file size alone selects the layout, for both offsets. A size of exactly
    // kImageLargeLayoutFrom still counts as small.
    long long boot = size > kImageLargeLayoutFrom ? kImageBootVersionLarge : kImageBootVersionSmall;
    long long area = size > kImageLargeLayoutFrom ? kImageInfoAreaLarge : kImageInfoAreaSmall;
    // The boot version is stored as two binary bytes, unlike the digit texts of the entries.
    signed char bootBytes[2];
    if (!ReadAt(f, size, boot, 2, reinterpret_cast<char*>(bootBytes)))
        return 2;
    img.iBootMajor = bootBytes[0];
    img.iBootMinor = bootBytes[1];
    // The smallest image holds less than the 256 bytes after the area's start.
    char head[kImageInfoSearchBytes];
    // Takes what the file still holds, at most the search length: 100 bytes behind the start of
    // the area give n = 100, and a file that ends before the area gives 0 and step 3.
    const size_t n =
        size - area >= kImageInfoSearchBytes ? sizeof head : static_cast<size_t>(size > area ? size - area : 0);
    if (n == 0 || !ReadAt(f, size, area, n, head))
        return 3;
    const size_t markLen = strlen(kImageInfoMarker);
    long long base = -1;
    // The condition keeps the compare inside the bytes read. Case is ignored and the first hit
    // counts.
    for (size_t i = 0; i + markLen <= n; ++i) {
        if (strncasecmp(head + i, kImageInfoMarker, markLen) == 0) {
            // base points just behind the marker; the offsets of the entry fields are counted from
            // it.
            base = area + static_cast<long long>(i + markLen);
            break;
        }
    }
    if (base < 0)
        return 4;
    for (int entry = 0;; ++entry) {
        // Tested before the arrays are written. Reaching the limit is no error: the entries read
        // so far are kept and 0 is returned.
        if (entry >= kImageMaxEntries) {
            DEBUG_PRINT(10, "DEBUG[10]: More than %d SDRR entries in firmware image file '%s': the rest is ignored\n",
                        kImageMaxEntries, name);
            return 0;
        }
        // Keeps the first failure only. The reads of firmware and SDRR version go on after it, so
        // each of these variables has a value when the firmware version is stored below.
        int step = 0;
        int fwMajor, fwMinor, sdrrMajor, sdrrMinor, idMajor = 0, idMinor = 0;
        char letter = '0';
        if (!Field(f, size, base + kEntryFwMajor, fwMajor))
            step = 5;
        if (!Field(f, size, base + kEntryFwMinor, fwMinor) && step == 0)
            step = 6;
        if (!ReadAt(f, size, base + kEntryFwLetter, 1, &letter)) {
            letter = '0';
            if (step == 0)
                step = 20;
        }
        if (!Field(f, size, base + kEntrySdrrMajor, sdrrMajor) && step == 0)
            step = 7;
        if (!Field(f, size, base + kEntrySdrrMinor, sdrrMinor) && step == 0)
            step = 8;
        long long m = 0;
        if (step == 0) {
            char c;
            // The board field has no fixed length and ends at a blank; m counts its characters. A
            // file that ends before a blank gives step 9.
            for (;; ++m) {
                if (!ReadAt(f, size, base + kEntryBoard + m, 1, &c)) {
                    step = 9;
                    break;
                }
                if (c == ' ')
                    break;
            }
        }
        // Points at that blank. A board field of 5 characters puts it at base + kEntryBoard + 5,
        // and the id and the next entry are found from here.
        long long board = base + kEntryBoard + m;
        if (step == 0 && !Field(f, size, board + kEntryIdMajorAfterBoard, idMajor))
            step = 10;
        if (step == 0 && !Field(f, size, board + kEntryIdMinorAfterBoard, idMinor))
            step = 11;
        // The image has one firmware version, so each entry overwrites the one before.
        img.iFwMajor = fwMajor;
        img.iFwMinor = fwMinor;
        img.iFwLetter = static_cast<unsigned char>(letter);
        // Step 11 is let through: only the second half of the id is missing and counts as 0. The
        // entry is stored and the step is returned further down.
        if (step != 0 && step != 11)
            return step;
        img.aiSdrrMajor[entry] = sdrrMajor;
        img.aiSdrrMinor[entry] = sdrrMinor;
        // Major 4 and minor 11 give 411, shown as 0411 by %04d.
        img.aiSdrrId[entry] = idMajor * 100 + idMinor;
        img.iLastSdrrIdMajor = idMajor;
        img.iEntries = entry + 1;
        DEBUG_PRINT(20, "DEBUG[20]: Found SDRR entry no %d in firmware image file, SDRR ID: %04d\n", entry + 1,
                    img.aiSdrrId[entry]);
        char id[8];
        // The remainder keeps the number to four digits, so digits and blank fit into the 8 bytes.
        snprintf(id, sizeof id, "%04d ", img.aiSdrrId[entry] % 10000);
        img.sSdrrIdList += id;
        DEBUG_PRINT(10, "DEBUG[10]: image file '%s'  baseAddress %0llxL  fwFileSize %0llXL \n", name, base, size);
        DEBUG_PRINT(30, "DEBUG[30]: FindOutTheFwImageFileVersions failure step: %d\n", step);
        DEBUG_PRINT(30, "DEBUG[30]: FindOutTheFwImageFileVersions board field length: %lld\n", m);
        DEBUG_PRINT(30, "DEBUG[30]: FindOutTheFwImageFileVersions firmware: %02d.%02d%c\n", fwMajor, fwMinor, letter);
        DEBUG_PRINT(30, "DEBUG[30]: FindOutTheFwImageFileVersions SDRR version major: %02d\n", sdrrMajor);
        DEBUG_PRINT(30, "DEBUG[30]: FindOutTheFwImageFileVersions SDRR version minor: %02d\n", sdrrMinor);
        DEBUG_PRINT(30, "DEBUG[30]: FindOutTheFwImageFileVersions SDRR id major: %02d\n", idMajor);
        DEBUG_PRINT(30, "DEBUG[30]: FindOutTheFwImageFileVersions SDRR id minor: %02d\n", idMinor);
        if (step == 11)
            return step;
        char next[2];
        // The entry is already stored here, so step 12 loses just the question whether another one
        // follows.
        if (!ReadAt(f, size, board + kEntryNextMarkAfterBoard, 2, next))
            return 12;
        // A colon and a blank announce another entry; anything else ends the list normally.
        if (next[0] != ':' || next[1] != ' ')
            return 0;
        // Moves the base to the next entry, where the same field offsets apply again.
        base = board + kEntryNextAfterBoard;
    }
}

}  // namespace

// Returns -1 when the file can't be opened, otherwise the step of ReadImage. img is reset first,
// so no values of an earlier file remain. shownName replaces the path in the messages, which
// matters when name is a private copy.
int ReadImageVersions(const char* name, ImageVersions& img, const char* shownName)
{
    img = ImageVersions();
    FILE* f = fopen(name, "rb");
    if (f == nullptr)
        return -1;
    struct stat st;
    // Without a size the file counts as empty, and the first read then fails with step 2.
    long long size = fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    int step = ReadImage(f, size, shownName ? shownName : name, img);
    fclose(f);
    if (step == 2 || step == 3 || step == 4)
        img.sSdrrIdList.clear();
    // Each id was added with a blank behind it; the last one goes.
    if (!img.sSdrrIdList.empty() && img.sSdrrIdList.back() == ' ')
        img.sSdrrIdList.pop_back();
    return step;
}

// Walks the product area of the FRU data field by field, since the lengths vary, and reads the id
// from the ninth field. 0 is returned when a field is missing, the data runs past the 256 bytes or
// the text holds no number.
int ChassisSdrrIdFromProm(const uint8_t prom[256])
{
    static const char* const kFields[] = {"Manufacturer Name type/length byte",
                                          "Product Name type/length byte",
                                          "Product Part/Model Number type/length byte",
                                          "Product Version type/length byte",
                                          "Product Serial Number type/length byte",
                                          "Asset Tag type/length byte",
                                          "FRU File ID type/length byte",
                                          "1st Custom product info area field"};
    // The header gives the start of the area in units of 8 bytes: 10 means offset 80, and the
    // first type/length byte is then at 83.
    int offset = prom[4] * 8;
    // The value 31 gives offset 248 and passes; 32 gives 256, outside the PROM.
    if (offset + 2 > 255) {
        DEBUG_PRINT(10, "DEBUG[10]: Unexpected Field in Chassis ID PROM 'undefined Data index': 0x%02x\n", offset + 3);
        DEBUG_PRINT(10, "DEBUG[10]: Unexpected Field in Chassis ID PROM '%s': 0x%02x\n", kFields[0], 0xC1);
        return 0;
    }
    int pos = offset + 3;
    for (const char* field : kFields) {
        // A field can move pos on by up to 64, so the range is tested before each read.
        if (pos > 255)
            return 0;
        // 0xC1 marks the end of the fields; before the ninth one this means there is no id.
        if (prom[pos] == 0xC1) {
            DEBUG_PRINT(10, "DEBUG[10]: Unexpected Field in Chassis ID PROM '%s': 0x%02x\n", field, 0xC1);
            return 0;
        }
        // The low six bits are the length: 0xC4 at 83 means four bytes of data, and the next field
        // starts at 88.
        pos += 1 + (prom[pos] & 0x3F);
    }
    if (pos > 255)
        return 0;
    uint8_t tl = prom[pos];
    if (tl == 0xC1) {
        DEBUG_PRINT(10, "DEBUG[10]: Field in Chassis ID PROM '2nd Custom product info area field' is 0xC1 (no SDRR ID "
                        "entry)\n");
        return 0;
    }
    // A byte of 0 is let through and the four bytes after it are read; any other byte must give
    // the length 4.
    if (tl != 0 && (tl & 0x3F) != 4) {
        DEBUG_PRINT(10,
                    "DEBUG[10]: Unexpected Field in Chassis ID PROM '2nd Custom product info area field': 0x%02x\n"
                    "Number of Bytes is not 4: 0x%02x (4 Bytes for SDRR ID String e.g. 0411)",
                    tl, tl & 0x3F);
        return 0;
    }
    // The last byte read is at pos + 4, so that index must be within 255.
    if (pos + 4 > 255)
        return 0;
    char text[5] = {static_cast<char>(prom[pos + 1]), static_cast<char>(prom[pos + 2]),
                    static_cast<char>(prom[pos + 3]), static_cast<char>(prom[pos + 4]), '\0'};
    // Base 10 is given explicitly, so the leading zero of "0411" does not make it octal; the
    // result is 411.
    int id = static_cast<int>(strtol(text, nullptr, 10));
    DEBUG_PRINT(10, "DEBUG[10]: SDRR ID found in Chassis ID PROM: %04d\n", id);
    return id;
}

void CheckTheSystemObmxNumber()
{
    if (s_bGenerationChecked)
        return;
    IpmiCmd_GetDeviceId();
    if (RespByteText(kAnswerCompletionCode) != "00")
        ErrorAndExit(6, "ERROR 06: Communication with BMC not possible\n");
    int id = RespByteHex(kAnswerDeviceId);
    // The low four bits alone name the generation, so the device ids 0x24 and 0x34 both give 4.
    int low = id & 0x0F;
    if (low == 4) {
        DEBUG_PRINT(10, "DEBUG[10]: The system has an Obmx S4 (Device ID: 0x%02X)\n", id);
    } else if (low == 5) {
        DEBUG_PRINT(10, "DEBUG[10]: The system has an Obmx S5 (Device ID: 0x%02X)\n", id);
    } else {
        ErrorAndExit(
            8,
            "ERROR 08: The system has no Obmx S4 or Obmx S5 (exp: 0x%02X or 0x%02X, real: 0x%02X, Device ID: 0x%02X)\n",
            4, 5, low, id);
        // Reached when ErrorAndExit comes back; the flag stays false.
        return;
    }
    s_bGenerationChecked = true;
}

void FindOutTheEepromVersions()
{
    // The index equals the EEPROM number sent to the controller, so element 0 is not filled here.
    for (int e = 1; e <= 2; ++e) {
        IpmiCmd_GetEepromVersinInfo(e);
        EepromVersions& v = gbl_Eeprom[e];
        v.iFwMajor = RespByteHex(kEepFwMajor);
        v.iFwMinor = RespByteHex(kEepFwMinor);
        v.iFwLetter = RespByteHex(kEepFwLetter);
        v.iBootMajor = RespByteHex(kEepBootMajor);
        v.iBootMinor = RespByteHex(kEepBootMinor);
        // The SDRR numbers go through RespByteDec, the firmware and boot numbers through
        // RespByteHex. The id is joined as in ReadImage, so the two can be compared.
        v.iSdrrMajor = RespByteDec(kEepSdrrMajor);
        v.iSdrrMinor = RespByteDec(kEepSdrrMinor);
        v.iSdrrId = RespByteDec(kEepSdrrIdMajor) * 100 + RespByteDec(kEepSdrrIdMinor);
    }
    IpmiCmd_DualImageSupport(7, 0);
    // Each answer other than 1 counts as the second EEPROM running.
    bool first = RespByteHex(kAnswerOemValue) == 1;
    snprintf(gbl_Eeprom[1].szState, sizeof gbl_Eeprom[1].szState, "%s", first ? "Running" : "Inactive");
    snprintf(gbl_Eeprom[2].szState, sizeof gbl_Eeprom[2].szState, "%s", first ? "Inactive" : "Running");
}

void FindOutTheSdrIdOutOfTheChassisIdProm()
{
    DEBUG_PRINT(10, "DEBUG[10]: Get the SDRR ID out of the Chassis ID PROM\n");
    uint8_t prom[256] = {};
    // 16 requests of 16 bytes fill the 256. Each part is copied at once, because the next request
    // reuses gbl_IpmiResponse.
    for (int offset = 0; offset < 256; offset += 16) {
        IpmiCmd_ReadFruData(offset);
        memcpy(prom + offset, gbl_IpmiResponse + kAnswerFruData, 16);
    }
    DEBUG_PRINT(10, "\nChassis FRU Data (Product Info Area):\n");
    DEBUG_PRINT(10, "-----------------------------------------------\n");
    for (int row = 0; row < 16; ++row) {
        std::string line;
        for (int i = 0; i < 16; ++i) {
            char b[4];
            snprintf(b, sizeof b, "%02x ", prom[row * 16 + i]);
            line += b;
        }
        DEBUG_PRINT(10, "%s\n", line.c_str());
    }
    DEBUG_PRINT(10, "-----------------------------------------------\n\n");
    gbl_SdrIdChassis = ChassisSdrrIdFromProm(prom);
}

void FindOutTheFwImageFileVersions()
{
    gbl_Image = ImageVersions();
    const char* name = gbl_ImageNameComplete;
    // Skipped when only the file's versions are to be shown. A missing file is an exit error, a
    // file that is too small is reported and still read.
    if (name[0] != '\0' && !gbl_Cla.bShowFileVersions) {
        struct stat st;
        if (stat(name, &st) != 0) {
            ErrorAndExit(27, "ERROR 27: Firmware image file <%s> does not exist\n", name);
        } else if (st.st_size < kImageMinimumSize) {
            ErrorAndNoExit(21, "ERROR 21: Wrong file size of the firmware image file '%s': %d bytes\n", name,
                           static_cast<int>(st.st_size));
        }
    }
    DEBUG_PRINT(10, "DEBUG[10]: Open the firmware image file '%s'\n", name);
    if (name[0] == '\0')
        return;
    // The checks read the private copy that the flash sends.
    std::string reason;
    // An empty reason means there is nothing to add to the message; otherwise it goes on a second
    // line.
    if (!CheckedImageTake(name, reason)) {
        if (reason.empty())
            ErrorAndExit(5, "ERROR 05: Firmware image file <%s> could not be opened\n", name);
        else
            ErrorAndExit(5, "ERROR 05: Firmware image file <%s> could not be opened\n    %s\n", name, reason.c_str());
        return;
    }
    // Reads the copy but passes the user's file name for the messages.
    int step = ReadImageVersions(CheckedImagePath(), gbl_Image, name);
    if (step < 0) {
        ErrorAndExit(5, "ERROR 05: Firmware image file <%s> could not be opened\n", name);
        return;
    }
    // Only reported: what was read before the failing step stays in gbl_Image.
    if (step != 0)
        ErrorAndNoExit(22, "ERROR 22: Seek error [%d] with the firmware image file '%s'\n", step, name);
}

void SetTheFoundSdrrIdIndexChassis()
{
    gbl_foundSdrrIdIndexChassis = kNoMatch;
    for (int i = 0; i < kImageMaxEntries; ++i) {
        // Unused slots hold 0 and so does an unknown chassis id; without the first test these two
        // would match. The first matching entry wins.
        if (gbl_Image.aiSdrrId[i] != 0 && gbl_Image.aiSdrrId[i] == gbl_SdrIdChassis) {
            gbl_foundSdrrIdIndexChassis = i;
            break;
        }
    }
    if (gbl_foundSdrrIdIndexChassis != kNoMatch)
        DEBUG_PRINT(10, "DEBUG[10]: SDRR ID in Chassis (%04d) and firmware image file (%s) matched in index %d [0-n]\n",
                    gbl_SdrIdChassis, gbl_Image.sSdrrIdList.c_str(), gbl_foundSdrrIdIndexChassis);
    else
        DEBUG_PRINT(10, "DEBUG[10]: SDRR ID in Chassis (%04d) and firmware image (%s) file mismatched\n",
                    gbl_SdrIdChassis, gbl_Image.sSdrrIdList.c_str());
}

void SetTheFoundSdrrIdIndexEeprom()
{
    gbl_foundSdrrIdIndexEeprom = kNoMatch;
    int matched = 0;
    // The second EEPROM is searched only when the first had no match, so the index belongs to
    // EEPROM 1 if both ids are in the image.
    for (int e = 1; e <= 2 && gbl_foundSdrrIdIndexEeprom == kNoMatch; ++e) {
        for (int i = 0; i < kImageMaxEntries; ++i) {
            if (gbl_Image.aiSdrrId[i] != 0 && gbl_Image.aiSdrrId[i] == gbl_Eeprom[e].iSdrrId) {
                gbl_foundSdrrIdIndexEeprom = i;
                matched = gbl_Eeprom[e].iSdrrId;
                break;
            }
        }
    }
    if (gbl_foundSdrrIdIndexEeprom != kNoMatch)
        DEBUG_PRINT(10, "DEBUG[10]: SDRR ID in EEPROM (%04d) and firmware image file (%s) matched in index %d [0-n]\n",
                    matched, gbl_Image.sSdrrIdList.c_str(), gbl_foundSdrrIdIndexEeprom);
    else
        DEBUG_PRINT(10, "DEBUG[10]: SDRR ID in EEPROM (%04d) and firmware image (%s) file mismatched\n",
                    gbl_Eeprom[1].iSdrrId, gbl_Image.sSdrrIdList.c_str());
}

void FindOutVersionInfos()
{
    CheckTheSystemObmxNumber();
    if (!s_bVersionsGathered)
        FindOutTheSdrIdOutOfTheChassisIdProm();
    // Not tied to the flag: a call after a flash sees the new versions.
    FindOutTheEepromVersions();
    if (!s_bVersionsGathered)
        FindOutTheFwImageFileVersions();
    // The searches compare the image with the chassis and EEPROM ids, so they come after all the
    // reads and are repeated with the fresh EEPROM data.
    SetTheFoundSdrrIdIndexChassis();
    SetTheFoundSdrrIdIndexEeprom();
    s_bVersionsGathered = true;
}

int TestIfSdrrIdMatched()
{
    // 0 unless a mismatch is found below: 44 stands for the chassis, 45 for the EEPROM.
    gbl_SdrrIdErrorNumber = 0;
    if (gbl_Cla.bIgnore) {
        DEBUG_PRINT(10, "DEBUG[10]: Test if the SDRR ID matched, ignore switch is set: SDRR_ID_MATCHED\n");
        return SDRR_ID_MATCHED;
    }
    // A known chassis id decides alone: if it is not in the image, a matching EEPROM id does not
    // help. The EEPROM is asked only when the chassis test is switched off or found no id.
    if (!gbl_Cla.bNoCheckSdrrIdChassis && gbl_SdrIdChassis != 0) {
        if (gbl_foundSdrrIdIndexChassis == kNoMatch) {
            DEBUG_PRINT(10,
                        "DEBUG[10]: Test if the SDRR ID matched, SDRR ID mismatched in Chassis: SDRR_ID_MISMATCHED\n");
            gbl_SdrrIdErrorNumber = 44;
            return SDRR_ID_MISMATCHED;
        }
        DEBUG_PRINT(10, "DEBUG[10]: Test if the SDRR ID matched, SDRR ID matched in Chassis: SDRR_ID_MATCHED\n");
        return SDRR_ID_MATCHED;
    }
    DEBUG_PRINT(10, "DEBUG[10]: Test if the SDRR ID matched, no Test in Chassis\n");
    if (!gbl_Cla.bNoCheckSdrrIdEeprom) {
        if (gbl_foundSdrrIdIndexEeprom == kNoMatch) {
            DEBUG_PRINT(10,
                        "DEBUG[10]: Test if the SDRR ID matched, SDRR ID mismatched in EEPROM: SDRR_ID_MISMATCHED\n");
            gbl_SdrrIdErrorNumber = 45;
            return SDRR_ID_MISMATCHED;
        }
        DEBUG_PRINT(10, "DEBUG[10]: Test if the SDRR ID matched, SDRR ID matched in EEPROM: SDRR_ID_MATCHED\n");
        return SDRR_ID_MATCHED;
    }
    // With both tests out of play nothing speaks against the image, so it counts as matched.
    DEBUG_PRINT(10, "DEBUG[10]: Test if the SDRR ID matched, no Test in Chassis and EEPROM: SDRR_ID_MATCHED\n");
    return SDRR_ID_MATCHED;
}

// Gives 1 to flash, 98 for an SDRR id mismatch and 99 when the image brings nothing newer; the
// result is also left in gbl_FlashIt.
int CheckTheVersionsForFlash(int eeprom)
{
    const EepromVersions& e1 = gbl_Eeprom[1];
    const EepromVersions& e2 = gbl_Eeprom[2];
    const ImageVersions& im = gbl_Image;
    // Major and minor become one number that can be compared: 1.19 gives 119 and 2.05 gives 205.
    int bootFile = im.iBootMajor * 100 + im.iBootMinor, fwFile = im.iFwMajor * 100 + im.iFwMinor;
    // Without a matching entry the first entry's SDRR version stands for the image.
    int idx = gbl_foundSdrrIdIndexEeprom != kNoMatch ? gbl_foundSdrrIdIndexEeprom : 0;
    int sdrrFile = im.aiSdrrMajor[idx] * 100 + im.aiSdrrMinor[idx];
    // Slot 0 is a filler, so the EEPROM number is the index here too.
    int boot[3] = {0, e1.iBootMajor * 100 + e1.iBootMinor, e2.iBootMajor * 100 + e2.iBootMinor};
    int fw[3] = {0, e1.iFwMajor * 100 + e1.iFwMinor, e2.iFwMajor * 100 + e2.iFwMinor};
    int sdrr[3] = {0, e1.iSdrrMajor * 100 + e1.iSdrrMinor, e2.iSdrrMajor * 100 + e2.iSdrrMinor};
    if (gbl_ImageNameComplete[0] == '\0')
        ErrorAndExit(4, "ERROR 04: Firmware image file missing\n");
    int result;
    if (TestIfSdrrIdMatched() == SDRR_ID_MISMATCHED) {
        DEBUG_PRINT(10, "DEBUG[10]: SDRR ID in EEPROM (%04d) and firmware image (%s) file mismatched\n", e1.iSdrrId,
                    im.sSdrrIdList.c_str());
        result = 98;
    } else if (eeprom == 1 || eeprom == 2) {
        const int E = eeprom;
        const EepromVersions& ev = gbl_Eeprom[E];
        // One older part is enough, even if another part is newer than the file: with boot 105 and
        // firmware 119 on both sides, SDRR 310 against 311 in the file gives 1.
        if (boot[E] < bootFile || fw[E] < fwFile || sdrr[E] < sdrrFile)
            result = 1;
        else if (fw[E] == fwFile && im.iFwLetter > ev.iFwLetter)
            result = 1;
        else
            result = 99;
    } else {
        result = 99;
    }
    // Comes last, so it overrides the mismatch 98 as well as 99.
    if (gbl_Cla.bForced)
        result = 1;
    DEBUG_PRINT(
        10,
        "DEBUG[10]: Compare versions (file and %s EEPROM):\n           BootFile: %04d  FwFile: %04d%c  SdrrFile: "
        "%04d\n           BootEep1: %04d  FwEep1: %04d%c  SdrrEep1: %04d\n           BootEep2: %04d  FwEep2: "
        "%04d%c  SdrrEep2: %04d\n           Result: %s\n",
        eeprom == 2 ? "2nd" : "1st", bootFile, fwFile, im.iFwLetter ? im.iFwLetter : ' ', sdrrFile, boot[1], fw[1],
        e1.iFwLetter ? e1.iFwLetter : ' ', sdrr[1], boot[2], fw[2], e2.iFwLetter ? e2.iFwLetter : ' ', sdrr[2],
        result == 1 ? "FLASH" : "NOT_FLASH");
    gbl_FlashIt = result;
    return result;
}

void PrintVersions()
{
    PRINT("%s", kDashes);
    const ImageVersions& im = gbl_Image;
    // Version 0.0 is what an image that was not read leaves behind.
    if (im.iFwMajor == 0 && im.iFwMinor == 0) {
        PRINT("Image file:  not available\n");
    } else {
        // One line for each entry, up to the first id 0. Boot and firmware version are the same in
        // each line, as the image holds one of each.
        for (int i = 0; i < kImageMaxEntries && im.aiSdrrId[i] != 0; ++i)
            PRINT("Image file: Boot: %d.%02d  FW: %2d.%02d%c  SDRR: %d.%02d  SDRR-ID: %04d\n", im.iBootMajor,
                  im.iBootMinor, im.iFwMajor, im.iFwMinor, im.iFwLetter, im.aiSdrrMajor[i], im.aiSdrrMinor[i],
                  im.aiSdrrId[i]);
    }
    static const char* const kNames[3] = {"", "1st", "2nd"};
    for (int e = 1; e <= 2; ++e) {
        const EepromVersions& v = gbl_Eeprom[e];
        if (v.iFwMajor == 0 && v.iFwMinor == 0)
            PRINT("%s EEPROM: not available\n", kNames[e]);
        else
            PRINT("%s EEPROM: Boot: %d.%02d  FW: %2d.%02d%c  SDRR: %d.%02d  SDRR-ID: %04d  Status: %s\n", kNames[e],
                  v.iBootMajor, v.iBootMinor, v.iFwMajor, v.iFwMinor, v.iFwLetter, v.iSdrrMajor, v.iSdrrMinor,
                  v.iSdrrId, v.szState);
    }
    if (gbl_SdrIdChassis != 0)
        PRINT("Chassis:                                        SDRR-ID: %04d\n", gbl_SdrIdChassis);
    else
        PRINT("Chassis:    not available\n");
    PRINT("%s", kDashes);
}

// The value must be the two-digit text, so "1" is not found. Mode "boot" knows all six values,
// "upload" only 01 and 02; other combinations give the error text, not a null pointer.
const char* GetSelectorText(const char* mode, const char* value)
{
    static const char* const kTexts[] = {"Auto select higher firmware version",
                                         "Image 1, low firmware image",
                                         "Image 2, high firmware image",
                                         "Auto select lower firmware version",
                                         "Auto select most recently programmed firmware",
                                         "Auto select least recently programmed firmware"};
    static const char* const kValues[] = {"00", "01", "02", "03", "04", "05"};
    bool upload = strcmp(mode, "upload") == 0;
    bool boot = strcmp(mode, "boot") == 0;
    for (int i = 0; i < 6; ++i) {
        if (strcasecmp(value, kValues[i]) != 0)
            continue;
        if (boot || (upload && (i == 1 || i == 2)))
            return kTexts[i];
    }
    return "ERROR: unknown value";
}
