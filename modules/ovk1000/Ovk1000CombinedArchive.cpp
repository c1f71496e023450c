// Combined archive: the files of an unpacked BIOS archive and the configuration
// files of an unpacked configuration archive in one folder, described by the
// BIOS archive's description extended with the configuration files.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>
#include <new>

#include "CBupInfo.h"
#include "COvk1000ModuleExt.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "Ovk2Status.h"

namespace {

// Fixes the severity and the operation, so the failures of this operation differ in their reason
// code alone.
uint32_t MakeError(uint32_t uReason)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_DO_MAKE_COMBINED_ARCHIVE, uReason);
}

// The failure texts are traced and shown to the user.
uint32_t MakeFailure(COvk2OperationBase* pRec, uint32_t uReason, const char* pszSignature, const char* pszText)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Error", pszText, "%s", "");
    if (pRec != nullptr && pRec->m_sStatusInfo.empty()) {
        pRec->m_sStatusInfo = pszText;
    }
    return MakeError(uReason);
}

// The regular file of the folder whose name equals pszName ignoring case; the
// name is compared as it stands, never as a pattern.
bool FileNameFindIgnoreCase(const char* pszFolder, const char* pszName, CString& csFound)
{
    DIR* pDir = opendir(pszFolder);
    if (pDir == nullptr) {
        return false;
    }
    bool fFound = false;
    while (const dirent* pEntry = readdir(pDir)) {
        if (strcasecmp(pEntry->d_name, pszName) != 0) {
            continue;
        }
        CString csPath;
        csPath.Format("%s/%s", pszFolder, pEntry->d_name);
        struct stat st;
        // lstat doesn't follow symbolic links, so a link with the right name is passed over like a
        // folder, and the search goes on.
        if (lstat(csPath, &st) == 0 && S_ISREG(st.st_mode)) {
            csFound = pEntry->d_name;
            fFound = true;
            break;
        }
    }
    closedir(pDir);
    return fFound;
}

// A name from a description that may be looked up and copied; others are traced.
bool CopyableName(const char* pszName, const char* pszSignature)
{
    if (COvk1000ModuleExt::PackageFileNameIsSafe(pszName)) {
        return true;
    }
    g_trc.OutTV2(TRC_LEVEL_WARNING, pszSignature, "Warning", "file name skipped", "'%s'", pszName);
    return false;
}

}  // namespace

// Prepares the record, runs makeCombinedArchive synchronously and sets the final state. m_pContext
// is set for the duration of the call alone, because the load helpers report their failures
// through it.
uint32_t COvk1000ModuleExt::OVK_DoMakeCombinedArchive(COvk2MakeCombinedArchiveInfo& info)
{
    m_pContext = &info;
    info.m_ulDuration = 0;
    // A nonzero sequence number gives a warning and nothing more; the work still runs from start
    // to end in this one call.
    if (info.m_iSeq != 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                     "This synchronous function does not support states (iSeq=%d)", info.m_iSeq);
    }
    info.m_sPartInfo.clear();
    // Has to be empty before the work starts, since MakeFailure doesn't replace a text that is
    // already there.
    info.m_sStatusInfo.clear();
    info.m_sFeedback.clear();
    const uint32_t ulRet = makeCombinedArchive(info);
    // Sequence and progress show completion after a failure too; success or failure is told by the
    // return value and the status text.
    info.m_iSeq = OVK2_SEQ_FINISHED;
    info.m_ulProgress = 100;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, sStatusInfo='%s'",
                 static_cast<unsigned long>(ulRet), info.m_sStatusInfo.c_str());
    m_pContext = nullptr;
    return ulRet;
}

// Loads one description and gives back the files whose szFileTypeRequested attribute is "true",
// plus the content of the binary token. On success the caller owns data and must free it with
// delete[]. On failure data is null and size is 0, so there is nothing to free.
uint32_t COvk1000ModuleExt::makeCombinedArchiveBupinfoLoad(PCTSTR szPath, PCTSTR szFileTypeRequested, CFileList& files,
                                                           CBupInfo& bupInfo, UCHAR*& data, ULONG& size)
{
    static const char* const s_szSig = __PRETTY_FUNCTION__;
    files.clear();
    data = nullptr;
    size = 0;
    if (bupInfo.FileLoadFrom(szPath) != 0) {
        CString csText;
        csText.Format("Can't load '%s'", szPath);
        return MakeFailure(m_pContext, OVK2_RSN_INVALID_FILE, s_szSig, csText);
    }
    CString csManufacturer;
    CString csSystem;
    CString csBios;
    bupInfo.TokenContentGet(CBupInfo::s_szTokenManufacturer, 0, csManufacturer);
    bupInfo.TokenContentGet(CBupInfo::s_szTokenSystemId, 0, csSystem);
    bupInfo.TokenContentGet(CBupInfo::s_szTokenBiosId, 0, csBios);
    // Emptied first, as the member still holds the pack type of the previous load; a description
    // without this token must not inherit it.
    m_csBiPacktype.Empty();
    bupInfo.TokenContentGet(CBupInfo::s_szTokenPackType, 0, m_csBiPacktype);
    // The pack type selects the wording and level of the trace. An unknown type is a warning and
    // doesn't stop the load.
    const char* pszKind = m_csBiPacktype == OVK1000_PACKTYPE_ARCHIVE                 ? "BIOS archive"
                          : m_csBiPacktype == OVK1000_PACKTYPE_CONFIGURATION_ARCHIVE ? "configuration data archive"
                                                                                     : nullptr;
    g_trc.OutTV2(pszKind != nullptr ? TRC_LEVEL_INFO : TRC_LEVEL_WARNING, s_szSig,
                 pszKind != nullptr ? "Info" : "Warning", pszKind != nullptr ? pszKind : "unknown pack type",
                 "path='%s', manufacturer='%s', systemid='%s', biosid='%s', packtype='%s'", szPath,
                 static_cast<const char*>(csManufacturer), static_cast<const char*>(csSystem),
                 static_cast<const char*>(csBios), static_cast<const char*>(m_csBiPacktype));

    CString csName;
    // The index counts the file tokens of the description, not the accepted files, so content and
    // attributes read with the same i belong together. The first index without a token ends the
    // loop.
    for (uint32_t i = 0; bupInfo.TokenContentGet(CBupInfo::s_szTokenFile, i, csName) == 0; ++i) {
        std::map<CString, CString> attributes;
        bupInfo.TokenAttributesGet(CBupInfo::s_szTokenFile, i, attributes);
        const auto it = attributes.find(szFileTypeRequested);
        // The name check comes last, so a warning about a skipped name appears just for entries of
        // the requested type. "TRUE" is accepted as well as "true"; a missing attribute or a value
        // such as "1" is not.
        if (it == attributes.end() || it->second.CompareNoCase("true") != 0 || !CopyableName(csName, s_szSig)) {
            continue;
        }
        // The list holds upper-case names, which need not match the spelling on disk. "config.bin"
        // becomes "CONFIG.BIN", and the later lookup has to ignore case.
        csName.MakeUpper();
        files.emplace_back(csName, attributes);
    }
    CString csList;
    g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Info", szFileTypeRequested, "%s", filesWithAttributes2Str(files, csList));
    if (files.empty()) {
        return MakeFailure(m_pContext, OVK2_RSN_INVALID_FILE, s_szSig, "No file with requested type found");
    }

    uint32_t ulLength = 0;
    // The first call passes no buffer and asks for the length; the second one below fills a buffer
    // of exactly that size. A length of 0 counts as a failure.
    if (bupInfo.TokenContentGetAsBin(CBupInfo::s_szTokenBinary, 0, nullptr, 0, &ulLength) != 0 || ulLength == 0) {
        return MakeFailure(m_pContext, OVK2_RSN_INVALID_FILE, s_szSig, "Couldn't get <binary> info of BupInfo2.xml");
    }
    // With nothrow a failed allocation gives null and ends in the same failure return as a failed
    // read, instead of an exception.
    std::unique_ptr<UCHAR[]> buffer(new (std::nothrow) UCHAR[ulLength]);
    uint32_t ulRead = 0;
    if (!buffer ||
        bupInfo.TokenContentGetAsBin(CBupInfo::s_szTokenBinary, 0, buffer.get(), ulLength, &ulRead) != 0 ||
        ulRead != ulLength) {
        return MakeFailure(m_pContext, OVK2_RSN_INVALID_FILE, s_szSig, "<binary> of BupInfo2.xml can't be read");
    }
    // Ownership leaves through the raw pointer; both callers put it straight into a unique_ptr
    // again.
    data = buffer.release();
    size = ulLength;
    return 0;
}

// Loads the description, imports its binary as a BIOS image and analyzes the firmware volume in
// it. The caller later takes the board IDs and the version check from vol.
uint32_t COvk1000ModuleExt::makeCombinedArchiveBiosBupinfoLoad(PCTSTR szPath, CFileList& files, CBupInfo& bupInfo,
                                                               CUefiFile& image, CUefiFirmwareVolume& vol)
{
    UCHAR* pData = nullptr;
    ULONG ulSize = 0;
    const uint32_t ulRet = makeCombinedArchiveBupinfoLoad(szPath, "BiosUpdate", files, bupInfo, pData, ulSize);
    if (ulRet != 0) {
        return ulRet;
    }
    std::unique_ptr<UCHAR[]> buffer(pData);
    vol.cleanup();
    image.CleanUp();
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    // Until the import succeeds the buffer still belongs to this function and is freed on the
    // failure return.
    if (image.DataImportNChk(buffer.get(), static_cast<uint32_t>(ulSize)) != EFI_SUCCESS) {
        return MakeFailure(m_pContext, OVK2_RSN_INVALID_FILE, __PRETTY_FUNCTION__,
                           "The BIOS image of the BIOS archive can't be read");
    }
    // The image object holds the buffer now.
    buffer.release();
    if (vol.Analyze(image, true) != EFI_SUCCESS) {
        return MakeFailure(m_pContext, OVK2_RSN_INVALID_FILE, __PRETTY_FUNCTION__,
                           "Could not find EFIINFO firmware volume");
    }
    return 0;
}

// Counterpart for the configuration archive: selects the "SystemData" files and scans the binary
// for the flash information that is compared with the BIOS volume.
uint32_t COvk1000ModuleExt::makeCombinedArchiveConfigBupinfoLoad(PCTSTR szPath, CFileList& files, CBupInfo& bupInfo,
                                                                 CTyxoUefiFlashInfo& flashInfo)
{
    UCHAR* pData = nullptr;
    ULONG ulSize = 0;
    const uint32_t ulRet = makeCombinedArchiveBupinfoLoad(szPath, "SystemData", files, bupInfo, pData, ulSize);
    if (ulRet != 0) {
        return ulRet;
    }
    // The scan keeps copies of the records.
    std::unique_ptr<UCHAR[]> buffer(pData);
    if (!flashInfo.Scan(buffer.get(), static_cast<uint32_t>(ulSize))) {
        return MakeFailure(m_pContext, OVK2_RSN_INVALID_FILE, __PRETTY_FUNCTION__,
                           "The flash information of the configuration archive can't be read");
    }
    return 0;
}

// Loads both descriptions and compares board and version before the first copy, so a refused
// combination leaves the destination folder untouched. Then come the BIOS files, the configuration
// files and finally the extended description; the configuration step relies on the BIOS files
// being in place already.
uint32_t COvk1000ModuleExt::makeCombinedArchive(COvk2MakeCombinedArchiveInfo& info)
{
    static const char* const s_szSig = __PRETTY_FUNCTION__;
    const char* pszBiosFolder = info.m_sSourceBiosInput.c_str();
    const char* pszConfigFolder = info.m_sSourceConfigurationDataInput.c_str();
    const char* pszDest = info.m_sDestPath.c_str();
    CString csPath;

    CFileList biosFiles;
    CBupInfo biosInfo;
    CUefiFile image;
    CUefiFirmwareVolume vol;
    csPath.Format("%s/%s", pszBiosFolder, CBupInfo::s_szFileName);
    uint32_t ulRet = makeCombinedArchiveBiosBupinfoLoad(csPath, biosFiles, biosInfo, image, vol);
    if (ulRet != 0) {
        return ulRet;
    }
    CFileList configFiles;
    CBupInfo configInfo;
    CTyxoUefiFlashInfo flashInfo;
    csPath.Format("%s/%s", pszConfigFolder, CBupInfo::s_szFileName);
    // This second load overwrites m_csBiPacktype, which from here on describes the configuration
    // archive.
    ulRet = makeCombinedArchiveConfigBupinfoLoad(csPath, configFiles, configInfo, flashInfo);
    if (ulRet != 0) {
        return ulRet;
    }

    uint32_t ulBoardId = 0;
    uint32_t ulVariantId = 0;
    UEFI_BIOS_ID configBiosId = {};
    flashInfo.BoardIDGet(ulBoardId);
    flashInfo.BoardVariantIDGet(ulVariantId);
    flashInfo.BiosIDGet(&configBiosId);
    // A different board ID ends the operation, while a different variant ID below is just traced.
    if (ulBoardId != vol.BoardIdGet()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Error", "", "configuration 0x%8.8lx, BIOS archive 0x%8.8lx",
                     static_cast<unsigned long>(ulBoardId), static_cast<unsigned long>(vol.BoardIdGet()));
        return MakeFailure(&info, OVK2_RSN_BOARD_MISMATCH, s_szSig, "Board ID's don't match");
    }
    if (ulVariantId != vol.BoardVariantIdGet()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, s_szSig, "Warning", "Board variant ID's don't match",
                     "configuration 0x%8.8lx, BIOS archive 0x%8.8lx", static_cast<unsigned long>(ulVariantId),
                     static_cast<unsigned long>(vol.BoardVariantIdGet()));
    }
    const int nCompare = vol.BiosCompare(configBiosId, true, true, true);
    // Results of -1, 0 and 1 pass; a result of 2 or -2, for example, ends the operation.
    if (nCompare < -1 || nCompare > 1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Error", "", "BiosCompare=%d", nCompare);
        return MakeFailure(&info, OVK2_RSN_INVALID_FILE, s_szSig,
                           "BIOS archive version does not meet Min, Max or Excluded version");
    }

    CString csName;
    // Walks all file tokens of the BIOS description, not biosFiles, which holds the "BiosUpdate"
    // entries alone. The description files are left out because the extended description is
    // written at the end. A missing file or a failed copy is traced and the loop continues.
    for (uint32_t i = 0; biosInfo.TokenContentGet(CBupInfo::s_szTokenFile, i, csName) == 0; ++i) {
        if (csName.CompareNoCase(CBupInfo::s_szFileName) == 0 || csName.CompareNoCase(CBupInfo::s_szFileNameV1) == 0 ||
            !CopyableName(csName, s_szSig)) {
            continue;
        }
        CString csFound;
        CString csDest;
        if (!FileNameFindIgnoreCase(pszBiosFolder, csName, csFound)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, s_szSig, "Warning", "file not found", "'%s' in '%s'",
                         static_cast<const char*>(csName), pszBiosFolder);
            continue;
        }
        csPath.Format("%s/%s", pszBiosFolder, static_cast<const char*>(csFound));
        csDest.Format("%s/%s", pszDest, static_cast<const char*>(csFound));
        if (!CopyFile(csPath, csDest, true)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Error", "CopyFile failed", "'%s'", static_cast<const char*>(csPath));
        }
    }

    for (const auto& file : configFiles) {
        // The entry goes into the description in memory before the file is looked up, with the
        // upper-case name and all its attributes. It is listed whether or not a copy follows.
        biosInfo.TokenAdd(CBupInfo::s_szRootName2, 0, "file", file.first, &file.second);
        CString csFound;
        CString csExisting;
        CString csDest;
        if (!FileNameFindIgnoreCase(pszConfigFolder, file.first, csFound)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, s_szSig, "Warning", "file not found", "'%s' in '%s'",
                         static_cast<const char*>(file.first), pszConfigFolder);
            continue;
        }
        // A file of the BIOS archive keeps its place, whatever the case of its name.
        if (FileNameFindIgnoreCase(pszDest, csFound, csExisting)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Error", "CopyFile failed", "'%s' exists as '%s'",
                         static_cast<const char*>(csFound), static_cast<const char*>(csExisting));
            continue;
        }
        csPath.Format("%s/%s", pszConfigFolder, static_cast<const char*>(csFound));
        csDest.Format("%s/%s", pszDest, static_cast<const char*>(csFound));
        if (!CopyFile(csPath, csDest, false)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Error", "CopyFile failed", "'%s'", static_cast<const char*>(csPath));
        }
    }

    csPath.Format("%s/%s", pszDest, CBupInfo::s_szFileName);
    // Saved last, when biosInfo holds the entries of both archives. Unlike a failed copy, a failed
    // save makes the whole operation fail.
    if (biosInfo.FileSaveTo(csPath) != 0) {
        return MakeFailure(&info, OVK2_RSN_INVALID_FILE, s_szSig, "The combined description can't be written");
    }
    return 0;
}
