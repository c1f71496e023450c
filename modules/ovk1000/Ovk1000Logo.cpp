// Logo update: reads the firmware's logo limits, builds the logo FFS file from
// the requested picture and writes the user-logo item back.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>

#include "CEfiOpAmiEfiLogoFfs.h"
#include "CImageFileBmp.h"
#include "CImageFileJpgSmall.h"
#include "COvk1000ModuleExt.h"
#include "CStoreObj.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

uint32_t LogoError(uint32_t uReason) { return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_DO_UPDATE_LOGO, uReason); }

// Volume attributes of the logo FFS file; they differ only in the erase polarity.
const EFI_FVB_ATTRIBUTES_2 kLogoVolumeAttributesPolarity1 = 0x0004FEFF;
// Differs from the value above in bit 0x00000800 alone, the erase polarity bit of the volume
// attributes.
const EFI_FVB_ATTRIBUTES_2 kLogoVolumeAttributesPolarity0 = 0x0004F6FF;

// ReadLogo picks this name when the picture loads as a bitmap, and the other one otherwise.
const char kLogoCurrentBmp[] = "Logo.current.bmp";
const char kLogoCurrentJpg[] = "Logo.current.jpg";

// The failure texts are traced and shown to the user.
uint32_t LogoFailure(COvk2OperationBase& rec, uint32_t ulStatus, const char* pszSignature, const char* pszText)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Error", pszText, "ret=0x%8.8lx", static_cast<unsigned long>(ulStatus));
    rec.m_sStatusInfo = pszText;
    // Handed back unchanged, so a step can trace, inform the user and return in one statement.
    return ulStatus;
}

// Writes the bytes as folder/name without following a link planted under that
// name: a new file, created exclusively, replaces the name in one rename.
bool FileReplaceNoFollow(const char* pszFolder, const char* pszName, const uint8_t* pData, size_t nSize)
{
    CString csTarget;
    csTarget.Format("%s/%s", pszFolder, pszName);
    // mkstemp creates the file exclusively: nothing planted is ever opened.
    std::string sTemp = std::string(pszFolder) + "/" + pszName + ".XXXXXX";
    // mkstemp replaces the six X in place, hence the writable pointer into the string. The file
    // lies in the target folder because rename works only within one file system.
    const int fd = mkstemp(&sTemp[0]);
    if (fd < 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no temporary file in '%s', errno=%d",
                     pszFolder, errno);
        return false;
    }
    const char* pszTemp = sTemp.c_str();
    bool fOk = true;
    // write may take fewer bytes than asked: of 10000 bytes it may accept 4096, and the next round
    // then asks for the other 5904. An interrupted call is repeated from the same position, and a
    // return of 0 counts as a failure, which rules out an endless loop.
    for (size_t nDone = 0; fOk && nDone < nSize;) {
        const ssize_t n = write(fd, pData + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        fOk = n > 0;
        nDone += fOk ? static_cast<size_t>(n) : 0;
    }
    // The data is forced to disk before the rename, so that after a crash the name does not stand
    // for an incomplete file.
    fOk = fOk && fsync(fd) == 0;
    // Runs after a failed write as well, or the descriptor would leak. Its own error counts too,
    // as a delayed write error may show up here.
    if (close(fd) != 0) {
        fOk = false;
    }
    // The rename replaces an existing file in one step, so a reader finds either the old or the
    // new picture.
    if (fOk && rename(pszTemp, csTarget) != 0) {
        fOk = false;
    }
    if (!fOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' could not be written, errno=%d",
                     static_cast<const char*>(csTarget), errno);
        // After a failure the temporary file still exists under its own name and has to be removed
        // here.
        unlink(pszTemp);
    }
    return fOk;
}

}  // namespace

// Runs three steps in table order through OperationCall. The order matters, because the second
// step loads the m_LogoHeader whose limits the third one checks and whose bytes it writes back.
// The 2 in the last two rows matches the two StepDone calls each of those steps makes.
uint32_t COvk1000ModuleExt::OVK_DoUpdateLogo(COvk2UpdateLogoInfo& info)
{
    COperationDef def;
    def.uOperation = OVK2_OP_DO_UPDATE_LOGO;
    def.pszName = "UpdateLogo";
    def.steps = {
        {3, IDS_PREPARING_UPDATE_FILES, &COvk1000ModuleExt::StateCopyUpdateFilesLocal, "StateCopyUpdateFilesLocal"},
        {2, IDS_LOADING_IMAGE_FILE, &COvk1000ModuleExt::StateSystemDataGetLogoDimensions,
         "StateSystemDataGetLogoDimensions"},
        {2, IDS_UPDATING_LOGO, &COvk1000ModuleExt::StateSystemDataUpdateLogo, "StateSystemDataUpdateLogo"},
    };
    def.pfnCompletion = &COvk1000ModuleExt::UpdateLogoCompletion;
    return OperationCall(info, def);
}

void COvk1000ModuleExt::UpdateLogoCompletion() { m_pContext->m_sPartInfo = StringResLoad(IDS_RESTORING_SCD_COMPLETED); }

// Step number 0 reads the user-logo item and keeps its header; the next one withdraws any file
// request still standing in the record. A failure returns before StepDone.
uint32_t COvk1000ModuleExt::StateSystemDataGetLogoDimensions()
{
    COvk2OperationBase& rec = *m_pContext;
    if (m_Actions.TopStepNoGet() == 0) {
        rec.m_sStatusInfo.clear();
        rec.m_sFeedback.clear();
        uint8_t* pData = nullptr;
        uint32_t ulSize = 0;
        if (!m_hw.GetUserLogoImage(pData, ulSize)) {
            return LogoFailure(rec, LogoError(OVK2_RSN_INTERNAL), __PRETTY_FUNCTION__, "GetUserLogoImage failed");
        }
        // The item must hold at least the header, otherwise the assignment below would read past
        // its end. The buffer has to be released on this path too.
        if (ulSize < SYSTEM_DATA_LOGO_HEADER_V2_SIZE) {
            delete[] pData;
            return LogoFailure(rec, LogoError(OVK2_RSN_INTERNAL), __PRETTY_FUNCTION__,
                               "Unexpected size of user logo data");
        }
        // The accepted picture types, the size limits and the erase polarity used in
        // createLogoExchangeFile all come from this header.
        m_LogoHeader = pData;
        delete[] pData;
        CString csHeader;
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "SYSTEM_DATA_LOGO_HEADER", "%s",
                     m_LogoHeader.ToString(csHeader));
    } else {
        rec.m_sNextFile.clear();
        rec.m_NextFileLoc = 0u;
    }
    m_Actions.StepDone();
    return 0;
}

// Step number 0 asks the caller for the picture by name and returns; the next call expects it to
// be delivered, builds the new item and writes it. Between the two the caller must set
// m_sSourcePath and leave m_sNextFile as it is.
uint32_t COvk1000ModuleExt::StateSystemDataUpdateLogo()
{
    COvk2OperationBase& rec = *m_pContext;
    if (m_Actions.TopStepNoGet() == 0) {
        // The flag is added with OR, so bits already set in the location are kept.
        rec.m_NextFileLoc = static_cast<unsigned int>(rec.m_NextFileLoc) | UPD_NEXT_FILE_CUR_DIR;
        // The cast holds only for a record of type COvk2UpdateLogoInfo, as OVK_DoUpdateLogo passes
        // it. The step cannot be put into an operation with another record type.
        rec.m_sNextFile = static_cast<COvk2UpdateLogoInfo&>(rec).m_sLogoFileName;
        rec.m_sStatusInfo.clear();
        rec.m_sFeedback.clear();
        m_Actions.StepDone();
        return 0;
    }
    // The step counts as done whatever its outcome.
    m_Actions.StepDone();
    if (rec.m_sSourcePath.empty() || rec.m_sNextFile != static_cast<COvk2UpdateLogoInfo&>(rec).m_sLogoFileName) {
        return LogoFailure(rec, LogoError(OVK2_RSN_INVALID_FILE), __PRETTY_FUNCTION__,
                           "the logo file was not delivered");
    }
    CStoreObjMem ffs;
    // Must run before the header is written below, because it also enters the picture type, the
    // picture size and the FFS size into m_LogoHeader.
    uint32_t ulRet = createLogoExchangeFile(rec.m_sSourcePath.c_str(), rec.m_sNextFile.c_str(), ffs);
    if (ulRet != 0) {
        return ulRet;
    }
    m_LogoHeader.ClearWriteIgnoreData();
    CStoreObjMem item;
    if (item.fwrite(m_LogoHeader.BytesGet(), SYSTEM_DATA_LOGO_HEADER_WRITE_SIZE, 1) != 1) {
        return LogoFailure(rec, LogoError(OVK2_RSN_INTERNAL), __PRETTY_FUNCTION__,
                           "Can't write SYSTEM_DATA_LOGO_HEADER #2");
    }
    // The item consists of the header followed directly by the FFS file, so its size is
    // SYSTEM_DATA_LOGO_HEADER_WRITE_SIZE plus that of the file.
    item += ffs;
    if (!m_hw.SetUserLogoImage(static_cast<const uint8_t*>(item.BaseAddressGet()),
                               static_cast<uint32_t>(item.SizeGet()))) {
        return LogoFailure(rec, LogoError(OVK2_RSN_INTERNAL), __PRETTY_FUNCTION__, "SetUserLogoImage failed");
    }
    // The file request is withdrawn on success alone; the failing returns above leave it in the
    // record.
    rec.m_NextFileLoc = 0u;
    rec.m_sNextFile.clear();
    return 0;
}

// Checks type and pixel size of the picture, wraps it into a logo FFS file, checks the size of
// that file and saves it to out. The limits come from m_LogoHeader, which must have been read
// before.
uint32_t COvk1000ModuleExt::createLogoExchangeFile(PCTSTR szFolder, PCTSTR szFile, CStoreObjMem& out)
{
    static const char* const s_szSig = __PRETTY_FUNCTION__;
    COvk2OperationBase* pRec = m_pContext;
    // Takes the failure text when no operation is running and m_pContext is null.
    COvk2OperationBase dummy;
    COvk2OperationBase& rec = pRec != nullptr ? *pRec : dummy;
    // A reference to the member: what is entered through h goes to the firmware with the header.
    SYSTEM_DATA_USER_LOGO_HEADER& h = m_LogoHeader.m_Header;

    CString csPath;
    csPath.Format("%s/%s", szFolder, szFile);
    // The last four characters decide: "logo.bmp" gives ".BMP", while "logo.jpeg" gives "JPEG" and
    // is turned down as a wrong format.
    CString csType = CString(szFile).Right(4);
    csType.MakeUpper();

    CImageFileBmp bmp;
    CImageFileJpgSmall jpg;
    const CImageFile* pImage = nullptr;
    const char* pszRefusal = nullptr;
    // Name and content must agree. A JPG picture named ".bmp" does not load here, does not fit the
    // other branch and ends as "Wrong image format".
    if (csType == ".BMP" && bmp.Load(csPath)) {
        // A top-down bitmap states its height negative.
        const int64_t llWidth = bmp.InfoHeaderGet().biWidth;
        // A height of -480 counts as 480. The value is widened to 64 bits first, because the
        // magnitude of the smallest 32-bit number does not fit into 32 bits.
        const int64_t llHeight = llabs(static_cast<long long>(bmp.InfoHeaderGet().biHeight));
        if (!(h.RecommendedLogoType.ucBits & SYSTEM_DATA_LOGO_TYPE_BMP)) {
            pszRefusal = "BMP is not RecommendedLogoType";
        } else if (llWidth > h.usRecommendedMaxResWidth || llHeight > h.usRecommendedMaxResHight) {
            // The limits are inclusive: with 800 by 600 a picture of just that size passes, one of
            // 801 by 600 does not.
            pszRefusal = "BMP exceeds recommendet pixel size";
        } else {
            h.LogoType.ucBits = SYSTEM_DATA_LOGO_TYPE_BMP;
            h.dwLogoSize = bmp.FileSizeGet();
            pImage = &bmp;
        }
    } else if (csType == ".JPG" && jpg.Load(csPath)) {
        if (!(h.RecommendedLogoType.ucBits & SYSTEM_DATA_LOGO_TYPE_JPG)) {
            pszRefusal = "JPG is not RecommendedLogoType";
        } else if (jpg.Width() > h.usRecommendedMaxResWidth || jpg.Height() > h.usRecommendedMaxResHight) {
            pszRefusal = "JPG exceeds recommendet pixel size";
        } else {
            h.LogoType.ucBits = SYSTEM_DATA_LOGO_TYPE_JPG;
            h.dwLogoSize = jpg.FileSizeGet();
            pImage = &jpg;
        }
    }
    // Null stands for an unknown ending, a file that could not be loaded or a refused picture;
    // pszRefusal is set in the last case alone.
    if (pImage == nullptr) {
        if (pszRefusal != nullptr) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Error", pszRefusal, "file='%s'", static_cast<const char*>(csPath));
        }
        return LogoFailure(rec, LogoError(OVK2_RSN_INVALID_FILE), s_szSig,
                           pszRefusal != nullptr ? pszRefusal : "Wrong image format");
    }

    CEfiOpAmiEfiLogoFfs logo;
    if (!logo.Assign(*pImage)) {
        return LogoFailure(rec, LogoError(OVK2_RSN_INTERNAL), s_szSig, "Could not assign logo file");
    }
    CString csName;
    CString csExt;
    MscPathSplit(szFile, nullptr, &csName, &csExt);
    csName += csExt;
    logo.m_csName = csName;
    // The low bit of the header's polarity selects the attributes. ReadLogo follows the same rule,
    // so writing and reading agree. They have to be set before Rebuild.
    logo.VolumeAttributesSet((h.ucFvErasePolarity & 0x01) ? kLogoVolumeAttributesPolarity1
                                                          : kLogoVolumeAttributesPolarity0);
    logo.Rebuild(false);

    const uint32_t ulFfsSize = logo.FileSizeGet();
    // A recommended maximum of 0 means that there is none. The hard limits below hold in any case:
    // with 1000 and 50000, a file of 50000 bytes passes and one of 50001 fails.
    if (h.dwRecommendedMaxLogoFfsSize != 0 && ulFfsSize > h.dwRecommendedMaxLogoFfsSize) {
        return LogoFailure(rec, LogoError(OVK2_RSN_INVALID_FILE), s_szSig, "Resulting FFS file becomes to big");
    }
    if (ulFfsSize < h.dwMinLogoFfsSize || ulFfsSize > h.dwMaxLogoFfsSize) {
        return LogoFailure(rec, LogoError(OVK2_RSN_INVALID_FILE), s_szSig, "created FFS file exceeds limits");
    }
    h.dwLogoFfsSize = ulFfsSize;
    // The saved size must equal the one just entered in the header, since both are written to the
    // firmware together.
    if (logo.Save(out, false) != 0 || out.SizeGet() != ulFfsSize) {
        return LogoFailure(rec, LogoError(OVK2_RSN_INVALID_FILE), s_szSig, "LogoFfs.WriteTo failed");
    }
    return 0;
}

// Takes the picture out of a stored logo FFS file and saves it in the temporary folder. False
// means no input or no logo file in it; a picture that cannot be saved is traced and still gives
// true. The polarity comes from m_LogoHeader, so the header should be loaded first.
bool COvk1000ModuleExt::ReadLogo(PUCHAR pData, size_t nSize)
{
    if (pData == nullptr || nSize == 0) {
        return false;
    }
    CStoreObjMem som;
    som.CopyFrom(pData, nSize);
    CEfiOpAmiEfiLogoFfs logo;
    const EFI_FVB_ATTRIBUTES_2 attributes = (m_LogoHeader.m_Header.ucFvErasePolarity & 0x01)
                                                ? kLogoVolumeAttributesPolarity1
                                                : kLogoVolumeAttributesPolarity0;
    // The file comes without the volume around it, which would normally state the attributes, so
    // they are passed in.
    if (logo.FileScanOutsideOfAVolume(som, attributes) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no logo FFS file");
        return false;
    }
    logo.Disassemble();
    CStoreObjMem picture;
    logo.GetImage(picture);
    // The bitmap loader reads from the current position, so the picture is rewound first.
    picture.fseek(0, SEEK_SET);
    CImageFileBmp bmp;
    // Whatever does not load as a bitmap is saved under the JPG name, without a look at its
    // content.
    const char* pszName = bmp.Load(picture) ? kLogoCurrentBmp : kLogoCurrentJpg;
    // The folder is tested first, because an empty one would turn the target into a path at the
    // root, "/Logo.current.bmp".
    if (m_csTempDir.IsEmpty() ||
        !FileReplaceNoFollow(m_csTempDir, pszName, static_cast<const uint8_t*>(picture.BaseAddressGet()),
                             picture.SizeGet())) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the logo could not be saved in '%s'",
                     static_cast<const char*>(m_csTempDir));
    }
    return true;
}
