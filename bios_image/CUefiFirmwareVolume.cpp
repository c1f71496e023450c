/*
 * Searches a firmware image for a set of well-known files, takes over their contents and remembers
 * in which file and volume they were found. Analyze clears the old results and tries
 * AnalyzeAptioV, then AnalyzeAptioIV; both walk the volumes with m_pVolume as their position and
 * hand matching files to the check methods, mostly through RunChain. Each check compares the file
 * name, gets the section data from CarriedData and fills one member. The volume pointers and file
 * descriptions refer to objects of the analysed image, so they must not be used once that image
 * has dropped them. CalculateImageInfoCrc32 stands apart: it needs no analysis before it and
 * writes into the image.
 */
#include "CUefiFirmwareVolume.h"

#include <cstring>

#include "CUefiBiosAndBoardInfo.h"
#include "MscCrc.h"

static const char kSig[] = "CUefiFirmwareVolume";

// Compared with the name in a volume's extended header by AnalyzeAptioV; the other analysis does
// not look at volume names.
const EFI_GUID CUefiFirmwareVolume::ControlVolumeGuid = {
    0xA4FB2BAA, 0xCD98, 0x47CA, {0x86, 0xA1, 0xC3, 0x33, 0x22, 0x57, 0x64, 0xDC}};
const EFI_GUID CUefiFirmwareVolume::MainVolumeGuid = {
    0x5C60F367, 0xA505, 0x419A, {0x85, 0x9E, 0x2A, 0x4F, 0xF6, 0xCA, 0x6F, 0xE5}};

// All rows of the file table are searched unless ControlFileRowsSet lowers the number.
CUefiFirmwareVolume::CUefiFirmwareVolume()
    : m_pControlVolume(nullptr), m_pMainVolume(nullptr), m_pVolume(nullptr), m_nControlFileRows(FN_COUNT)
{
}

void CUefiFirmwareVolume::ControlFileRowsSet(int nRows)
{
    // The row count limits the loops over FileName2GuidMap and the found arrays of FN_COUNT
    // entries, so it must stay within 0 to FN_COUNT. With 0 no file is looked for.
    m_nControlFileRows = nRows < 0 ? 0 : (nRows > FN_COUNT ? FN_COUNT : nRows);
}

CUefiFirmwareVolume::~CUefiFirmwareVolume()
{
    cleanup();
}

// Forgets where things were found but leaves the parsed contents alone; cleanup clears both. Each
// analysis starts with this call, and the null m_pVolume makes its walk begin without a previous
// volume.
void CUefiFirmwareVolume::ClearDescriptions()
{
    for (FILE_DESCRIPTION* fd : {&m_fdSignOn, &m_fdImageInfo, &m_fdBoardInfo, &m_fdVolumeInfo,
                                 &m_fdSecureFlashUpdateControl, &m_fdBiosDependency, &m_fdBiosDependency2,
                                 &m_fdAmiFwCapsule})
        fd->Clear();
    m_pControlVolume = m_pMainVolume = m_pVolume = nullptr;
}

// Used by the destructor and at the start of Analyze, so an object can be used for one image after
// another.
void CUefiFirmwareVolume::cleanup()
{
    ClearDescriptions();
    m_ImageInfo.CleanUp();
    m_BoardInfo.CleanUp();
    m_arVolumeInfo.CleanUp();
    m_BiosDependency.CleanUp();
    m_BiosDependency2.CleanUp();
    m_SecureFlashUpdateControl.CleanUp();
    m_CapsuleHeader.s_cleanup();
    m_SignOn.cleanup();
}

static bool SameGuid(const EFI_GUID* a, const EFI_GUID& b)
{
    // A null name equals nothing, so callers may pass the result of NameGet unchecked.
    return a && memcmp(a, &b, sizeof(EFI_GUID)) == 0;
}

// The first top-level section of the type with its data; null when none.
static const CEfiFwSection* CarryingSection(const CEfiFwFile& file, EFI_SECTION_TYPE type)
{
    const CEfiFwSection* s = nullptr;
    if (file.FindSectionByType(type, s) != EFI_SUCCESS)
        return nullptr;
    return s;
}

// Data of the carrying section when it holds at least need bytes; a shorter
// one is refused with a warning so that nothing beyond it is read.
static const UCHAR* CarriedData(const CEfiFwFile& file, EFI_SECTION_TYPE type, size_t need, const char* title,
                                size_t& length)
{
    // length is not set when the section is missing, which is why the callers start it at 0.
    const CEfiFwSection* s = CarryingSection(file, type);
    if (!s) {
        if (type == EFI_SECTION_RAW)
            g_trc.OutTV2(2, kSig, "Warning", "+ section NOT found", "in %s, Type=0x19", title);
        else
            g_trc.OutTV2(2, kSig, "Warning", "+ free form section NOT found", "in %s, Type=0x18", title);
        return nullptr;
    }
    // A section without a body counts as length 0, whatever size it reports.
    length = s->BodyGet() ? s->BodySizeGet() : 0;
    // The test for a missing body is not covered by the length test: with need 0, as for the
    // volume info, a length of 0 would pass.
    if (length < need || !s->BodyGet()) {
        g_trc.OutTV2(2, kSig, "Warning", "Section data shorter than the structure",
                     "file=%s, length=%lu, required=%lu", title, static_cast<unsigned long>(length),
                     static_cast<unsigned long>(need));
        return nullptr;
    }
    return s->BodyGet();
}

// Two file names are accepted for the sign-on record. The minimum of one byte only keeps out empty
// sections; whether the data is a record is decided by the parser.
EFI_STATUS CUefiFirmwareVolume::CheckForOemSignonInfoFirmwareFile(const CEfiFwFile& file)
{
    const EFI_GUID* name = file.NameGet();
    if (!SameGuid(name, FileName2GuidMap[FN_SIGNON].guid) && !SameGuid(name, FileName2GuidMap[FN_SIGNON2].guid))
        return EFI_NOT_FOUND;
    size_t n = 0;
    const UCHAR* d = CarriedData(file, EFI_SECTION_RAW, 1, "SIGNON", n);
    if (!d)
        return EFI_NOT_FOUND;
    // A record that does not parse must not wipe one taken earlier.
    CSignOnRecord probe;
    // The order matters: m_SignOn is parsed only after the trial object has accepted the same
    // bytes.
    if (!probe.Find(const_cast<PUCHAR>(d), static_cast<ULONG>(n)) ||
        !m_SignOn.Find(const_cast<PUCHAR>(d), static_cast<ULONG>(n)))
        return EFI_NOT_FOUND;
    g_trc.OutTV2(4, kSig, "Internal", "SignOn section found", "ShortString='%s'",
                 m_SignOn.BiosSignOnShortStringGet());
    return EFI_SUCCESS;
}

// The only check that also looks at the file state, so that a deleted or unfinished image info is
// not taken for the current one.
EFI_STATUS CUefiFirmwareVolume::CheckForImageInfoFirmwareFile(const CEfiFwFile& file)
{
    if (!SameGuid(file.NameGet(), FileName2GuidMap[FN_IMAGEINFO].guid))
        return EFI_NOT_FOUND;
    const UINT8 state = file.m_hdr.FileState();
    // The data-valid bit 0x04 must be set, and neither deleted 0x10 nor header-invalid 0x20 may
    // be: 0x07 passes, while 0x17 and 0x03 are refused. This relies on FileState giving the bits
    // in their plain meaning.
    if (!(state & EFI_FILE_DATA_VALID) || (state & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID))) {
        g_trc.OutTV2(2, kSig, "Warning", "OEM_IMAGE_INFO_FF_GUID found, but wrong state",
                     "state=0x%1.1x, required=0x%1.1x, forbidden=0x%1.1x", state, 4, 0x30);
        return EFI_NOT_FOUND;
    }
    size_t n = 0;
    const UCHAR* d = CarriedData(file, EFI_SECTION_RAW, sizeof(EFI_IMAGE_INFO_FFS), "OEM_IMAGE_INFO_FF_GUID", n);
    if (!d)
        return EFI_NOT_FOUND;
    // The full section length is passed, which may exceed the fixed structure. An accepted file
    // replaces the contents of one taken before.
    m_ImageInfo = CEfiImageInfoFfs(d, n);
    CString t;
    g_trc.OutTV2(4, kSig, "OEM_IMAGE_INFO_FF_GUID", "", "%s", m_ImageInfo.ToString(t));
    return EFI_SUCCESS;
}

// Accepts the file by name and data length alone, without the state test that the image info gets.
EFI_STATUS CUefiFirmwareVolume::CheckForBoardInfoFirmwareFile(const CEfiFwFile& file)
{
    if (!SameGuid(file.NameGet(), FileName2GuidMap[FN_BOARDINFO].guid))
        return EFI_NOT_FOUND;
    size_t n = 0;
    const UCHAR* d = CarriedData(file, EFI_SECTION_RAW, sizeof(EFI_BOARD_INFO_FFS), "OEM_BOARD_INFO_FF_GUID", n);
    if (!d)
        return EFI_NOT_FOUND;
    m_BoardInfo = CEfiBoardInfoFfs(d, n);
    CString t;
    g_trc.OutTV2(4, kSig, "OEM_BOARD_INFO_FF_GUID", "", "%s", m_BoardInfo.ToString(t));
    return EFI_SUCCESS;
}

// Owned copy of the whole section data: fixed part and exclusion list.
static EFI_STATUS TakeDependency(const CEfiFwFile& file, const EFI_GUID& guid, CEfiBiosDependencyFfs& holder)
{
    // Shared by both dependency files, which differ only in their GUID and the member they fill.
    if (!SameGuid(file.NameGet(), guid))
        return EFI_NOT_FOUND;
    size_t n = 0;
    const UCHAR* d =
        CarriedData(file, EFI_SECTION_RAW, sizeof(EFI_BIOS_DEPENDENCY_FFS), "OEM_BIOS_DEP_FF_GUID", n);
    // Allocation is reached only with data in hand, so a missing or short section leaves an
    // earlier dependency in place. The size is n and not that of the structure, because the
    // exclusion list behind the fixed part varies in length.
    if (!d || !holder.s_allocate(n))
        return EFI_NOT_FOUND;
    memcpy(holder.m_p, d, n);
    CString t;
    g_trc.OutTV2(4, kSig, "OEM_BIOS_DEP_FF_GUID", "", "%s", holder.ToString(t));
    return EFI_SUCCESS;
}

EFI_STATUS CUefiFirmwareVolume::CheckForOemBiosDepFirmwareFile(const CEfiFwFile& file)
{
    return TakeDependency(file, FileName2GuidMap[FN_BIOSDEPENDENCY].guid, m_BiosDependency);
}

EFI_STATUS CUefiFirmwareVolume::CheckForOemBiosDep2FirmwareFile(const CEfiFwFile& file)
{
    return TakeDependency(file, FileName2GuidMap[FN_BIOSDEPENDENCY2].guid, m_BiosDependency2);
}

EFI_STATUS CUefiFirmwareVolume::CheckForSecureflashControlFirmwareFile(const CEfiFwFile& file)
{
    if (!SameGuid(file.NameGet(), FileName2GuidMap[FN_SECUREFLASHUPDATECONTROL].guid))
        return EFI_NOT_FOUND;
    size_t n = 0;
    const UCHAR* d = CarriedData(file, EFI_SECTION_RAW, sizeof(EFI_SECUREFLASH_UPDATECONTROL_FFS),
                                 "OEM_SECUREFLASH_CONTROL_FF_GUID", n);
    // Only the fixed structure is kept; further bytes in the section are ignored, unlike in
    // TakeDependency.
    if (!d || !m_SecureFlashUpdateControl.s_allocate(sizeof(EFI_SECUREFLASH_UPDATECONTROL_FFS)))
        return EFI_NOT_FOUND;
    memcpy(m_SecureFlashUpdateControl.m_p, d, sizeof(EFI_SECUREFLASH_UPDATECONTROL_FFS));
    CString t;
    g_trc.OutTV2(4, kSig, "OEM_SECUREFLASH_CONTROL_FF_GUID", "", "%s", m_SecureFlashUpdateControl.ToString(t));
    return EFI_SUCCESS;
}

EFI_STATUS CUefiFirmwareVolume::CheckForVolumeInfoFirmwareFile(const CEfiFwFile& file)
{
    if (!SameGuid(file.NameGet(), FileName2GuidMap[FN_VOLUMEINFO].guid))
        return EFI_NOT_FOUND;
    size_t n = 0;
    // The required size is 0 because the section is a plain array, for which having no entries is
    // a valid state.
    const UCHAR* d = CarriedData(file, EFI_SECTION_RAW, 0, "OEM_VOLUME_INFO_FF_GUID", n);
    if (!d)
        return EFI_NOT_FOUND;
    // Clearing first makes the list that of one file; otherwise the entries of a second file would
    // be added to the first.
    m_arVolumeInfo.CleanUp();
    g_trc.OutTV2(4, kSig, "OEM_VOLUME_INFO_FF_GUID", "", "found DataSize = 0x%x structSize=%u",
                 static_cast<unsigned>(n), 10u);
    // Only whole entries are read. With entries of 10 bytes and 25 bytes of data, those at offsets
    // 0 and 10 are taken and the last 5 bytes are left out.
    for (size_t off = 0; off + sizeof(EFI_VOLUME_INFO_FFS) <= n; off += sizeof(EFI_VOLUME_INFO_FFS)) {
        m_arVolumeInfo.push_back(CEfiVolumeInfoFfs(reinterpret_cast<const EFI_VOLUME_INFO_FFS*>(d + off), true));
        const EFI_VOLUME_INFO_FFS* e = m_arVolumeInfo.back().m_p;
        g_trc.OutTV2(5, kSig, "Internal", "", "ulEntryOffset = %u, Entry Start=%#x Size=%#x Type=%d",
                     static_cast<unsigned>(off), e->StartAddress, e->Size, e->Type);
    }
    return EFI_SUCCESS;
}

// Looks in the free-form section type 0x18 instead of the RAW section that the other checks use.
EFI_STATUS CUefiFirmwareVolume::CheckForAmiFwCapsuleFile(const CEfiFwFile& file)
{
    const EFI_GUID& want = FileName2GuidMap[FN_AMIFWCAPSULE].guid;
    if (!SameGuid(file.NameGet(), want)) {
        // Two strings are needed because both GUID texts are used in the same trace call.
        CString a, b;
        g_trc.OutTV2(5, kSig, "Warning", "GUID's didn't match", "lokking for = %s, found = %s",
                     CEfiGuid::Guid2Str(want, a), file.NameGet() ? CEfiGuid::Guid2Str(*file.NameGet(), b) : "");
        return EFI_NOT_FOUND;
    }
    size_t n = 0;
    const UCHAR* d = CarriedData(file, 0x18, sizeof(CAPSULE_SHORT_HEADER), "AMI_FW_CAPSULE_FFS_GUID", n);
    // Only the short header is kept, which is enough for CapsuleFlagsGet; the rest of the capsule
    // is not copied.
    if (!d || !m_CapsuleHeader.s_allocate(sizeof(CAPSULE_SHORT_HEADER)))
        return EFI_NOT_FOUND;
    memcpy(m_CapsuleHeader.m_p, d, sizeof(CAPSULE_SHORT_HEADER));
    return EFI_SUCCESS;
}

// Offers one file to the checks in table order and stops at the first that accepts it. That check
// has filled its member by then, and the matching description gets the file and the given volume
// type. The result is false when no check wants the file, including a file of the right name whose
// data was refused.
bool CUefiFirmwareVolume::RunChain(const CEfiFwFile& file, bool fFull, E_VOLUME_TYPE kind)
{
    struct Step {
        EFI_STATUS (CUefiFirmwareVolume::*check)(const CEfiFwFile&);
        FILE_DESCRIPTION* fd;
        // Marks checks that run only with fFull: AnalyzeAptioV passes true, AnalyzeAptioIV false
        // and so skips the second dependency file and the capsule.
        bool fFullOnly;
    };
    const Step chain[] = {
        {&CUefiFirmwareVolume::CheckForOemSignonInfoFirmwareFile, &m_fdSignOn, false},
        {&CUefiFirmwareVolume::CheckForImageInfoFirmwareFile, &m_fdImageInfo, false},
        {&CUefiFirmwareVolume::CheckForVolumeInfoFirmwareFile, &m_fdVolumeInfo, false},
        {&CUefiFirmwareVolume::CheckForSecureflashControlFirmwareFile, &m_fdSecureFlashUpdateControl, false},
        {&CUefiFirmwareVolume::CheckForOemBiosDepFirmwareFile, &m_fdBiosDependency, false},
        {&CUefiFirmwareVolume::CheckForOemBiosDep2FirmwareFile, &m_fdBiosDependency2, true},
        {&CUefiFirmwareVolume::CheckForBoardInfoFirmwareFile, &m_fdBoardInfo, false},
        {&CUefiFirmwareVolume::CheckForAmiFwCapsuleFile, &m_fdAmiFwCapsule, true},
    };
    for (const Step& s : chain) {
        if (s.fFullOnly && !fFull)
            continue;
        if ((this->*s.check)(file) == EFI_SUCCESS) {
            // Overwrites an earlier find, so with several accepted files of one kind the
            // description names the last one offered.
            s.fd->pFile = &file;
            s.fd->eVolumeType = kind;
            return true;
        }
    }
    return false;
}

// Lists just the rows that were searched; a row beyond nRows would be reported as not found
// although nobody looked for it.
static void TraceSummary(const int found[FN_COUNT], int total, unsigned level, int nRows)
{
    if (total == 0) {
        g_trc.OutTV2(2, kSig, "Warning", "+ NO FILE FOUND", "%s", "");
        return;
    }
    for (int i = 0; i < nRows; ++i)
        g_trc.OutTV2(level, kSig, "Internal", "", "+ file %s %s", FileName2GuidMap[i].pszName,
                     found[i] ? "Found!" : "NOT found!");
}

// Goes by volume names: the control volume is searched for every well-known file, the main volume
// only for a sign-on that is still missing. Success needs the sign-on, or image info and board
// info together.
EFI_STATUS CUefiFirmwareVolume::AnalyzeAptioV(CUefiFile& image, bool fSkipVolumeNameChecking)
{
    ClearDescriptions();
    int found[FN_COUNT] = {};
    int total = 0;
    const CEfiFwVolume* v = nullptr;
    while (image.NextVolumeGet(v, const_cast<CEfiFwVolume*>(m_pVolume)) == EFI_SUCCESS) {
        // Must be set before any continue, because the next call of NextVolumeGet goes on from
        // here. Otherwise a skipped volume would be visited again and again.
        m_pVolume = v;
        g_trc.OutTV2(5, kSig, "Internal", "Inspecting next volume", "Offset=%lld (0x%16.16llx)",
                     static_cast<long long>(v->m_llFileOffset), static_cast<unsigned long long>(v->m_llFileOffset));
        // The volume name is stored in the extended header, so a volume without one cannot be
        // recognised and is passed over.
        if (!v->m_hdr.HasExtended() || !v->m_ExtHdr.m_p)
            continue;
        const EFI_GUID& name = v->m_ExtHdr.m_p->FvName;
        const bool fControlName = SameGuid(&name, ControlVolumeGuid);
        // With fSkipVolumeNameChecking every named volume is taken for the control volume, the
        // main one included. m_pMainVolume then stays null, and m_pControlVolume ends up at the
        // last named volume visited.
        if (fControlName || fSkipVolumeNameChecking) {
            m_pControlVolume = v;
            int inVolume = 0;
            for (int row = 0; row < m_nControlFileRows; ++row) {
                std::vector<const CEfiFwFile*> files;
                v->FileFindByName(CEfiGuid(FileName2GuidMap[row].guid), files, 0, 0);
                for (size_t i = 0; i < files.size(); ++i) {
                    // Counts files that are present, before the checks run. The summary may
                    // therefore say found for a file whose contents were refused.
                    ++found[row];
                    ++total;
                    ++inVolume;
                    CString t;
                    g_trc.OutTV2(5, kSig, "Internal", "", "+ found file [%d] %s in QUORVEL_CONTROL_FIRMWARE_VOLUME\n%s, "
                                 "Offset=%lld (0x%16.16llx)", static_cast<int>(i), FileName2GuidMap[row].pszName,
                                 CEfiFwFileFfs::Decode(*files[i], t), static_cast<long long>(files[i]->m_llFileOffset),
                                 static_cast<unsigned long long>(files[i]->m_llFileOffset));
                    const bool fTaken = RunChain(*files[i], true, eQuorvelControlFirmwareVolume);
                    // For the capsule the first accepted file counts. In the other rows the loop
                    // goes on, and a later accepted file replaces the earlier one.
                    if (fTaken && row == FN_AMIFWCAPSULE)
                        break;
                }
            }
            if (inVolume) {
                CString g;
                CEfiGuid::Guid2Str(name, g);
                if (fControlName)
                    g_trc.OutTV2(4, kSig, "Internal", "Well known files found in QUORVEL_CONTROL_FIRMWARE_VOLUME",
                                 "nItemsFound=%d, volumeName='%s'", inVolume, static_cast<const char*>(g));
                else
                    g_trc.OutTV2(2, kSig, "Warning",
                                 "QV board? Well known files not found in QUORVEL_CONTROL_FIRMWARE_VOLUME but in "
                                 "alternate volume",
                                 "nItemsFound=%d, volumeName='%s'", inVolume, static_cast<const char*>(g));
            }
        } else if (SameGuid(&name, MainVolumeGuid)) {
            m_pMainVolume = v;
            // The main volume serves only as a fallback for the sign-on, so nothing is searched
            // here once there is one.
            if (m_fdSignOn.pFile)
                continue;
            for (int row = 0; row < m_nControlFileRows; ++row) {
                std::vector<const CEfiFwFile*> files;
                v->FileFindByName(CEfiGuid(FileName2GuidMap[row].guid), files, 0, 0);
                for (size_t i = 0; i < files.size(); ++i) {
                    ++found[row];
                    ++total;
                    CString t;
                    g_trc.OutTV2(5, kSig, "Internal", "", "+ found file [%d] %s in MAIN_FIRMWARE_VOLUME\n%s, "
                                 "Offset=%lld (0x%16.16llx)", static_cast<int>(i), FileName2GuidMap[row].pszName,
                                 CEfiFwFileFfs::Decode(*files[i], t), static_cast<long long>(files[i]->m_llFileOffset),
                                 static_cast<unsigned long long>(files[i]->m_llFileOffset));
                    // The sign-on check is called directly instead of RunChain. Other well-known
                    // files in the main volume are counted for the summary, but their contents and
                    // descriptions are not taken.
                    if (CheckForOemSignonInfoFirmwareFile(*files[i]) == EFI_SUCCESS) {
                        m_fdSignOn.pFile = files[i];
                        m_fdSignOn.eVolumeType = eMainFirmwareVolume;
                        // Leaves only the loop over the files of this row; the remaining rows are
                        // still searched and counted.
                        break;
                    }
                }
            }
        } else {
            continue;
        }
        // Stops the walk as soon as both files are known. A main volume that comes after this
        // point is not visited, and HasVolumeOfType then returns false for it.
        if (m_fdImageInfo.pFile && m_fdBoardInfo.pFile)
            break;
    }
    if (!m_fdImageInfo.pFile || !m_fdBoardInfo.pFile)
        m_pVolume = nullptr;  // the volumes ran out
    TraceSummary(found, total, 4, m_nControlFileRows);
    // The sign-on alone is enough, even if it came from the main volume; without it both info
    // files are required.
    if (m_fdSignOn.pFile || (m_fdImageInfo.pFile && m_fdBoardInfo.pFile))
        return EFI_SUCCESS;
    if (total == 0)
        g_trc.OutTV2(2, kSig, "Warning", "Check 'm_fSignOnFound || (m_fOemImageInfoFound && m_fOemBoardInfoFound)' "
                     "failed", "%s", "");
    else
        g_trc.OutTV2(2, kSig, "Warning", "There seems to be no volume in APTIO V format", "%s", "");
    return EFI_END_OF_FILE;
}

// Works without volume names: every volume is searched for the well-known files until a sign-on
// turns up. Only the sign-on decides on success; image info and board info alone are not enough,
// unlike in AnalyzeAptioV.
EFI_STATUS CUefiFirmwareVolume::AnalyzeAptioIV(CUefiFile& image)
{
    ClearDescriptions();
    int found[FN_COUNT] = {};
    int total = 0;
    const CEfiFwVolume* v = nullptr;
    // Tested once per volume, so the volume that holds the sign-on is still searched to its end
    // and its other files are taken as well.
    while (!m_fdSignOn.pFile) {
        EFI_STATUS st = image.NextVolumeGet(v, const_cast<CEfiFwVolume*>(m_pVolume));
        if (st != EFI_SUCCESS) {
            // Clears the position, so that a later walk does not go on from the last volume.
            m_pVolume = nullptr;
            g_trc.OutTV2(1, kSig, "Error", "NextVolumeFindByName(EFI_FIRMWARE_FILE_SYSTEM_GUID,...) failed",
                         "ret=0x%8.8lx", static_cast<unsigned long>(st));
            break;
        }
        m_pVolume = v;
        g_trc.OutTV2(5, kSig, "Internal", "Inspecting next volume", "Offset=%lld (0x%16.16llx)",
                     static_cast<long long>(v->m_llFileOffset), static_cast<unsigned long long>(v->m_llFileOffset));
        for (int row = 0; row < m_nControlFileRows; ++row) {
            std::vector<const CEfiFwFile*> files;
            v->FileFindByName(CEfiGuid(FileName2GuidMap[row].guid), files, 0, 0);
            for (size_t i = 0; i < files.size(); ++i) {
                ++found[row];
                ++total;
                CString t;
                g_trc.OutTV2(5, kSig, "Internal", "", "+ found file [%d] %s\n%s, Offset=%lld (0x%16.16llx)",
                             static_cast<int>(i), FileName2GuidMap[row].pszName, CEfiFwFileFfs::Decode(*files[i], t),
                             static_cast<long long>(files[i]->m_llFileOffset),
                             static_cast<unsigned long long>(files[i]->m_llFileOffset));
                // Finds are filed under the control volume type whatever the volume is called.
                // m_pControlVolume becomes the last volume with an accepted file, and
                // m_pMainVolume stays null after this analysis.
                if (RunChain(*files[i], false, eQuorvelControlFirmwareVolume))
                    m_pControlVolume = v;
            }
        }
    }
    TraceSummary(found, total, 2, m_nControlFileRows);
    if (m_fdSignOn.pFile)
        return EFI_SUCCESS;
    g_trc.OutTV2(2, kSig, "Warning", "SignOn section not found", "%s", "");
    return EFI_END_OF_FILE;
}

// The second analysis runs only if the first fails, and its status is then the result. The full
// cleanup is done once, ahead of both.
EFI_STATUS CUefiFirmwareVolume::Analyze(CUefiFile& image, bool fSkipVolumeNameChecking)
{
    cleanup();
    EFI_STATUS st = AnalyzeAptioV(image, fSkipVolumeNameChecking);
    if (st != EFI_SUCCESS) {
        st = AnalyzeAptioIV(image);
        if (st != EFI_SUCCESS)
            g_trc.OutTV2(1, kSig, "Error", "AnalyzeAptioV and AnalyzeAptioIV failed", "%s", "");
    }
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=%d, this=%p, m_pVolume=%p", static_cast<int>(st),
                 static_cast<void*>(this), static_cast<const void*>(m_pVolume));
    return st;
}

// Answers for the two concrete types only: eAnyType gives false even when both volumes are known.
bool CUefiFirmwareVolume::HasVolumeOfType(E_VOLUME_TYPE type) const
{
    return (type == eQuorvelControlFirmwareVolume && m_pControlVolume) || (type == eMainFirmwareVolume && m_pMainVolume);
}

const CEfiFwVolume* CUefiFirmwareVolume::GetVolumeOfType(E_VOLUME_TYPE type) const
{
    if (type == eQuorvelControlFirmwareVolume)
        return m_pControlVolume;
    if (type == eMainFirmwareVolume)
        return m_pMainVolume;
    // Reached for eAnyType too, since this method does not choose between volumes;
    // InitNewVolumeByWellknownInternalVolume does.
    g_trc.OutTV2(1, kSig, "Error", "Invalid requested volume type", "eVolumeType=%d", static_cast<int>(type));
    return nullptr;
}

const char* CUefiFirmwareVolume::VolumeType2Str(E_VOLUME_TYPE type)
{
    switch (type) {
    case eInvalid:
        return "eInvalid";
    case eAnyType:
        return "eAnyType";
    case eQuorvelControlFirmwareVolume:
        return "eQuorvelControlFirmwareVolume";
    case eMainFirmwareVolume:
        return "eMainFirmwareVolume";
    }
    return "<invalid>";
}

// Without a capsule header the caller's variable is left as it is. The trace reads it in that case
// too, so it has to be initialised before the call.
bool CUefiFirmwareVolume::CapsuleFlagsGet(uint32_t& ulCapsuleFlags) const
{
    const bool ret = m_CapsuleHeader.m_p != nullptr;
    if (ret)
        ulCapsuleFlags = m_CapsuleHeader.m_p->Flags;
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s, ulCapsuleFlags=0x%8.8lx", ret ? "true" : "false",
                 static_cast<unsigned long>(ulCapsuleFlags));
    return ret;
}

// Looks up the type that the volume info file lists for a region. An entry matches only if start
// and size are both equal; an address inside a listed region finds nothing.
UINT8 CUefiFirmwareVolume::GetQltFvType(UINT32 FvStartAddress, UINT32 FvSize) const
{
    g_trc.OutTV2(4, kSig, "Enter", "", "FvStartAddress=0x'%x' FvSize=0x'%x'", FvStartAddress, FvSize);
    if (m_arVolumeInfo.empty())
        g_trc.OutTV2(2, kSig, "Warning", "UEFI Firmware volume seems not to have a VolumeInfo.ffs file",
                     "Entry count: m_arVolumeInfo.size() = %d", 0);
    // Stays 0 when the list is empty or nothing matches, so callers cannot tell this from an entry
    // whose type is 0.
    UINT8 ret = 0;
    for (size_t i = 0; i < m_arVolumeInfo.size(); ++i) {
        const EFI_VOLUME_INFO_FFS* e = m_arVolumeInfo[i].m_p;
        if (e && e->StartAddress == FvStartAddress && e->Size == FvSize) {
            // Only the low byte is returned: 0x0102 becomes 0x02. The first matching entry wins.
            ret = static_cast<UINT8>(e->Type & 0xFF);
            break;
        }
    }
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=%x", ret);
    return ret;
}

EFI_STATUS CUefiFirmwareVolume::InitNewVolumeByWellknownInternalVolume(E_VOLUME_TYPE type,
                                                                       CEfiFwVolume& newVolume) const
{
    const CEfiFwVolume* src = nullptr;
    switch (type) {
    case eQuorvelControlFirmwareVolume:
        src = m_pControlVolume;
        if (!src)
            g_trc.OutTV2(1, kSig, "Error", "There is no QuorvelControlFirmwareVolume", "%s", "");
        break;
    case eMainFirmwareVolume:
        src = m_pMainVolume;
        if (!src)
            g_trc.OutTV2(1, kSig, "Error", "There is no MainFirmwareVolume", "%s", "");
        break;
    case eAnyType:
        // The control volume is preferred, the main volume is used only if there is none.
        src = m_pControlVolume ? m_pControlVolume : m_pMainVolume;
        if (!src)
            g_trc.OutTV2(1, kSig, "Error", "There is neither a QuorvelControlFirmwareVolume nor a MainFirmwareVolume",
                         "%s", "");
        break;
    default:
        g_trc.OutTV2(1, kSig, "Error", "", "invalid eVolumeType==%d", static_cast<int>(type));
        break;
    }
    // Reached with null for a missing volume as well as for an invalid type; newVolume has not
    // been touched in either case.
    if (!src)
        return EFI_NOT_FOUND;
    newVolume.InitFrom(src);
    return EFI_SUCCESS;
}

// A file that was not found never qualifies. Otherwise its recorded volume type must match, or the
// caller asks for any type.
bool CUefiFirmwareVolume::CheckFile(const FILE_DESCRIPTION& fd, E_VOLUME_TYPE type)
{
    return fd.pFile && (fd.eVolumeType == type || type == eAnyType);
}

// Inserts the files remembered by the last analysis, so Analyze has to run first and its image
// must still be there. The second dependency file and the capsule are not in the list and are not
// copied.
EFI_STATUS CUefiFirmwareVolume::CopyWellKnownFilesToNewVolume(E_VOLUME_TYPE type, CEfiFwVolume& newVolume) const
{
    int nCopied = 0;
    for (const FILE_DESCRIPTION* fd : {&m_fdSignOn, &m_fdImageInfo, &m_fdBoardInfo, &m_fdVolumeInfo,
                                       &m_fdSecureFlashUpdateControl, &m_fdBiosDependency}) {
        if (CheckFile(*fd, type)) {
            newVolume.FileInsert(fd->pFile);
            ++nCopied;
        }
    }
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=%d, nCopied=%d", 0, nCopied);
    // Success is returned even if no file matched; the number copied appears only in the trace.
    return EFI_SUCCESS;
}

EFI_STATUS CUefiFirmwareVolume::CopyFilesToNewVolume(E_VOLUME_TYPE type, CEfiFwVolume& newVolume,
                                                     std::vector<CEfiGuid>& names, std::vector<unsigned char>& required,
                                                     std::vector<unsigned char>& forbidden) const
{
    int count = 0;
    // A volume that was not found is no error: nothing is copied and the result is still success.
    // The same goes for eAnyType, for which HasVolumeOfType is false.
    if (HasVolumeOfType(type))
        newVolume.CopyNamedFilesFromVolume(GetVolumeOfType(type), names, required, forbidden, count);
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=%d, nCopied=%d", 0, count);
    return EFI_SUCCESS;
}

// Readies the image info for the checksum and reports the 8 bytes at offset 34 of the first
// section as the window to leave room for. Failure shows only in pucReserved being null, which the
// caller has to test.
void CEfiImageInfoFfsFile::CrcCalculationPrepare(PUCHAR& pucReserved, size_t& stReserved)
{
    pucReserved = nullptr;
    stReserved = 0;
    if (!m_pFile || m_pFile->m_SectionList.empty()) {
        g_trc.OutTV2(1, "CEfiImageInfoFfsFile", "Error", "access error #1", "%s", "");
        return;
    }
    CEfiFwSection* s = m_pFile->m_SectionList[0];
    // The checksum window must lie inside the section data.
    if (!s || !s->BodyGet() || s->BodySizeGet() < sizeof(EFI_IMAGE_INFO_FFS)) {
        g_trc.OutTV2(1, "CEfiImageInfoFfsFile", "Error", "access error #2", "%s", "");
        return;
    }
    UCHAR* d = s->BodyGet();
    // Sets the low half byte to 6 and keeps the high one: 0xA3 becomes 0xA6. Byte 32 lies outside
    // the window, so it must have its final value before the checksum is calculated.
    d[32] = static_cast<UCHAR>((d[32] & 0xF0) | 6);
    memset(d + 34, 0, 8);
    pucReserved = d + 34;
    stReserved = 8;
    g_trc.OutTV2(5, "CEfiImageInfoFfsFile", "Internal", "", "pucReserved=%p, stReserved=%d",
                 static_cast<void*>(pucReserved), static_cast<int>(stReserved));
}

// Fills the window: CRC in bytes 34 to 37, a balancing byte in 38, zeros in 39 to 41. It tests no
// pointers and so may follow only a successful CrcCalculationPrepare on the same file.
void CEfiImageInfoFfsFile::CrcCalculationFinalize(UINT32 crc)
{
    UCHAR* d = m_pFile->m_SectionList[0]->BodyGet();
    // Stores the lowest byte first, independent of the machine: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        d[34 + i] = static_cast<UCHAR>(crc >> (8 * i));
    memset(d + 38, 0, 4);
    const EFI_FFS_FILE_HEADER* h = m_pFile->m_hdr.m_p;
    // Attribute 0x40 says that the file data is covered by a byte checksum; 0xAA is the fixed
    // value used in its place when the data is not covered. Balancing is needed only in the first
    // case.
    if ((m_pFile->m_hdr.FileAttributesGet() & 0x40) && h && h->IntegrityCheck.File != 0xAA) {
        UCHAR sum = 0;
        for (int i = 32; i < 42; ++i)
            sum = static_cast<UCHAR>(sum + d[i]);
        // Byte 38 was zeroed above, so the sum covers the other nine bytes. With a sum of 0x1C it
        // becomes 0xE4 and the ten bytes add up to 0x100, which is 0 in a byte; a sum of 0 gives
        // 0. The range thus adds nothing to a byte sum over the file, whatever the CRC is.
        d[38] = static_cast<UCHAR>(0x100 - sum);
        g_trc.OutTV2(5, "CEfiImageInfoFfsFile", "Internal", "", "ucCheck=0x%2.2x", d[38]);
    }
}

// Calculates the CRC over the whole loaded image and stores it in the image info file inside that
// image. The steps depend on their order: prepare the bytes, check the window, calculate, write
// the result.
EFI_STATUS CUefiFirmwareVolume::CalculateImageInfoCrc32(CUefiFile& image)
{
    std::vector<CEfiFwFile*> files;
    // Only the first file of the returned list is used below.
    CEfiFwVolume* v = image.FindVolumeWithFile(FileName2GuidMap[FN_IMAGEINFO].guid, files);
    if (!v || files.empty()) {
        g_trc.OutTV2(1, kSig, "Error", "Did not find any volume containing file OEM_IMAGE_INFO_FF_GUID", "%s", "");
        return EFI_NOT_FOUND;
    }
    CEfiImageInfoFfsFile acc;
    acc.attach(files[0], 0);
    PUCHAR pucReserved = nullptr;
    size_t stReserved = 0;
    // Changes the section data already, so any return between here and CrcCalculationFinalize
    // leaves the window zeroed.
    acc.CrcCalculationPrepare(pucReserved, stReserved);
    if (!pucReserved)
        return EFI_NOT_FOUND;
    UCHAR* base = image.DataGet();
    const size_t size = image.DataSizeGet();
    // The window is in the loaded image only when the file's data views it.
    if (!base || pucReserved < base || pucReserved + stReserved > base + size) {
        g_trc.OutTV2(1, kSig, "Error", "MscCrc32Calculate failed", "%s", "window outside the image");
        return EFI_CRC_ERROR;
    }
    UINT32 crc = 0;
    // The window is given as an offset from the image start: a section body at 0x1000 puts it at
    // 0x1022, with length 8.
    if (!MscCrc32Calculate(base, static_cast<UINT32>(size), &crc, static_cast<UINT32>(pucReserved - base),
                           static_cast<UINT32>(stReserved))) {
        g_trc.OutTV2(1, kSig, "Error", "MscCrc32Calculate failed", "%s", "");
        return EFI_CRC_ERROR;
    }
    // The check above has shown that the window lies inside the image buffer, so this writes the
    // CRC straight into the loaded image.
    acc.CrcCalculationFinalize(crc);
    return EFI_SUCCESS;
}
