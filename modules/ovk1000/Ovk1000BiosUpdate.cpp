// The BIOS update: a step-wise operation that hands the BIOS image (and the
// configuration data when the job wants it) to the firmware by the mechanism
// chosen for this machine and drives the firmware's block update to its end.
#include "COvk1000ModuleExt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "CCUefiImageInfo.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "MscFile.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

const char s_szBiosUpdate[] = "BiosUpdate";
const char s_szCapsuleFolder[] = "EFI/UpdateCapsule";
// The two flags are 0x00010000 and 0x00040000. They are or-ed onto the flags found in the image,
// or stand alone when the image has none.
const uint32_t kCapsuleFlagsOnDisk = 0x00050000;  // CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_INITIATE_RESET
const uint32_t kCapsuleHeaderSize = sizeof(_tagCapsuleShortHeader);
const DS_Status_T kUpdateStartAccepted = DS_StatusSuccess;
const DS_Status_T kUpdateStartInvalidPassword = DS_StatusPasswordInvalid;
const uint16_t kGeneralStatusError = 2;
// Together with general status 2, this code and the next one are told apart in
// StateFlashImageUpdateBlockContinue, so that the host gets a specific reason instead of the
// internal error.
const uint16_t kErrorImageChecksum = 0x0455;
const uint16_t kErrorForbiddenRollback = 0x041B;
// A block call whose progress state did not change is repeated after this pause.
const unsigned kBlockRepeatPauseMs = 10;
const char s_szBlockProgressTimeoutKey[] = "BlockProgressTimeout";
// Also stands in for a profile value of zero or less, see BlockProgressTimeoutLoad.
const int kDefaultBlockProgressTimeoutSecs = 300;

uint32_t ErrorMake(uint32_t uOperation, uint32_t uReason) { return MscOvk2StatusMake(OVK2_SEV_ERROR, uOperation, uReason); }

uint32_t UpdateError(uint32_t uReason) { return ErrorMake(OVK2_OP_DO_BIOS_UPDATE, uReason); }

// Offset of the first volume candidate (zero vector, signature, a length) whose
// header and block map do not sum to zero; -1 when every candidate passes.
long long VolumeHeaderChecksumFailureFind(const uint8_t* p, size_t nSize)
{
    // The scan walks the file in steps of 8 bytes and takes a position as a volume header only
    // when its first 16 bytes are zero and signature and length fit. The 16-bit little-endian
    // words of the header and of the block map behind it must then add up to 0 modulo 65536.
    const size_t nHeader = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
    for (size_t pos = 0; pos + nHeader <= nSize; pos += 8) {
        const uint8_t* q = p + pos;
        if (std::any_of(q, q + 16, [](uint8_t b) { return b != 0; })) {
            continue;
        }
        // Copied out instead of cast, since the buffer need not be aligned for the structure.
        EFI_FIRMWARE_VOLUME_HEADER h;
        memcpy(&h, q, nHeader);
        if (h.Signature != EFI_FVH_SIGNATURE || h.FvLength < nHeader) {
            continue;
        }
        uint16_t usSum = 0;
        size_t at = 0;
        bool fEnded = false;
        for (; at + 2 <= nHeader; at += 2) {
            usSum = static_cast<uint16_t>(usSum + (q[at] | q[at + 1] << 8));
        }
        // The block map has no stored length here: entries are summed up to and including the
        // first with a zero count or length. The bound keeps the reading inside the file when that
        // entry is absent.
        while (!fEnded && pos + at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= nSize) {
            EFI_FV_BLOCK_MAP_ENTRY e;
            memcpy(&e, q + at, sizeof(e));
            for (size_t i = 0; i < sizeof(e); i += 2) {
                usSum = static_cast<uint16_t>(usSum + (q[at + i] | q[at + i + 1] << 8));
            }
            at += sizeof(e);
            fEnded = e.NumBlocks == 0 || e.Length == 0;
        }
        // A map that runs to the end of the file without its closing entry counts as a failure
        // too, even if the sum happens to be zero.
        if (!fEnded || usSum != 0) {
            return static_cast<long long>(pos);
        }
        // The volume passed: its contents are no candidates of their own.
        if (h.FvLength <= nSize - pos) {
            // Set 8 short of the volume's end because the loop adds 8. A volume at 0x1000 with
            // length 0x2000 sets pos to 0x2FF8, and the next candidate is looked for at 0x3000. A
            // length beyond the file does not skip, and the scan goes on inside the volume.
            pos += static_cast<size_t>(h.FvLength) - 8;
            pos -= pos % 8;
        }
    }
    return -1;
}

}  // namespace

// The BIOS update's host names the transfer folder again with each file it
// delivers: the folder is dropped with the request, so that a file not
// delivered is never looked for in the folder of an earlier delivery or at "/".
void COvk1000ModuleExt::PackageFileRequest(const CString& csName)
{
    COvk2OperationBase& rec = *m_pContext;
    // The other operations keep the source folder they were given. Only here must the host name it
    // again, and DeliveredFilePathGet refuses an empty one.
    if (CurrentOperationGet() == OVK2_OP_DO_BIOS_UPDATE) {
        rec.m_sSourcePath.clear();
    }
    m_csFileRequested = csName;
    rec.m_sNextFile = static_cast<const char*>(csName);
    rec.m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP;
}

void COvk1000ModuleExt::PasswordWipe(std::string& s)
{
    // Written through a volatile pointer so that the compiler keeps the writes, although the bytes
    // are not read again. Clearing the string alone would set its length to zero and could leave
    // the characters in its buffer.
    volatile char* p = &s[0];
    for (size_t i = 0; i < s.size(); ++i) {
        p[i] = 0;
    }
    s.clear();
}

// Takes copies of the values, not a reference to the volume, so that the comparison in
// BiosFileIsTheJudgedImage still works after the judged volume has been analysed anew or released.
void COvk1000ModuleExt::JudgedImageTake(const CUefiFirmwareVolume& vol)
{
    m_JudgedImage.m_fSet = true;
    m_JudgedImage.m_ulBoardId = vol.BoardIdGet();
    m_JudgedImage.m_ulVariantId = vol.BoardVariantIdGet();
    vol.BiosIdGet(m_JudgedImage.m_BiosId);
}

bool COvk1000ModuleExt::BiosFileIsTheJudgedImage(CUefiFile& image)
{
    // The checksums come first, so that the identity below is read from a file whose volume
    // headers are intact.
    const long long llBad = VolumeHeaderChecksumFailureFind(image.DataGet(), image.DataSizeGet());
    if (llBad >= 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "the volume header at offset 0x%llx of the BIOS file fails its checksum: the image is refused",
                     static_cast<unsigned long long>(llBad));
        return false;
    }
    if (!m_JudgedImage.m_fSet) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no BIOS package was judged fit for this system");
        return false;
    }
    // A volume of its own, so that the check leaves m_UefiInfoVol untouched.
    CUefiFirmwareVolume vol;
    if (vol.Analyze(image, true) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no control volume in the BIOS file");
        return false;
    }
    UEFI_BIOS_ID id = {};
    vol.BiosIdGet(id);
    const CJudgedImage& j = m_JudgedImage;
    // All three must agree. A file for the right board with another BIOS id is refused just like
    // one for another board, since the checks made on the package said nothing about it.
    if (vol.BoardIdGet() != j.m_ulBoardId || vol.BoardVariantIdGet() != j.m_ulVariantId ||
        CCUefiImageInfo::BiosCompare(&id, &j.m_BiosId) != 0) {
        CString csFile;
        CString csJudged;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "The BIOS file is not the image of the description",
                     "file: board 0x%x, variant 0x%x, BIOS '%s'; description: board 0x%x, variant 0x%x, BIOS '%s'",
                     vol.BoardIdGet(), vol.BoardVariantIdGet(), CCUefiImageInfo::UefiBiosID2Str(&id, csFile),
                     j.m_ulBoardId, j.m_ulVariantId, CCUefiImageInfo::UefiBiosID2Str(&j.m_BiosId, csJudged));
        return false;
    }
    return true;
}

bool COvk1000ModuleExt::DeliveredFilePathGet(const CString& csName, CString& csPath)
{
    COvk2OperationBase& rec = *m_pContext;
    const char* pszName = csName;
    // PackageFileRequest empties the folder for a BIOS update, so an empty one means that the host
    // has not answered the request. Without this check the path below would start at the root, as
    // in "/name".
    if (rec.m_sSourcePath.empty()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' was not delivered: no source folder",
                     pszName);
        return false;
    }
    // Three names must agree: the one the caller expects, the one last requested and the one in
    // the record. The record can be changed by the host between two calls, so it is compared with
    // m_csFileRequested, which the module keeps itself.
    if (csName.IsEmpty() || csName != m_csFileRequested || rec.m_sNextFile != pszName) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' delivered, '%s' requested",
                     rec.m_sNextFile.c_str(), static_cast<const char*>(m_csFileRequested));
        return false;
    }
    csPath.Format("%s/%s", rec.m_sSourcePath.c_str(), pszName);
    struct stat st;
    // lstat does not follow a symbolic link, so a link under the requested name is refused like a
    // folder or a device.
    if (lstat(csPath, &st) != 0 || !S_ISREG(st.st_mode)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' was not delivered: no regular file",
                     static_cast<const char*>(csPath));
        return false;
    }
    return true;
}

uint32_t COvk1000ModuleExt::CurrentOperationGet() const
{
    // The type of the record tells the operation. Whatever is neither a restore nor a logo record
    // counts as a BIOS update, a null context included, because dynamic_cast of a null pointer
    // gives null.
    if (dynamic_cast<const COvk2ConfigRestoreInfo*>(m_pContext) != nullptr) {
        return OVK2_OP_DO_CONFIGURATION_RESTORE;
    }
    if (dynamic_cast<const COvk2UpdateLogoInfo*>(m_pContext) != nullptr) {
        return OVK2_OP_DO_UPDATE_LOGO;
    }
    return OVK2_OP_DO_BIOS_UPDATE;
}

void COvk1000ModuleExt::BlocksToDoInit(uint32_t ulTotal, uint32_t ulBlockSize)
{
    m_arBlocksToDo.clear();
    // A size of zero would keep the loop below from advancing.
    if (ulBlockSize == 0) {
        ulBlockSize = 1;
    }
    uint32_t ulNumber = 0;
    // Counted in 64 bits: near the top of the 32-bit range a 32-bit start would wrap to a small
    // value and the loop would not end. A total of zero gives an empty list.
    for (uint64_t ullStart = 0; ullStart < ulTotal; ullStart += ulBlockSize) {
        CSecInfo block;
        block.m_ulNumber = ulNumber++;
        block.m_ulStart = static_cast<uint32_t>(ullStart);
        block.m_ulSize = ulBlockSize;
        m_arBlocksToDo.push_back(block);
    }
}

// Called by the host again and again until the sequence number shows an end. Each call runs the
// frame, which uses the start procedure to fill the step list, and then settles two things by
// result and sequence number: the capsule files on the EFI partition and the warning about a
// partly written flash. Both need the sequence number as the frame left it, so they must follow
// the frame call.
uint32_t COvk1000ModuleExt::OVK_DoBiosUpdate(COvk2UpdateInfo& info, uint8_t*, uint32_t)
{
    COperationDef def;
    def.uOperation = OVK2_OP_DO_BIOS_UPDATE;
    def.pszName = "OVK_DoBiosUpdate";
    def.pfnCompletion = &COvk1000ModuleExt::OVK_DoBiosUpdateCompletion;
    const uint32_t ulRet = OperationCallWithStart(info, def, &COvk1000ModuleExt::OVK_DoBiosUpdateStart);
    CapsulesStoredSettle(ulRet, info.m_iSeq);
    FlashPartlyWrittenSay(ulRet, info);
    return ulRet;
}

void COvk1000ModuleExt::FlashPartlyWrittenSay(uint32_t ulRet, COvk2OperationBase& rec)
{
    const int iSeq = rec.m_iSeq;
    // Nothing to say as long as the firmware took no block in this job, or once it has reported
    // its end.
    if (!m_fFlashPartlyWritten) {
        return;
    }
    // A sequence number in the finished range without an error ends the job well, and the warning
    // is dropped without being sent.
    if (!MscOvk2Failed(ulRet) && iSeq >= OVK2_SEQ_FINISHED && iSeq <= OVK2_SEQ_PENDING_LAST) {
        m_fFlashPartlyWritten = false;
        return;
    }
    // Replaces the feedback of the step, also on calls that went well: the host may stop calling
    // at this point, and this answer would then be its last.
    rec.m_sFeedback = OVK2_TEXT_FLASH_PARTLY_WRITTEN;
    if (MscOvk2Failed(ulRet) || iSeq == OVK2_SEQ_FAILED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "the update failed after the firmware wrote blocks: %s", OVK2_TEXT_FLASH_PARTLY_WRITTEN);
        // The failed job has been reported, so the flag must not carry over into answers to a
        // later job.
        m_fFlashPartlyWritten = false;
    }
}

void COvk1000ModuleExt::CapsulesStoredSettle(uint32_t ulRet, int iSeq)
{
    // Either sign is enough: an error code as the result or the failed sequence number.
    const bool fFailed = MscOvk2Failed(ulRet) || iSeq == OVK2_SEQ_FAILED;
    if (!fFailed && iSeq >= OVK2_SEQ_FINISHED && iSeq <= OVK2_SEQ_PENDING_LAST) {
        // Armed for the restart: no later call, of this job or another, removes them.
        m_arCapsulesStored.clear();
        return;
    }
    // The job is still running. Its entries stay in the list for a later call, which may fail.
    if (!fFailed) {
        return;
    }
    for (CCapsuleStored& stored : m_arCapsulesStored) {
        const char* pszSub = stored.m_csSubPath;
        CString csPath;
        csPath.Format("%s/%s", CEfiVolumeAccessLinux::ESP_PATH, pszSub);
        if (stored.m_fReplaced) {
            // The saved copy was written front to back, so its position stands at the end and must
            // go back to the start before the copy is stored.
            stored.m_Previous.fseek(0, SEEK_SET);
            const E_VOL_ACCESS_RESULT ePut = m_EfiVolumeAccess.Store(stored.m_Previous, pszSub, false);
            g_trc.OutTV2(ePut == eSuccess ? TRC_LEVEL_INFO : TRC_LEVEL_ERROR, __PRETTY_FUNCTION__,
                         ePut == eSuccess ? "Info" : "Error", "", "'%s' of the failed job: the file it replaced %s",
                         static_cast<const char*>(csPath), ePut == eSuccess ? "put back" : "not put back");
        } else if (unlink(csPath) == 0) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "'%s' of the failed job removed",
                         static_cast<const char*>(csPath));
        } else if (errno != ENOENT) {
            // ENOENT is left out because a file that is already gone needs no removal. Other
            // errors are traced, and the loop goes on with the remaining files.
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' of the failed job not removed: errno %d",
                         static_cast<const char*>(csPath), errno);
        }
    }
    m_arCapsulesStored.clear();
}

bool COvk1000ModuleExt::CapsuleUpdateStagedFind(CString& csWhat)
{
    // The checks run from the strongest sign to the weakest: unreadable variables, then BootNext,
    // then a delivery request, which counts only together with a capsule file.
    bool fBootNext = false;
    uint16_t usBootNext = 0;
    bool fDelivery = false;
    if (!CFirmwareEnvironmentVariable::NextBootArmingGet(fBootNext, usBootNext, fDelivery)) {
        // Not knowing counts as armed: the job is refused rather than risk replacing an update
        // that waits for the restart.
        csWhat = "the firmware's variables cannot be read";
    } else if (fBootNext) {
        csWhat.Format("BootNext is set (Boot%4.4X)", usBootNext);
    } else if (fDelivery) {
        CString csFolder;
        csFolder.Format("%s/%s", CEfiVolumeAccessLinux::ESP_PATH, s_szCapsuleFolder);
        std::vector<CString> capsules;
        MscFindFileList(csFolder + "/*.cod", capsules, TRUE);
        // A delivery request without a capsule in the folder has nothing to apply, so it does not
        // block a new job.
        if (capsules.empty()) {
            return false;
        }
        csWhat.Format("OsIndications asks for capsule delivery and '%s' lies in '%s'",
                      static_cast<const char*>(capsules.front()), static_cast<const char*>(csFolder));
    } else {
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the next boot is already armed: %s",
                 static_cast<const char*>(csWhat));
    return true;
}

bool COvk1000ModuleExt::CapsuleUpdateStagedRefuse()
{
    CString csWhat;
    // Mind the sense of the result: true means that nothing is staged and the job may go on, false
    // that it is refused.
    if (!CapsuleUpdateStagedFind(csWhat)) {
        return true;
    }
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sPartInfo = StringResLoad(IDS_PREPARING_UPDATE_FILES);
    rec.m_sStatusInfo = StringResLoad(IDS_UPDATE_ALREADY_STAGED);
    return false;
}

bool COvk1000ModuleExt::CapsuleFileStore(CStoreObjMem& capsule, const CString& csSubPath)
{
    COvk2OperationBase& rec = *m_pContext;
    CString csWhat;
    // Checked again: the job's steps took their time since its start.
    if (CapsuleUpdateStagedFind(csWhat)) {
        rec.m_sStatusInfo = StringResLoad(IDS_UPDATE_ALREADY_STAGED);
        return false;
    }
    // Remembers what is needed to undo the store. The entry joins m_arCapsulesStored only at the
    // end, and CapsulesStoredSettle works from that list alone.
    CCapsuleStored stored;
    stored.m_csSubPath = csSubPath;
    CString csPath;
    csPath.Format("%s/%s", CEfiVolumeAccessLinux::ESP_PATH, static_cast<const char*>(csSubPath));
    // A file there that no restart would take is kept, to be put back should this job fail.
    const int fd = open(csPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        uint8_t buf[65536];
        ssize_t n = 0;
        // The check is made on the open descriptor, so it concerns the very file that is read. A
        // symbolic link as the last part of the path already fails in open because of O_NOFOLLOW.
        bool fRead = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        while (fRead && (n = read(fd, buf, sizeof(buf))) > 0) {
            fRead = stored.m_Previous.fwrite(buf, 1, static_cast<size_t>(n)) == static_cast<size_t>(n);
        }
        close(fd);
        // A copy that is not complete could not be put back later, so the old file is left as it
        // is and the job ends. fRead is false for something other than a regular file and for a
        // short write into memory, n is negative after a read error.
        if (!fRead || n < 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' lies there and cannot be read",
                         static_cast<const char*>(csPath));
            rec.m_sStatusInfo = StringResLoad(IDS_CANT_PASS_FILE_TO_EFI_PARTITION);
            return false;
        }
        stored.m_fReplaced = true;
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                     "'%s' of an earlier job that never armed the next boot is replaced",
                     static_cast<const char*>(csPath));
    } else if (errno != ENOENT) {
        // ENOENT is the normal case of a free name. With another error something may lie there
        // that could not be saved, so nothing is written over it.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' cannot be opened: errno %d",
                     static_cast<const char*>(csPath), errno);
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_PASS_FILE_TO_EFI_PARTITION);
        return false;
    }
    const E_VOL_ACCESS_RESULT eStored = m_EfiVolumeAccess.Store(capsule, csSubPath, false);
    if (eStored != eSuccess) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' not stored: %s",
                     static_cast<const char*>(csSubPath), CEfiVolumeAccessLinux::VolAccessResult2Str(eStored));
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_PASS_FILE_TO_EFI_PARTITION);
        return false;
    }
    // From here on a failure of the job removes this file or puts the previous one back.
    m_arCapsulesStored.push_back(stored);
    return true;
}

// Runs the checks that need no package file, then builds the step list. An error returned here
// comes before a file is requested or the firmware receives an image. The list depends on two
// choices: the update mechanism, and whether the package has configuration data that this job
// wants.
uint32_t COvk1000ModuleExt::OVK_DoBiosUpdateStart(std::vector<CStepDef>& steps)
{
    COvk2OperationBase& rec = *m_pContext;
    // A job refused at its start wrote no capsule file and removes none.
    m_arCapsulesStored.clear();
    // Cleared before the first return, so that a job refused here does not repeat the warning of
    // an earlier one.
    m_fFlashPartlyWritten = false;
    if (m_hw.m_fTxtEnabled) {
        rec.m_sPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
        rec.m_sStatusInfo = StringResLoad(IDS_TXT_ENABLED);
        return UpdateError(OVK2_RSN_TXT_ENABLED);
    }
    if (!HardwareAccessCheck()) {
        rec.m_sPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
        rec.m_sStatusInfo = StringResLoad(IDS_FLASH_WRITE_PROTECTED);
        return UpdateError(OVK2_RSN_INSUFFICIENT_PRIVILEGES);
    }
    uint32_t ulFlashSize = 0;
    m_hw.GetImageInfo(ulFlashSize);
    // The size is needed for the block list. Without it there is no step count for the progress,
    // so the job stops with the hardware status as its text.
    if (ulFlashSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no flash size in the flash information");
        rec.m_sStatusInfo = CHardware::Status2Str(m_hw.m_ulHwStatus);
        m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
        return UpdateError(OVK2_RSN_INTERNAL);
    }
    if (!selectFlashUpdateMechanismType()) {
        return UpdateError(OVK2_RSN_INTERNAL);
    }
    // Only capsule on disk leaves work to the next boot by a file on the partition, so the other
    // mechanisms skip this check. It must follow the choice of the mechanism.
    if (m_eUpdateMechanismType == eCapsuleOnDisk && !CapsuleUpdateStagedRefuse()) {
        return UpdateError(OVK2_RSN_NO_EFI_PARTITION);
    }
    // About a hundred blocks whatever the flash size, so that one block is about one percent of
    // progress. For 16 MiB the block size is 16777216 / 100 = 167772; a hundred of these leave 16
    // bytes, which makes 101 blocks. The max keeps the size at 1 or more for a flash below 100
    // bytes.
    BlocksToDoInit(ulFlashSize, std::max<uint32_t>(1, ulFlashSize / 100));

    steps.clear();
    steps.push_back({3, IDS_PREPARING_UPDATE_FILES, &COvk1000ModuleExt::StateCopyUpdateFilesLocal,
                     "StateCopyUpdateFilesLocal"});
    initRequiredAndOptionalFileAttributesInArchiveFromUpdateInfo();
    // Emptied per job, together with the file name below: the areas are later calculated from
    // these sets, and leftovers of an earlier job would select areas this package does not serve.
    m_availabledAttributesSetForArchive.clear();
    m_csConfigurationDataFile.Empty();
    m_availabledAttributesSetForArchive.insert(s_szBiosUpdate);
    const bool fOnDisk = m_eUpdateMechanismType == eCapsuleOnDisk;

    if (!areThereNoSpecificOrBiosUpdateAreaWithOthersToUpdate()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                     "No configuration data will not be restored as /BIOSCODE was used without any additional switch");
    } else {
        CStringSet wanted;
        // The BIOS image itself has its own step, so it is taken out. What remains required must
        // be found in the package, or the job fails. If nothing remains, the optional attributes
        // are tried, and not finding them is merely traced.
        m_requiredAttributesSetForArchive.CopySetWithoutItemTo(wanted, s_szBiosUpdate);
        const bool fOptional = wanted.empty();
        if (fOptional) {
            wanted = m_optionalAttributesSetForArchive;
        }
        CStringSet attributes;
        CString csFile;
        const bool fFound = !wanted.empty() && FirstFileWithAttributesFindInList(wanted, csFile, attributes);
        // The name comes from the package description and is later joined to a folder path, so it
        // is checked before it is stored or requested.
        if (fFound && !PackageFileNameIsSafe(csFile)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                         "configuration data file name '%s' refused", static_cast<const char*>(csFile));
            rec.m_sPartInfo = StringResLoad(IDS_PREPARING_UPDATE_FILES);
            rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_SCD_FILE);
            return UpdateError(OVK2_RSN_INVALID_FILE);
        }
        if (fFound) {
            m_csConfigurationDataFile = csFile;
            // The attributes of the chosen file count as available.
            // calculateUpdateAreasOnAttributeSets needs them in place when the prepare steps run.
            m_availabledAttributesSetForArchive.Insert(attributes);
            if (fOnDisk) {
                steps.push_back({2, IDS_OPENING_ARCHIVE,
                                 &COvk1000ModuleExt::StateConfigurationDataPrepareCapsuleOnDiskFile,
                                 "StateConfigurationDataPrepareCapsuleOnDiskFile"});
            } else {
                steps.push_back({2, IDS_OPENING_ARCHIVE, &COvk1000ModuleExt::StateConfigurationDataAcquireFile,
                                 "StateConfigurationDataAcquireFile"});
            }
        } else if (fOptional) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "",
                         "There was no configuration file found with the optional attributes => no problem");
        } else {
            rec.m_sPartInfo = StringResLoad(IDS_PREPARING_UPDATE_FILES);
            rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_SCD_FILE);
            return UpdateError(OVK2_RSN_INVALID_FILE);
        }
    }

    if (fOnDisk) {
        steps.push_back({2, IDS_OPENING_ARCHIVE, &COvk1000ModuleExt::StateFlashImagePrepareCapsuleOnDiskFile,
                         "StateFlashImagePrepareCapsuleOnDiskFile"});
    } else {
        steps.push_back(
            {2, IDS_OPENING_ARCHIVE, &COvk1000ModuleExt::StateFlashImagePrepareFile, "StateFlashImagePrepareFile"});
    }
    steps.push_back({1, IDS_UPDATING_BLOCKS, &COvk1000ModuleExt::StateFlashImageUpdateBlocksStart,
                     "StateFlashImageUpdateBlocksStart"});
    // One more than the number of blocks, because BlockStepDone keeps the last step in the list
    // until the firmware reports its end. With the 101 blocks of a 16 MiB flash this gives 102.
    steps.push_back({static_cast<unsigned>(m_arBlocksToDo.size() + 1), IDS_UPDATING_BLOCKS,
                     &COvk1000ModuleExt::StateFlashImageUpdateBlockContinue, "StateFlashImageUpdateBlockContinue"});
    // Arming the next boot comes last: if an earlier step fails, no boot has been armed for the
    // capsule, and the file can still be taken away.
    if (fOnDisk) {
        steps.push_back(
            {1, IDS_UPDATING_BLOCKS, &COvk1000ModuleExt::StateActivateCapsuleOnDisk, "StateActivateCapsuleOnDisk"});
    }
    return 0;
}

void COvk1000ModuleExt::OVK_DoBiosUpdateCompletion()
{
    COvk2OperationBase& rec = *m_pContext;
    // Set before the call below, which is made with fLoad false and so finds the new version in
    // the member.
    m_csBiosVersionFlashed = m_csBiBiosId;
    FlashedBiosVersionUpdate(false);
    rec.m_sPartInfo = StringResLoad(IDS_UPDATING_COMPLETED);
    // Assigned first, then extended: the other way round the assignment would wipe out the suffix.
    rec.m_sFeedback = SetFeedbackOnCompletionCode();
    if (m_hw.IsDefaultUpdateMechanismTypeCapsulePost()) {
        rec.m_sFeedback += " POST_FLASH_PENDING";
    }
}

uint32_t COvk1000ModuleExt::StateCopyUpdateFilesLocal()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sNextFile.clear();
    rec.m_NextFileLoc = UPD_NEXT_FILE_INVALID;
    // Reached with capsule on disk, where the first call leaves one of the three steps open. It
    // needs no file and just finishes that step.
    if (m_Actions.TopStepNoGet() != 0) {
        m_Actions.StepDone();
        return 0;
    }
    // The step list itself tells the mechanism: StateFlashImagePrepareFile is listed when the
    // mechanism is not capsule on disk.
    if (m_Actions.StateProcFind(&COvk1000ModuleExt::StateFlashImagePrepareFile)) {
        // Runtime and capsule on POST take every file of the package at once.
        rec.m_sNextFile = "*.*";
        rec.m_NextFileLoc = static_cast<unsigned>(rec.m_NextFileLoc) | UPD_NEXT_FILE_PREPARE_LOCALLY | UPD_NEXT_FILE_CUR_BUP;
        // Three times, matching the count of 3 under which the start lists this procedure, so that
        // it is not called again.
        m_Actions.StepDone();
        m_Actions.StepDone();
        m_Actions.StepDone();
    } else {
        // Two of the three steps: the files are requested one by one in the later steps, and the
        // third step is finished by the next call.
        m_Actions.StepDone();
        m_Actions.StepDone();
    }
    return 0;
}

uint32_t COvk1000ModuleExt::StateConfigurationDataAcquireFile()
{
    COvk2OperationBase& rec = *m_pContext;
    // Step 0 asks the host for the file and returns, step 1 runs in the next call, when the host
    // has delivered it. Nothing can be loaded in step 0, since the request has just dropped the
    // source folder.
    if (m_Actions.TopStepNoGet() == 0) {
        rec.m_sStatusInfo.clear();
        rec.m_sFeedback.clear();
        PackageFileRequest(m_csConfigurationDataFile);
        m_Actions.StepDone();
        return 0;
    }
    calculateUpdateAreasOnAttributeSets();
    m_hw.SetFlashUpdateConfigurationDataFlags(m_updateAreas);
    CString csPath;
    // The order matters: the path is filled by DeliveredFilePathGet, and Load must not run before
    // the name and the delivery have been checked. When the name check or the source folder fails,
    // the path in the trace is empty.
    if (!PackageFileNameIsSafe(m_csConfigurationDataFile) || !DeliveredFilePathGet(m_csConfigurationDataFile, csPath) ||
        !m_SystemConfigurationData.Load(csPath)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' not loaded",
                     static_cast<const char*>(csPath));
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_SCD_FILE);
        return UpdateError(OVK2_RSN_INVALID_FILE);
    }
    rec.m_sNextFile.clear();
    rec.m_NextFileLoc = UPD_NEXT_FILE_INVALID;
    m_Actions.StepDone();
    return 0;
}

namespace {

bool HasConfigurationAreas(UPDATE_AREAS ulAreas)
{
    // True when at least one area is set that is fed from the configuration data. FlashImagePass
    // then insists on a loaded data file.
    return (ulAreas & (UPDATE_AREA_LOGO | UPDATE_AREA_SETUP_SETTINGS | UPDATE_AREA_SYSTEM_DATA | UPDATE_AREA_PASSWORDS |
                       UPDATE_AREA_BOOT_ORDER_VARIABLES)) != 0;
}

// Step 0 of both image preparations: the package file with the BIOS image is
// requested from the host.
uint32_t BiosFileRequest(COvk1000ModuleExt& m)
{
    COvk2OperationBase& rec = *m.m_pContext;
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    CStringSet wanted;
    wanted.insert(s_szBiosUpdate);
    CStringSet attributes;
    CString csName;
    if (!m.FirstFileWithAttributesFindInList(wanted, csName, attributes)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "No BIOS file found");
        return UpdateError(OVK2_RSN_INVALID_FILE);
    }
    if (!COvk1000ModuleExt::PackageFileNameIsSafe(csName)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "BIOS file name '%s' refused",
                     static_cast<const char*>(csName));
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_BIOS_FILE);
        return UpdateError(OVK2_RSN_INVALID_FILE);
    }
    // Added before the request, so that the attributes of the BIOS file count when step 1
    // calculates the update areas.
    m.m_availabledAttributesSetForArchive.Insert(attributes);
    m.PackageFileRequest(csName);
    m.m_Actions.StepDone();
    return 0;
}

// Loads the requested BIOS file into m_UefiImage; false with the texts set.
bool BiosFileLoad(COvk1000ModuleExt& m)
{
    COvk2OperationBase& rec = *m.m_pContext;
    // Checked again although the request had a checked name: the record has been with the host
    // since then.
    if (!COvk1000ModuleExt::PackageFileNameIsSafe(rec.m_sNextFile.c_str())) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "BIOS file name '%s' refused",
                     rec.m_sNextFile.c_str());
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_BIOS_FILE);
        return false;
    }
    CString csPath;
    // The name passed in is the record's own, so the comparison that counts is the one with
    // m_csFileRequested inside.
    if (!m.DeliveredFilePathGet(rec.m_sNextFile.c_str(), csPath)) {
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_BIOS_FILE);
        return false;
    }
    m.m_UefiImage.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    m.m_UefiImage.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    const EFI_STATUS status = m.m_UefiImage.Load(csPath);
    // A successful load with no bytes is refused as well, since the callers hand pointer and size
    // on to the firmware.
    if (status != EFI_SUCCESS || m.m_UefiImage.DataGet() == nullptr || m.m_UefiImage.DataSizeGet() == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' not loaded: 0x%8.8lx",
                     static_cast<const char*>(csPath), static_cast<unsigned long>(status));
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_BIOS_FILE);
        return false;
    }
    // The last gate before the image is used by either preparation. m_UefiImage keeps the refused
    // file, but the error ends the job.
    if (!m.BiosFileIsTheJudgedImage(m.m_UefiImage)) {
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_BIOS_FILE);
        return false;
    }
    return true;
}

}  // namespace

uint32_t COvk1000ModuleExt::StateFlashImagePrepareFile()
{
    if (m_Actions.TopStepNoGet() == 0) {
        // The request finishes step 0. The code below runs in the next call, when the file is
        // there.
        return BiosFileRequest(*this);
    }
    if (!BiosFileLoad(*this)) {
        return UpdateError(OVK2_RSN_INVALID_FILE);
    }
    // The areas have to be fresh before FlashImagePass, which decides by them whether
    // configuration data goes along.
    calculateUpdateAreasOnAttributeSets();
    m_hw.SetFlashUpdateConfigurationDataFlags(m_updateAreas);
    return FlashImagePass(m_UefiImage.DataGet(), static_cast<uint32_t>(m_UefiImage.DataSizeGet()));
}

// Hands the image, and the configuration data when areas are set, to the
// firmware and completes the prepare step.
uint32_t COvk1000ModuleExt::FlashImagePass(uint8_t* pImage, uint32_t ulImageSize)
{
    COvk2OperationBase& rec = *m_pContext;
    uint8_t* pData = nullptr;
    uint32_t ulDataSize = 0;
    // Without such areas the firmware gets a null pointer and size 0 for the data. With them a
    // missing data file is an error, because the update would otherwise leave out settings the job
    // asked for.
    if (HasConfigurationAreas(m_updateAreas)) {
        if (!m_SystemConfigurationData.IsLoaded()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "System configuration data file isn't loaded");
            return UpdateError(OVK2_RSN_INVALID_FILE);
        }
        pData = const_cast<uint8_t*>(m_SystemConfigurationData.PtrGet());
        ulDataSize = m_SystemConfigurationData.SizeGet();
    }
    if (!m_hw.PassMultipleImagesFlashUpdate(pImage, ulImageSize, pData, ulDataSize)) {
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
        m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
        return UpdateError(OVK2_RSN_INTERNAL);
    }
    // The file request is withdrawn, so that the host does not deliver the same file again with
    // the next call.
    rec.m_sNextFile.clear();
    rec.m_NextFileLoc = UPD_NEXT_FILE_INVALID;
    m_Actions.StepDone();
    return 0;
}

uint32_t COvk1000ModuleExt::StateFlashImagePrepareCapsuleOnDiskFile()
{
    if (m_Actions.TopStepNoGet() == 0) {
        return BiosFileRequest(*this);
    }
    COvk2OperationBase& rec = *m_pContext;
    EFI_GUID guidClass;
    uint32_t ulFirmwareVersion = 0;
    uint32_t ulEsrtFlags = 0;
    // Asked before the file is loaded: the class goes into the capsule header, and without it the
    // work of loading would be wasted.
    if (!m_hw.m_TyxoUefiFlashInfo.FirmwareClassAndVersionGet(guidClass, ulFirmwareVersion, ulEsrtFlags)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no firmware class in the flash information");
        return UpdateError(OVK2_RSN_INTERNAL);
    }
    if (!BiosFileLoad(*this)) {
        return UpdateError(OVK2_RSN_INVALID_FILE);
    }
    // Analysed into the member this time, since the capsule flags are read from it just below.
    // BiosFileIsTheJudgedImage used a volume of its own.
    if (m_UefiInfoVol.Analyze(m_UefiImage, true) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Could not find EFIINFO firmware volume");
        return UpdateError(OVK2_RSN_INTERNAL);
    }
    uint32_t ulFlags = 0;
    if (m_UefiInfoVol.CapsuleFlagsGet(ulFlags)) {
        // The image's own flags are kept and the two needed flags added: 0x00010000 in the image
        // becomes 0x00050000.
        ulFlags |= kCapsuleFlagsOnDisk;
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                     "There is no AMI FW Capsule file in the image which is necessary for Capsule On Disk");
        ulFlags = kCapsuleFlagsOnDisk;
    }
    calculateUpdateAreasOnAttributeSets();
    m_hw.SetFlashUpdateConfigurationDataFlags(m_updateAreas);

    // The capsule file is named after the BIOS file without its extension.
    CString csBase = rec.m_sNextFile.c_str();
    const int nDot = csBase.ReverseFind('.');
    // Only the last extension goes: "A.B.ROM" gives "A.B". A name without a dot stays whole.
    if (nDot >= 0) {
        csBase = csBase.Left(nDot);
    }
    // Cutting can spoil a name that was fine before: ".ROM" becomes empty, and an empty name is
    // refused here.
    if (!PackageFileNameIsSafe(csBase)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "capsule name '%s' refused",
                     static_cast<const char*>(csBase));
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_BIOS_FILE);
        return UpdateError(OVK2_RSN_INVALID_FILE);
    }
    CString csTarget;
    // For "BIOS.ROM" this is "EFI/UpdateCapsule/BIOS.COD", a path below the partition and not a
    // full one. CapsuleFileStore puts the mount path in front where it needs it.
    csTarget.Format("%s/%s.COD", s_szCapsuleFolder, static_cast<const char*>(csBase));

    const uint32_t ulImageSize = static_cast<uint32_t>(m_UefiImage.DataSizeGet());
    CStoreObjMem capsule;
    // Header first, image directly behind it. The size given to the header is that of the image
    // alone, and a short write is treated like a failed header, so that no cut capsule reaches the
    // partition.
    if (!CEfiCapsuleFile::StoreFileHeaderTo(guidClass, ulImageSize, ulFlags, capsule) ||
        capsule.fwrite(m_UefiImage.DataGet(), 1, ulImageSize) != ulImageSize) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the capsule file could not be built");
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_PASS_FILE_TO_EFI_PARTITION);
        return UpdateError(OVK2_RSN_NO_EFI_PARTITION);
    }
    if (!m_EfiVolumeAccess.IsMapped()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no EFI system partition at '%s'",
                     CEfiVolumeAccessLinux::ESP_PATH);
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_PASS_FILE_TO_EFI_PARTITION);
        return UpdateError(OVK2_RSN_NO_EFI_PARTITION);
    }
    // Stored before the image goes to the firmware. Should the hand-over or a later step fail,
    // CapsulesStoredSettle takes the file away again after the call.
    if (!CapsuleFileStore(capsule, csTarget)) {
        return UpdateError(OVK2_RSN_NO_EFI_PARTITION);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "'%s/%s' stored, %lu bytes, flags 0x%8.8lx",
                 CEfiVolumeAccessLinux::ESP_PATH, static_cast<const char*>(csTarget),
                 static_cast<unsigned long>(capsule.SizeGet()), static_cast<unsigned long>(ulFlags));

    if (capsule.SizeGet() < kCapsuleHeaderSize) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Memory allocation error for pDummy");
        return UpdateError(OVK2_RSN_INTERNAL);
    }
    // The firmware receives the image behind the capsule header.
    return FlashImagePass(capsule.BaseAddressGet() + kCapsuleHeaderSize,
                          static_cast<uint32_t>(capsule.SizeGet() - kCapsuleHeaderSize));
}

bool COvk1000ModuleExt::checkForDowngradeAndIfItIsAllowed()
{
    // The judgement was made earlier, when the package was checked. Equal, newer and major
    // versions pass without asking the firmware; for other values its rollback policy decides.
    const e_usability eUsability = m_BupInfo.m_Usability;
    if (eUsability == USABILITY_EQUAL_VERSION || eUsability == USABILITY_NEWER_VERSION ||
        eUsability == USABILITY_MAJOR_VERSION) {
        return true;
    }
    bool fRollbackAllowed = false;
    if (!m_hw.m_TyxoUefiFlashInfo.BiosRollbackPolicyGet(fRollbackAllowed)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                     "Could not get BiosRollbackPolicy - downgrade seems not to be forbidden");
        return true;
    }
    return fRollbackAllowed;
}

uint32_t COvk1000ModuleExt::StateFlashImageUpdateBlocksStart()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    // Asked before the session with the firmware is opened, so a refusal needs no clean-up there.
    // The firmware can still refuse a rollback during the blocks, which gives the host the same
    // reason code.
    if (!checkForDowngradeAndIfItIsAllowed()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "No BIOS rollback allowed");
        return UpdateError(OVK2_RSN_FORBIDDEN_ROLLBACK);
    }
    const DS_Status_T ulStart =
        m_hw.UpdateBlockStart(true, m_eUpdateMechanismType, rec.m_fBreakOnMeUpdateError, rec.m_sPassword.c_str());
    // Done before the result is looked at, so that the error returns below also leave the record
    // without the password.
    PasswordWipe(rec.m_sPassword);
    if (ulStart == kUpdateStartInvalidPassword) {
        rec.m_sStatusInfo = StringResLoad(IDS_INVALID_PASSWORD);
        m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
        return UpdateError(OVK2_RSN_INVALID_PASSWORD);
    }
    if (ulStart != kUpdateStartAccepted) {
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
        m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
        return UpdateError(OVK2_RSN_INTERNAL);
    }
    // The first block call has to hand over the image. Whether later ones do so depends on the
    // optimized memory handling.
    m_fTransferDataImage = true;
    if (!m_arBlocksToDo.empty()) {
        // The start counts as the first block: of 101 blocks 100 remain for
        // StateFlashImageUpdateBlockContinue.
        m_arBlocksToDo.erase(m_arBlocksToDo.begin());
    }
    uint8_t ucOptimized = 0;
    // Both are needed: the information must be available and its value non-zero. Otherwise the
    // image is sent along with each block call.
    m_fOptimizedMemoryHandling =
        m_hw.m_TyxoUefiFlashInfo.SupportOptimizedApplicationMemoryHandlingGet(ucOptimized) && ucOptimized != 0;
    BlockProgressTimeoutLoad();
    m_Actions.StepDone();
    // Fresh values for the block loop, which hands these members to the firmware call and goes by
    // m_fContinue afterwards.
    m_fAbort = false;
    m_fContinue = false;
    return 0;
}

void COvk1000ModuleExt::BlockProgressTimeoutLoad()
{
    int nTimeout = kDefaultBlockProgressTimeoutSecs;
    if (m_pProfile != nullptr) {
        nTimeout = m_pProfile->IntGet(OVK1000_PROFILE_SECTION, s_szBlockProgressTimeoutKey,
                                      kDefaultBlockProgressTimeoutSecs);
    }
    // Zero or a negative value would make the first wait time out at once, or turn into a huge
    // number as unsigned, so the default is used instead. Without a profile the default applies
    // too.
    m_uBlockProgressTimeoutSecs = nTimeout > 0 ? static_cast<unsigned>(nTimeout) : kDefaultBlockProgressTimeoutSecs;
}

bool COvk1000ModuleExt::BlockProgressWait(std::chrono::steady_clock::time_point tFirst, uint16_t usFirstProgress)
{
    // A firmware whose progress state stays must not hold the job forever.
    if (std::chrono::steady_clock::now() - tFirst >= std::chrono::seconds(m_uBlockProgressTimeoutSecs)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "no progress of the firmware for %u s (state 0x%4.4x): the update is aborted",
                     m_uBlockProgressTimeoutSecs, usFirstProgress);
        return false;
    }
    // Gives the firmware time to work instead of calling it in a tight loop: 10 ms, about a
    // hundred calls per second at most.
    usleep(kBlockRepeatPauseMs * 1000);
    return true;
}

uint32_t COvk1000ModuleExt::StateFlashImageUpdateBlockContinue()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    // One call of this method stands for one step of progress. It repeats the block call until the
    // progress state differs from the first one seen here. With states 0x0100, 0x0100, 0x0101 it
    // pauses twice and leaves after the third call. The first state is just the reference, so at
    // least two block calls are made unless the firmware ends or fails before.
    bool fFirstSeen = false;
    uint16_t usFirstProgress = 0;
    // Taken anew at each call, so the time-out limits the wait for one change of state and not the
    // length of the whole update.
    const auto tFirst = std::chrono::steady_clock::now();
    for (;;) {
        uint16_t usProgress = 0;
        if (!m_hw.FlashImageUpdateBlockContinue(m_fAbort, m_fTransferDataImage, m_fContinue, m_eCompletion,
                                                usProgress)) {
            uint16_t usGeneral = 0;
            uint16_t usError = 0;
            uint16_t usProgressCode = 0;
            // Read straight after the failed call, before something else can change the last
            // status.
            m_hw.GetLastTyxoStatus(usGeneral, usError, usProgressCode);
            rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
            m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
            // A bad image checksum and a forbidden rollback get their own reasons, since the user
            // can act on them. The rest is reported as internal, with the details in the extended
            // status.
            if (usGeneral == kGeneralStatusError && usError == kErrorImageChecksum) {
                return UpdateError(OVK2_RSN_INVALID_FILE);
            }
            if (usGeneral == kGeneralStatusError && usError == kErrorForbiddenRollback) {
                return UpdateError(OVK2_RSN_FORBIDDEN_ROLLBACK);
            }
            return UpdateError(OVK2_RSN_INTERNAL);
        }
        if (!m_fContinue) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "the firmware has finished: %s",
                         CHardware::CompletionFlag2Str(m_eCompletion));
            // The firmware may be done before the planned steps are used up, since their number is
            // only an estimate. The remaining steps of this procedure are dropped, so that the
            // list goes on with the activation for capsule on disk, or ends.
            while (m_Actions.TopStateProcGet() == &COvk1000ModuleExt::StateFlashImageUpdateBlockContinue) {
                m_Actions.Kill(0);
            }
            // The firmware has reported its end, so the warning about a partly written flash no
            // longer applies.
            m_fFlashPartlyWritten = false;
            return 0;
        }
        // Each block call that the firmware takes in a runtime update writes the flash.
        if (m_eUpdateMechanismType == eRuntime) {
            // Set before the progress is judged, so that the flag also stands when the wait below
            // times out.
            m_fFlashPartlyWritten = true;
        }
        if (!fFirstSeen) {
            fFirstSeen = true;
            usFirstProgress = usProgress;
        }
        if (m_fOptimizedMemoryHandling) {
            // With optimized handling the image is handed over once. Otherwise the flag stays true
            // and the image goes along each time.
            m_fTransferDataImage = false;
        }
        if (usProgress != usFirstProgress) {
            break;
        }
        if (!BlockProgressWait(tFirst, usFirstProgress)) {
            // Taken before the abort call, which would replace the status that explains the
            // standstill.
            m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
            // Local variables, so that the abort changes neither m_fContinue nor m_eCompletion.
            // The flag starts true: unless the abort call clears it, the session counts as still
            // open and is closed explicitly.
            bool fContinue = true;
            E_COMPLETION_FLAG eCompletion = E_UNDEFINED;
            m_hw.FlashImageUpdateBlockContinue(true, false, fContinue, eCompletion, usProgress);
            if (fContinue) {
                m_hw.m_tyxo.ExitFlashUpdateApi();
            }
            rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
            return UpdateError(OVK2_RSN_INTERNAL);
        }
    }
    BlockStepDone();
    return 0;
}

// One block is through: the next block and the next step are due.
void COvk1000ModuleExt::BlockStepDone()
{
    // The last block stays in the list: the end is announced by the firmware through m_fContinue
    // and not by an empty list. More progress than planned is traced and does not fail the update.
    if (m_arBlocksToDo.size() >= 2) {
        m_arBlocksToDo.erase(m_arBlocksToDo.begin());
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "Continue flag is set, but m_arBlocksToDo is running out");
    }
    // Likewise one step is kept, because an empty list would end the job while the firmware still
    // has work to do.
    if (m_Actions.StepsRemaining() >= 2) {
        m_Actions.StepDone();
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "Continue flag is set, but m_Actions.m_ulStepsToDo are running out");
    }
}

uint32_t COvk1000ModuleExt::StateActivateCapsuleOnDisk()
{
    COvk2OperationBase& rec = *m_pContext;
    // Only step 0 arms the boot. A further step, should the list hold one, is simply finished, so
    // that the arming is not repeated.
    if (m_Actions.TopStepNoGet() != 0) {
        m_Actions.StepDone();
        return 0;
    }
    // An update that the firmware would never pick up must not be reported done.
    if (!CFirmwareEnvironmentVariable::EnableCapsuleOnDisk()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "capsule on disk not armed for the next boot (OsIndications, BootNext)");
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_PASS_FILE_TO_EFI_PARTITION);
        // The operation is looked up instead of fixed, so the error carries the number of the job
        // that runs this step. The failure also makes CapsulesStoredSettle undo the stored capsule
        // of a BIOS update.
        return ErrorMake(CurrentOperationGet(), OVK2_RSN_INTERNAL);
    }
    m_Actions.StepDone();
    return 0;
}
