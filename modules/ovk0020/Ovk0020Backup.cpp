// The BIOS backup: the flash image, the NVRAM variables and a package
// description written into a destination folder, usable as an update package
// of this module.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CBupCreateFromUefiFolder.h"
#include "CBupInfo.h"
#include "CCUefiImageInfo.h"
#include "CEfiGuid.h"
#include "COvk0020ModuleExt.h"
#include "CStoreObj.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "Ovk0020BupTokens.h"
#include "Ovk0020ResIds.h"
#include "Ovk0020Util.h"
#include "ResString.h"

using namespace ovk0020;

namespace {

// Reads the flash image and the NVRAM variables into members, then writes both with a package
// description into the destination folder. The caller repeats OVK_DoBiosBackup, and each call
// copies its values into the step record, lets the frame run and copies the results back.
// StartBackup checks the hardware and lists the steps; saving comes last because it uses what the
// two reading steps left in m_FlashImage and m_NvramNew. The paths written so far are kept in
// m_arWrittenFiles, so that a failing call can remove them again.
const uint32_t kBackupBlock = 65536;
const char kManufacturerDefault[] = "Quorvel";

// Prints bytes 6 down to 0 behind a fixed 00, always 18 characters. Bytes 01 02 03 04 05 06 07 in
// memory give "0x0007060504030201". The returned pointer belongs to cs and is good only while cs
// lives unchanged.
const char* BiosId2Hex(const UEFI_BIOS_ID& id, CString& cs)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&id);
    cs.Format("0x00%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", p[6], p[5], p[4], p[3], p[2], p[1], p[0]);
    return cs;
}

// Returns string constants, so the result needs no buffer and never expires. Mode 3 gives "2.1",
// and a mode above 3 gives "Unknown".
const char* ProcessVersion2Str(uint32_t ulMode)
{
    switch (ulMode) {
    case 0: return "Undefined";
    case 1: return "1.0";
    case 2: return "2.0";
    case 3: return "2.1";
    default: return "Unknown";
    }
}

}  // namespace

uint32_t COvk0020ModuleExt::OVK_DoBiosBackup(COvkBackInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BackInfo.iSeq=%d", static_cast<int>(info.m_iSeq));
    // Only the starting call sets the destination; a different path in a later call of the same
    // backup has no effect.
    if (info.m_iSeq == OVK_SEQ_START)
        m_csDestFolder = info.m_csDestPath;
    m_Rec.dwVersion = info.m_dwVersion;
    m_Rec.iSeq = info.m_iSeq;
    m_Rec.ulProgress = info.m_ulProgress;
    const uint32_t ulRet = OperationCallWithStart(m_Rec, m_defBackup, &COvk0020ModuleExt::StartBackup);
    // Covers a failure in any step as well as in the start, so a broken backup does not leave its
    // listed files behind.
    if (OVK_STATUS_FAILED(ulRet))
        BackupFilesRemove();
    // Copied back after a failure too, so that the caller receives the part and status texts of
    // the error.
    info.m_iSeq = m_Rec.iSeq;
    info.m_ulDuration = 0;
    info.m_ulProgress = m_Rec.ulProgress;
    info.m_csPartInfo = m_Rec.csPartInfo;
    info.m_csStatusInfo = m_Rec.csStatusInfo;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, iSeq=%d\nPart=%s\nStatus=%s",
                 static_cast<unsigned long>(ulRet), static_cast<int>(info.m_iSeq),
                 static_cast<const char*>(info.m_csPartInfo), static_cast<const char*>(info.m_csStatusInfo));
    return ulRet;
}

// Does all checks before it lists a step; any failure returns a status and the reading never
// begins.
uint32_t COvk0020ModuleExt::StartBackup(std::vector<CStepDef>& steps)
{
    const uint32_t uOp = OVK_OP_DO_BIOS_BACKUP;
    VersionWarning(m_Rec.dwVersion, "BackInfo");
    // Has to come before the first check that can fail: OVK_DoBiosBackup deletes whatever is
    // listed when the start fails.
    m_arWrittenFiles.clear();
    if (!HardwareReady(uOp, __PRETTY_FUNCTION__))
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    if (!m_hw->HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "HardwareAccessCheck failed", "%s", "");
        m_Rec.csPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
        m_Rec.csStatusInfo = StringResLoad(IDS_FLASH_WRITE_PROTECTED);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INSUFFICIENT_PRIVILEGES);
    }
    m_ulImageSize = 0;
    // A size of 0 counts as a failure even if the call succeeds, since there would be nothing to
    // read.
    if (!m_hw->GetImageInfo(m_ulImageSize) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "- m_hw.GetImageInfo failed!", "%s", "");
        m_Rec.csStatusInfo = m_hw->StatusText();
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    CheckHardwareSoftware();
    m_Rec.csStatusInfo.Empty();
    steps.clear();
    // A flash below 64 KiB still reads in one step.
    const unsigned ulBiosSteps = m_ulImageSize / kBackupBlock > 0 ? m_ulImageSize / kBackupBlock : 1;
    // The step count only scales the progress. A flash of 8 MiB gives 8388608 / 65536 = 128 steps,
    // 100000 bytes give 1, and 32768 bytes would give 0 and are raised to 1.
    steps.push_back({ulBiosSteps, IDS_ARCHIVATING_BIOS, &COvk0020ModuleExt::StateBackupBios, "StateBackupBios"});
    steps.push_back({1, IDS_ARCHIVATING_NVRAM, &COvk0020ModuleExt::StateBackupNvram, "StateBackupNvram"});
    steps.push_back({1, IDS_SAVING_FILES, &COvk0020ModuleExt::StateBackupFilesSave, "StateBackupFilesSave"});
    return 0;
}

void COvk0020ModuleExt::CompletionBackup() { m_Rec.csPartInfo = StringResLoad(IDS_ARCHIVATING_COMPLETED); }

// Emptying the list at the end keeps a second failure from deleting the same paths again, by when
// they may hold other files.
void COvk0020ModuleExt::BackupFilesRemove()
{
    for (const CString& cs : m_arWrittenFiles) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "removing the file of the failed backup", "path='%s'",
                     static_cast<const char*>(cs));
        unlink(cs);
    }
    m_arWrittenFiles.clear();
}

// Fetches the whole flash with one call, however many steps were planned, and parses it for the
// saving step.
uint32_t COvk0020ModuleExt::StateBackupBios()
{
    m_Rec.csStatusInfo.Empty();
    // The analysis may point into the flash image: drop both before it changes.
    m_UefiInfoVol.cleanup();
    m_FlashImage.CleanUp();
    // The buffer belongs to the image object, so no path here frees it. A null buffer takes the
    // same error branch as a failed read.
    uint8_t* pBuffer = m_FlashImage.DataInit(m_ulImageSize);
    if (pBuffer == nullptr || !m_hw->RetrieveImageUefi(pBuffer, m_ulImageSize)) {
        // Asked only after a failure, to tell a protected device from other read errors in both
        // the status code and the text.
        if (m_hw->FlashWriteProtected()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error",
                         "RetrieveImage failed and flash device is write protected", "%s", "");
            m_Rec.csStatusInfo = StringResLoad(IDS_FLASH_WRITE_PROTECTED);
            return OVK_STATUS_MAKE(OVK_OP_DO_BIOS_BACKUP, OVK_RSN_DEVICE_ACCESS_DENIED);
        }
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Could not retrieve image (size = %d)",
                     static_cast<int>(m_ulImageSize));
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_READ_BIOS_IMAGE);
        return OVK_STATUS_MAKE(OVK_OP_DO_BIOS_BACKUP, OVK_RSN_INTERNAL);
    }
    // The volume type has to be registered before the import, which is where the image is parsed.
    m_FlashImage.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
    if (m_FlashImage.DataImportNChk() != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "- Could not import image", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_READ_BIOS_IMAGE);
        return OVK_STATUS_MAKE(OVK_OP_DO_BIOS_BACKUP, OVK_RSN_INTERNAL);
    }
    // The one call read everything, so the action is ended here instead of being counted down with
    // StepDone.
    m_Actions.Kill(0);
    return 0;
}

// Gets the variables as a new[] buffer and hands it to m_NvramNew, which the saving step writes
// out.
uint32_t COvk0020ModuleExt::StateBackupNvram()
{
    m_Rec.csStatusInfo.Empty();
    uint8_t* pData = nullptr;
    uint32_t ulUsed = 0;
    // Reset so that the error trace does not show the size of an earlier backup.
    m_ulNvramImageSize = 0;
    if (!m_hw->RetrieveNvramVariables(pData, m_ulNvramImageSize, ulUsed)) {
        // Until Attach takes the buffer it belongs to this function. It starts as null, so this
        // also holds when the call allocated nothing.
        delete[] pData;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not retrieve NVRAM image", "size = %d",
                     static_cast<int>(m_ulNvramImageSize));
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_READ_NVRAM);
        return OVK_STATUS_MAKE(OVK_OP_DO_BIOS_BACKUP, OVK_RSN_INTERNAL);
    }
    // The variables file takes the buffer, also when it refuses it.
    if (!m_NvramNew.Attach(pData, m_ulNvramImageSize, ulUsed)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not import NVRAM image", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_READ_NVRAM);
        return OVK_STATUS_MAKE(OVK_OP_DO_BIOS_BACKUP, OVK_RSN_INTERNAL);
    }
    m_Actions.Kill(0);
    return 0;
}

// Whatever can fail without touching the disk, the analysis and the reduced image, is done first.
// Then come the BIOS file, the NVRAM file and the description, which names the other two.
uint32_t COvk0020ModuleExt::StateBackupFilesSave()
{
    const uint32_t ulFail = OVK_STATUS_MAKE(OVK_OP_DO_BIOS_BACKUP, OVK_RSN_INVALID_FILE);
    m_Rec.csStatusInfo.Empty();
    if (!m_FlashImage.IsLoaded()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "No BIOS data to save!", "%s", "");
        return ulFail;
    }
    // The analysis may refer to memory of m_FlashImage and is queried down to the end of this
    // function, so the image must not change in between.
    if (m_UefiInfoVol.Analyze(m_FlashImage, false) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not load BIOS information volume", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_SAVE_BIOS_ARCHIVE);
        return ulFail;
    }
    const uint32_t ulBoard = m_hw->BoardIdGet();
    CString csBiosFile = m_hw->FlashInfoGet().csBiosUpdateFileName;
    // The name comes from the flash information and is joined to the destination folder below, so
    // one that contains a path could lead outside that folder.
    if (!csBiosFile.IsEmpty() && !MscFileNameUsable(csBiosFile)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "BIOS update file name is a path: not used",
                     "name='%s'", static_cast<const char*>(csBiosFile));
        csBiosFile.Empty();
    }
    // Catches both a name that was missing and one that was just rejected.
    if (csBiosFile.IsEmpty())
        CUefiFirmwareVolume::OmfFileNameMake(csBiosFile, "D", ulBoard, ".UPD");
    CString csNvramFile;
    CUefiFirmwareVolume::OmfFileNameMake(csNvramFile, "C", ulBoard, ".NVU");

    CUefiFile newImage;
    CStoreObjMem somReduced;
    // Copies the well-known volumes and files into a smaller image and serialises it in memory.
    // That copy goes into the description; the full image is saved as a file of its own.
    if (!CBupCreateFromUefiFolder::TransferWellknownVolumesWithWellKnownFiles(m_UefiInfoVol, newImage) ||
        newImage.SaveFromStructureTo(somReduced, false) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "fwfNew.SaveFromStructureTo failed", "%s", "");
        return ulFail;
    }
    m_csSavedBiosPath.Format("%s/%s", static_cast<const char*>(m_csDestFolder), static_cast<const char*>(csBiosFile));
    if (m_FlashImage.SaveTo(m_csSavedBiosPath) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Failed to save BIOS file", "path='%s'",
                     static_cast<const char*>(m_csSavedBiosPath));
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_SAVE_BIOS_ARCHIVE);
        return ulFail;
    }
    m_arWrittenFiles.push_back(m_csSavedBiosPath);
    // SaveTo receives only the folder, so the name has to be set beforehand. The path listed after
    // the save is put together from the same two parts.
    m_NvramNew.FilenameSet(csNvramFile);
    if (!m_NvramNew.SaveTo(m_csDestFolder)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "m_NvramNew.SaveTo failed", "name='%s'",
                     static_cast<const char*>(csNvramFile));
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_SAVE_BIOS_ARCHIVE);
        return ulFail;
    }
    m_arWrittenFiles.push_back(m_csDestFolder + "/" + csNvramFile);

    const char* pszManufacturer = m_UefiInfoVol.BiosCopyrightManufacturerGet();
    // The getter may return null, which becomes an empty text and so leads to the default.
    m_csManufacturer = pszManufacturer != nullptr ? pszManufacturer : "";
    if (m_csManufacturer.IsEmpty()) {
        m_csManufacturer = kManufacturerDefault;
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "No manufacturer info from UEFI image",
                     "defaulted to %s", kManufacturerDefault);
    } else {
        const int n = m_csManufacturer.Find(kManufacturerDefault);
        // Drops the words in front of the name: found at position 10, the text is kept from
        // character 10 on. Position 0 needs no cut, and -1 means not found and leaves the text as
        // it is.
        if (n > 0)
            m_csManufacturer = m_csManufacturer.Mid(n);
    }
    CUefiFirmwareVolume::SysInfo2Str(m_csPackageSystemId, ulBoard, 0);
    m_UefiInfoVol.GetBiosAndSysInfoAsText(m_csPackageBiosId);

    CBupInfo bup;
    bup.TokenNameSet(CBupInfo::s_szTokenRoot, 0, CBupInfo::s_szRootNameV1);
    const CString csDate = CTime::GetCurrentTime().Format(StringResLoad(IDS_DATE_FORMAT));
    const bool fSecure = m_UefiInfoVol.Exists_SecureFlashUpdateControlFfs();
    // Read only when the image has the secure update control file. Should the getter leave it
    // alone, 0 prints as "Undefined".
    uint32_t ulMode = 0;
    if (fSecure)
        m_UefiInfoVol.UpdateModeGet(ulMode);
    // Tokens are added in the order of this table. The file token appears twice, first for the
    // BIOS file and then for the NVRAM file.
    const struct {
        const char* pszName;
        CString csContent;
    } tokens[] = {
        {kNameManufacturer, m_csManufacturer},
        {kNameSystemId, m_csPackageSystemId},
        {kNameBiosId, m_csPackageBiosId},
        {kNameBuildDate, csDate},
        {kNamePackType, kPackTypeArchive320},
        {kNameFile, csBiosFile},
        {kNameFile, csNvramFile},
        {kNameUpdateProcess, fSecure ? "secure_kvd" : "std_kvd"},
        {kNameProcessVersion, fSecure ? ProcessVersion2Str(ulMode) : "1.0"},
    };
    for (const auto& t : tokens)
        bup.TokenAdd(CBupInfo::s_szRootNameV1, 0, t.pszName, t.csContent, nullptr);
    // The current id, and below it the minimum id, are written only if the image carries the file
    // they are read from; otherwise the token is absent rather than zero.
    if (m_UefiInfoVol.Exists_ImageInfoFfs()) {
        UEFI_BIOS_ID id = {};
        m_UefiInfoVol.BiosIdGet(id);
        CString cs;
        bup.TokenAdd(CBupInfo::s_szRootNameV1, 0, kNameCurBiosId, BiosId2Hex(id, cs), nullptr);
    }
    if (m_UefiInfoVol.Exists_BiosDependencyFfs()) {
        UEFI_BIOS_ID id = {};
        m_UefiInfoVol.MinBiosIdGet(id);
        CString cs, csText;
        bup.TokenAdd(CBupInfo::s_szRootNameV1, 0, kNameMinBiosId, BiosId2Hex(id, cs), nullptr);
        bup.TokenAdd(CBupInfo::s_szRootNameV1, 0, kNameMinBiosVersion, CCUefiImageInfo::UefiBiosID2Str(&id, csText),
                     nullptr);
    }
    // Added with empty content first, so that the next call has a token to fill with the reduced
    // image.
    bup.TokenAdd(CBupInfo::s_szRootNameV1, 0, kNameBinary, "", nullptr);
    bup.TokenContentSetAsBin(CBupInfo::s_szTokenBinaryV1, 0, somReduced.BaseAddressGet(),
                             static_cast<uint32_t>(somReduced.SizeGet()));
    const CString csBupPath = m_csDestFolder + "/" + CBupInfo::s_szFileNameV1;
    bup.FileSaveTo(csBupPath);
    m_arWrittenFiles.push_back(csBupPath);
    m_Actions.StepDone();
    // The backup is complete and its files now belong to the user. With the list empty, a later
    // failing call cannot delete them.
    m_arWrittenFiles.clear();
    return 0;
}
