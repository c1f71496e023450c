// The backup archive: the running BIOS, its NVRAM or CMOS image and the
// package description, in a form the module itself applies later.
#include <cstring>
#include <unistd.h>
#include <vector>

#include "CBupInfo.h"
#include "COvk0010App.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

const char* const SIG_BK = "COvk0010App::Backup";
const char* const BACKUP_MANUFACTURER = "Quorvel";
const char* const BACKUP_PACKTYPE = "ROMSTRIDE_320_ARCHIVE";
// Room for 128 entries of four bytes each, one per CMOS byte, so this value and CMOS_BYTES must
// change together.
const uint32_t CMOS_BODY_SIZE = 512;
const uint32_t CMOS_BYTES = 128;
const uint32_t CMOS_SAVED_FIRST = 16;

// Reads a field only if all four of its bytes lie inside the caller's size, otherwise gives 0. A
// caller with a shorter structure is therefore treated as if the field it lacks were zero. memcpy
// keeps the read free of alignment demands.
uint32_t U32At(const void* p, uint32_t ulBound, size_t nOffset)
{
    uint32_t ul = 0;
    if (nOffset + 4 <= ulBound)
        memcpy(&ul, static_cast<const uint8_t*>(p) + nOffset, 4);
    return ul;
}

void U32Set(void* p, uint32_t ulBound, size_t nOffset, uint32_t ul)
{
    if (nOffset + 4 <= ulBound)
        memcpy(static_cast<uint8_t*>(p) + nOffset, &ul, 4);
}

}  // namespace

// Called repeatedly by the host: a null structure only asks for a size, and the other calls hand
// the stored sequence value to StatesRun, then write sequence, progress and texts back.
// BackupFirst builds the list of actions which the State methods work off.
uint32_t COvk0010App::OVK_DoBiosBackup(ZQ_BACK_INFO* pInfo, uint32_t* pulSize)
{
    if (pInfo == nullptr) {
        if (pulSize != nullptr)
            *pulSize = *pulSize <= sizeof(ZQ_BACK_INFO) - 1
                           ? uint32_t(ovk_legacy::ZQ_BACK_QUERY_MIN) + ovk_legacy::ZQ_BACK_TEXT_ROOM
                           : *pulSize + ovk_legacy::ZQ_BACK_TEXT_ROOM;
        return 0;
    }
    // With no size pointer the structure's own ulSize is the bound, so the caller must have filled
    // it in before the call.
    const uint32_t ulBound = pulSize != nullptr ? *pulSize : pInfo->ulSize;
    int32_t iSeq = static_cast<int32_t>(U32At(pInfo, ulBound, offsetof(ZQ_BACK_INFO, iSeq)));
    const uint32_t ulOfsName = U32At(pInfo, ulBound, offsetof(ZQ_BACK_INFO, ulOfsDestName));
    // Folder and name are taken over on the start call only. Later calls work from the members, so
    // changing the destination in the structure halfway has no effect on where the files go.
    if (iSeq == OVK0010_SEQ_START) {
        m_csDestFolder = Ovk0010TextAt(pInfo, ulBound, U32At(pInfo, ulBound, offsetof(ZQ_BACK_INFO, ulOfsDestFolder)));
        m_csDestName = Ovk0010TextAt(pInfo, ulBound, ulOfsName);
    }
    m_csStatusInfo.Empty();
    const uint32_t ulRet = StatesRun(iSeq, &COvk0010App::BackupFirst, OVK0010_ERR_BACKUP, 1003, false);
    U32Set(pInfo, ulBound, offsetof(ZQ_BACK_INFO, iSeq), static_cast<uint32_t>(iSeq));
    U32Set(pInfo, ulBound, offsetof(ZQ_BACK_INFO, ulProgress), m_Actions.ProgressGet());
    // The part text goes behind the destination name, the status text behind it.
    const char* pszName = Ovk0010TextAt(pInfo, ulBound, ulOfsName);
    // First byte behind the name's terminator: a name "abc" at offset 100 gives 104. If the name
    // offset is out of bounds, or the result would fall inside the fixed part, the texts start
    // right behind the structure instead, so they can't overwrite its fields.
    uint32_t ulPos = static_cast<uint32_t>(ulOfsName + strlen(pszName) + 1);
    if (ulOfsName >= ulBound || ulPos < sizeof(ZQ_BACK_INFO))
        ulPos = sizeof(ZQ_BACK_INFO);
    char* pBase = reinterpret_cast<char*>(pInfo);
    U32Set(pInfo, ulBound, offsetof(ZQ_BACK_INFO, ulOfsPartInfo), ulPos);
    if (ulPos < ulBound)
        ulPos = MscVariableStringSet(pBase, m_csPartInfo, ulPos, ulBound);
    U32Set(pInfo, ulBound, offsetof(ZQ_BACK_INFO, ulOfsStatusInfo), ulPos);
    if (ulPos < ulBound)
        MscVariableStringSet(pBase, m_csStatusInfo, ulPos, ulBound);
    return ulRet;
}

// Prepares a run: gets the image size, empties the action list and queues the steps in the order
// they must happen. The save step comes last because it needs both the BIOS image and the
// configuration image.
uint32_t COvk0010App::BackupFirst()
{
    m_ulImageSize = 0;
    USHORT usStatus = 0;
    if (!m_pKybBapi->ImageInfoGet(&m_ulImageSize, usStatus) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_BK, "Internal", "m_pKybBapi->ImageInfoGet failed!", nullptr);
        m_csStatusInfo = StringResLoad(1053);
        return OVK0010_ERR_BACKUP;
    }
    Replace(m_pCurBios);
    m_Actions.RemoveAll();
    m_ulNextFileLoc = 0;
    m_csNextFile.Empty();
    // The BIOS action is weighted with one unit per 64 KiB, so a 1 MiB image counts 16 units
    // against 3 for NVRAM and 1 for the save.
    m_Actions.Add(m_ulImageSize / 65536, StringResLoad(1001), &COvk0010App::StateBackupBios, "StateBackupBios");
    if (!m_SysInfo.fNvBapiPresent) {
        ReplaceObj(m_pCmos);
        m_Actions.Add(1, StringResLoad(1002), &COvk0010App::StateBackupCmos, "StateBackupCmos");
        m_Actions.Add(1, StringResLoad(1047), &COvk0010App::StateBackupFilesSave, "StateBackupFilesSave");
        m_csStatusInfo.Empty();
        return 0;
    }
    ReplaceObj(m_pNvramBackup);
    m_ulNvramSize = 0;
    if (!m_pKybBapi->NvramImageInfoGet(&m_ulNvramSize, usStatus) && m_ulNvramSize != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_BK, "Internal", "m_pKybBapi->NvramImageInfoGet failed.", nullptr);
        m_csStatusInfo = StringResLoad(1053);
        return OVK0010_ERR_BACKUP;
    }
    m_Actions.Add(3, StringResLoad(1004), &COvk0010App::StateBackupNvram, "StateBackupNvram");
    m_Actions.Add(1, StringResLoad(1047), &COvk0010App::StateBackupFilesSave, "StateBackupFilesSave");
    return 0;
}

// Lets the BAPI fill the buffer that DataInit returns, then has the object import what is already
// in place, which is why DataImportNChk gets no pointer. The whole image is fetched in this one
// call although the action was queued with 3 units; it ends with Kill(0), where the one-unit
// actions use StepDone.
uint32_t COvk0010App::StateBackupNvram()
{
    ReplaceObj(m_pNvramBackup);
    uint8_t* p = m_pNvramBackup->DataInit(m_ulNvramSize);
    USHORT usStatus = 0;
    if (p == nullptr || !m_pKybBapi->NvramImageRetrieve(p, m_ulNvramSize, BAPI_MEDIA_ALL, usStatus)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_BK, "Internal", "Could not retrieve image", "size = %d",
                     static_cast<int>(m_ulNvramSize));
        m_csStatusInfo = StringResLoad(1055);
        return OVK0010_ERR_BACKUP;
    }
    if (!m_pNvramBackup->DataImportNChk(nullptr, 0)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_BK, "Internal", "Could not import image", nullptr);
        m_csStatusInfo = StringResLoad(1055);
        return OVK0010_ERR_BACKUP;
    }
    m_Actions.Kill(0);
    return 0;
}

uint32_t COvk0010App::StateBackupCmos()
{
    m_csStatusInfo.Empty();
    CmosReadArchive();
    m_Actions.StepDone();
    return 0;
}

// Turns raw CMOS bytes into four-byte entries: index, two zero bytes, value. Byte 16 lands at
// offset 64 as 10 00 00 and its value, and byte 127 fills offsets 508 to 511, the end of the body.
// Returns FALSE if there is no body or the read fails.
BOOL COvk0010App::CmosReadArchive()
{
    uint8_t* pBody = m_pCmos->BodyInit(CMOS_BODY_SIZE);
    if (pBody == nullptr)
        return FALSE;
    uint8_t aucCmos[CMOS_BYTES] = {};
    const BOOL fRead = m_pKybCmos->CmosRead(aucCmos, 0, CMOS_BYTES);
    // Must run before the loop. The entries for bytes 0 to 15 are not written afterwards, so the
    // first 64 bytes of the body stay 0xFF.
    memset(pBody, 0xFF, CMOS_BODY_SIZE);
    for (uint32_t i = CMOS_SAVED_FIRST; i < CMOS_BYTES; ++i) {
        pBody[4 * i] = static_cast<uint8_t>(i);
        pBody[4 * i + 1] = 0;
        pBody[4 * i + 2] = 0;
        pBody[4 * i + 3] = aucCmos[i];
    }
    return fRead;
}

uint32_t COvk0010App::StateBackupFilesSave()
{
    m_csStatusInfo.Empty();
    if (m_pCurBios == nullptr || m_pCurBios->HeaderGet() == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_BK, "Internal", "no bios data to save!", nullptr);
        return OVK0010_ERR_BACKUP_SAVE;
    }
    CString csBiosName;
    // The leading "D" and the extension matter: BiosFileFindInList looks for exactly such a name
    // when the package is checked.
    COmfBase::OmfFileNameMake("D", m_SysInfo.dwBoardId, ".omf", csBiosName);
    m_csBiosArchive = m_csDestFolder + "/" + csBiosName;
    const bool fNvram = m_SysInfo.fNvBapiPresent && m_pNvramBackup != nullptr;
    COmfBase* pConfig = fNvram ? static_cast<COmfBase*>(m_pNvramBackup) : static_cast<COmfBase*>(m_pCmos);
    CString csConfigName;
    if (pConfig != nullptr)
        COmfBase::OmfFileNameMake("C", m_SysInfo.dwBoardId, ".omf", csConfigName);
    const CString csConfigPath = m_csDestFolder + "/" + csConfigName;
    (fNvram ? m_csNvramArchive : m_csCmosArchive) = csConfigPath;

    // A failed save leaves no part of the archive behind: a partial archive would
    // pass for a backup.
    std::vector<CString> written;
    auto saveFailed = [&](const CString& csPath) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_BK, "Internal", "failed to save", "file='%s'",
                     static_cast<const char*>(csPath));
        for (const CString& csFile : written)
            unlink(csFile);
        m_csStatusInfo = StringResLoad(1011);
        ReportAnEvent(OVK0010_EVENT_ERROR, 2008, csPath);
        return OVK0010_ERR_BACKUP_SAVE;
    };
    // The order counts: the reference to the configuration file goes in first, then checksum and
    // signature are made over the finished image, then it is saved. FileListCheck later follows
    // this reference to see whether the configuration file is in the package.
    m_pCurBios->NextFileRefAdd(OMF_NEXT_OMF, csConfigName);
    m_pCurBios->ChkSumFileRebuild();
    m_pCurBios->MacSignatureMake(nullptr);
    // Noted before the save is tried, so that a file left half written by a failed save is removed
    // as well.
    written.push_back(m_csBiosArchive);
    if (!m_pCurBios->FileSaveAs(m_csBiosArchive, 0))
        return saveFailed(m_csBiosArchive);
    if (pConfig != nullptr) {
        // The two kinds carry different identities: NVRAM gets the low 16 bits of the board ID and
        // the running system's BIOS ID, CMOS the full board ID and the BIOS ID from the saved
        // image. Either way the header must be set before the checksum and signature below.
        if (fNvram)
            m_pNvramBackup->HeaderInit(m_SysInfo.dwBoardId & 0xFFFF, m_SysInfo.dwBiosId);
        else
            m_pCmos->HeaderInit(m_SysInfo.dwBoardId, m_pCurBios->HeaderBiosDWGet());
        pConfig->ChkSumFileRebuild();
        pConfig->MacSignatureMake(nullptr);
        written.push_back(csConfigPath);
        if (!pConfig->FileSaveAs(csConfigPath, 0))
            return saveFailed(csConfigPath);
    }

    CString csSystem, csBiosText;
    COmfBase::SysInfo2Str(m_SysInfo.dwBoardId, 0, csSystem, '.');
    m_pCurBios->GetBiosAndSysInfoAsText(csBiosText);
    m_csBupManufacturer = BACKUP_MANUFACTURER;
    m_csBupSystemId = csSystem;
    m_csBupBiosId = csBiosText;
    CBupInfo bup;
    bup.TokenNameSet(CBupInfo::s_szTokenRoot, 0, "bupinfo");
    const CString csDate = CTime::GetCurrentTime().Format(StringResLoad(1054));
    // The table only borrows the text of the strings above, so these must not change until the
    // loop is done. The two "file" entries are told apart by their index, and the packtype text
    // has to match a row of s_aPackTypes to be recognised as an archive.
    const struct {
        const char* pszName;
        const char* pszContent;
    } aTokens[] = {
        {"manufacturer", m_csBupManufacturer},
        {"systemid", m_csBupSystemId},
        {"biosid", m_csBupBiosId},
        {"builddate", csDate},
        {"packtype", BACKUP_PACKTYPE},
        {"file", csBiosName},
        {"file", csConfigName},
    };
    for (const auto& token : aTokens)
        bup.TokenAdd("bupinfo", 0, token.pszName, token.pszContent, nullptr);
    bup.TokenAdd("bupinfo", 0, "binary", "", nullptr);
    // The element has to exist before its content can be set. The header is copied after the
    // reference, checksum and signature went in, so the package check judges the same header as
    // the one in the saved file.
    bup.TokenContentSetAsBin("bupinfo\\binary", 0, reinterpret_cast<const uint8_t*>(m_pCurBios->HeaderGet()),
                             OMF_HEADER_SIZE);
    const CString csDescription = m_csDestFolder + "/BupInfo.xml";
    // Here 0 means success, the reverse of FileSaveAs above.
    if (bup.FileSaveTo(csDescription) != 0)
        return saveFailed(csDescription);
    m_Actions.StepDone();
    return 0;
}
