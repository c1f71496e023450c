/*
 * Builds an update package from a firmware image, given as a single file or found in a folder.
 * DoImport picks and loads the image; Import copies the well-known files of two volume types into
 * a new, smaller image, stores that in the description's "binary" token and fills in the other
 * tokens from the image or from preset members. The package is completed in a fixed order: add the
 * folder's files, rebuild the file list from the archive, then save the description into it.
 * Preset members take priority over values derived from the image.
 */
#include "CBupCreateFromUefiFolder.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

static const char kSig[] = "CBupCreateFromUefiFolder";
// The order is a ranking: DoImport stops at the first extension for which the folder has files.
static const char* const kExtensions[] = {".upc", ".upd", ".bin"};

// Members not named here get no preset value; Import tests the optional ones for being empty and
// then derives a value or leaves the token out.
CBupCreateFromUefiFolder::CBupCreateFromUefiFolder()
    : m_csDefaultManufacturer("Quorvel"),
      m_csBuildDateFormat("%m-%d-%Y"),
      m_csBupInfoName(CBupInfo::s_szFileNameV1),
      m_csTokenFile("bupinfo\\file")
{
}

// Regular files of the folder matching the pattern, in name order.
static std::vector<CString> FolderFiles(const CString& dir, const char* pattern)
{
    // A folder that cannot be opened looks the same to the caller as one without matches. Links
    // are left out because lstat describes the link itself. "*.*" takes every name, even one
    // without a dot, which fnmatch would refuse; other patterns are case-sensitive.
    std::vector<CString> out;
    DIR* d = opendir(dir);
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        struct stat st;
        const CString path = dir + "/" + e->d_name;
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (strcmp(pattern, "*.*") == 0 || fnmatch(pattern, e->d_name, 0) == 0)
            out.push_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order; sorting by byte value makes the choice of image and the order of
    // adding repeatable.
    std::sort(out.begin(), out.end(), [](const CString& a, const CString& b) { return strcmp(a, b) < 0; });
    return out;
}

static void AddFileSystems(CUefiFile& f)
{
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
}

// Replaces the token at this index if it exists, otherwise adds one under the first "bupinfo"
// node, which Import makes sure of beforehand. Callers with several values must count the index up
// from 0, so that each added token lands at the next position.
void CBupCreateFromUefiFolder::TokenSet(CBupInfo& info, const char* pszName, uint32_t ulIndex, const char* pszContent)
{
    CString path("bupinfo\\");
    path += pszName;
    CString cs;
    if (info.TokenContentGet(path, ulIndex, cs) == 0)
        info.TokenContentSet(path, ulIndex, pszContent);
    else
        info.TokenAdd("bupinfo", 0, pszName, pszContent, nullptr);
}

// "0x" and eight bytes: 0, then the id's seven bytes from the last to the first.
static const char* BiosIdHex(const UEFI_BIOS_ID& id, CString& out)
{
    // The bytes 01 02 03 04 05 06 07 give "0x0007060504030201". The returned text belongs to out
    // and is valid only until out is changed.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&id);
    out.Format("0x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", 0, b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
    return out;
}

// A volume type that is missing is skipped with a warning. An error ends the transfer, and the
// result is then what was reached so far: true if the first volume is already in the target. False
// therefore means that the target received nothing.
bool CBupCreateFromUefiFolder::TransferWellknownVolumesWithWellKnownFiles(CUefiFirmwareVolume& source,
                                                                           CUefiFile& target)
{
    bool ret = false;
    for (E_VOLUME_TYPE type : {eQuorvelControlFirmwareVolume, eMainFirmwareVolume}) {
        g_trc.OutTV2(4, kSig, "Internal", "Checking for volume", "type=%s", CUefiFirmwareVolume::VolumeType2Str(type));
        if (!source.HasVolumeOfType(type)) {
            g_trc.OutTV2(2, kSig, "Warning", "Volume not found", "type=%s", CUefiFirmwareVolume::VolumeType2Str(type));
            continue;
        }
        // The pointer owns the volume until it is appended, so the early returns and the skipping
        // of an empty volume below free it.
        std::unique_ptr<CEfiFwVolume> v(new (std::nothrow) CEfiFwVolume());
        if (!v) {
            g_trc.OutTV2(1, kSig, "Error", "Could not allocate for CEfiFwVolume instance", "%s", "");
            return ret;
        }
        if (source.InitNewVolumeByWellknownInternalVolume(type, *v) != EFI_SUCCESS) {
            g_trc.OutTV2(1, kSig, "Error", "Could not initialize new volume", "%s", "");
            return ret;
        }
        if (source.CopyWellKnownFilesToNewVolume(type, *v) != EFI_SUCCESS) {
            g_trc.OutTV2(1, kSig, "Error", "Could not copy well known files to new volume", "%s", "");
            return ret;
        }
        if (v->m_FileMap.size() == 0)
            continue;
        // release hands the volume over to the target; v must not be used after this.
        target.VolumeAppend(v.release());
        ret = true;
    }
    return ret;
}

// With both a file path and a folder set, the file wins, and the folder member is overwritten with
// that file's folder if its extension is accepted.
bool CBupCreateFromUefiFolder::DoImport(CBupInfo& info, CBupArchive& archive)
{
    g_trc.OutTV2(4, kSig, "Enter", "", "m_csSrcFilePath='%s', m_csSrcDir='%s'",
                 static_cast<const char*>(m_csSrcFilePath), static_cast<const char*>(m_csSrcDir));
    std::vector<CString> candidates;
    CString tried;
    const bool fSingle = !m_csSrcFilePath.IsEmpty();
    if (!fSingle) {
        // If the folder holds "a.bin" and "b.upd", only "b.upd" becomes a candidate, because
        // ".upd" is tried first and ends the search.
        for (const char* ext : kExtensions) {
            tried += ext;
            tried += ", ";
            CString pattern;
            pattern.Format("*%s", ext);
            candidates = FolderFiles(m_csSrcDir, pattern);
            if (!candidates.empty())
                break;
        }
    } else {
        if (!m_csSrcDir.IsEmpty())
            g_trc.OutTV2(2, kSig, "Warning", "Uese either m_csSrcFilePath or m_csSrcDir but not both", "%s", "");
        const std::string path(static_cast<const char*>(m_csSrcFilePath));
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // A bare name gets "." as its folder. For "/x.bin" the folder is empty, and joining with
        // '/' below gives "/x.bin" again.
        const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        const size_t dot = name.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        for (const char* e : kExtensions) {
            tried += e;
            tried += ", ";
            // Unlike the folder search, this comparison ignores case, so "x.UPD" is accepted. Any
            // other extension leaves the candidates empty and ends in the error below.
            if (!ext.empty() && strcasecmp(ext.c_str(), e) == 0) {
                candidates.push_back(name.c_str());
                m_csSrcDir = folder.c_str();
            }
        }
    }
    if (candidates.empty()) {
        g_trc.OutTV2(1, kSig, "Error", "No file found", "dir='%s', tried extensions: %s",
                     static_cast<const char*>(m_csSrcDir), static_cast<const char*>(tried));
        g_trc.OutTV2(4, kSig, "Leave", "", "ret=%s", "false");
        return false;
    }
    bool ret = false;
    for (const CString& name : candidates) {
        CString path;
        path.Format("%s/%s", static_cast<const char*>(m_csSrcDir), static_cast<const char*>(name));
        CUefiFile image;
        AddFileSystems(image);
        // A candidate that does not load is passed over. The first one that loads is final: if its
        // Import fails, no other is tried.
        if (image.Load(path) != EFI_SUCCESS || !image.IsLoaded())
            continue;
        ret = Import(info, archive, image, fSingle);
        break;
    }
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=%s", ret ? "true" : "false");
    return ret;
}

// A failure can leave info partly filled and, in folder mode, some files already added to the
// archive. fSingle keeps the other files of the folder out of the package.
bool CBupCreateFromUefiFolder::Import(CBupInfo& info, CBupArchive& archive, CUefiFile& image, bool fSingle)
{
    CUefiFirmwareVolume fw;
    if (fw.Analyze(image, false) != EFI_SUCCESS) {
        g_trc.OutTV2(1, kSig, "Error", "Could not find EFIINFO firmware volume", "%s", "");
        return false;
    }
    CUefiFile fwfNew;
    AddFileSystems(fwfNew);
    if (!TransferWellknownVolumesWithWellKnownFiles(fw, fwfNew))
        return false;

    // Without a "bupinfo" node the root is renamed to it, since the tokens below are added under
    // that path. The empty "binary" token is created here so that the image has a place to go.
    CXmlNode* pNode = nullptr;
    if (info.NodeFind("bupinfo", 0, &pNode) != 0)
        info.TokenNameSet(CBupInfo::s_szTokenRoot, 0, "bupinfo");
    if (info.NodeFind("bupinfo\\binary", 0, &pNode) != 0)
        info.TokenAdd("bupinfo", 0, "binary", "", nullptr);

    // Volumes padded to whole blocks, block maps to match: the saved image
    // scans again as two volumes.
    CStoreObjMem mem;
    fwfNew.RebuildBlockMaps();
    if (fwfNew.SaveFromStructureTo(mem, true) != EFI_SUCCESS) {
        g_trc.OutTV2(1, kSig, "Error", "fwfNew.SaveFromStructureTo failed", "%s", "");
        return false;
    }
    info.TokenContentSetAsBin("bupinfo\\binary", 0, mem.BaseAddressGet(), static_cast<uint32_t>(mem.SizeGet()));
    fwfNew.CleanUp();

    CString manufacturer = fw.BiosCopyrightManufacturerGet();
    if (manufacturer.IsEmpty()) {
        manufacturer = m_csDefaultManufacturer;
        g_trc.OutTV2(2, kSig, "Warning", "", "No manufacturer info from EFI information volume, defaulted to %s",
                     static_cast<const char*>(manufacturer));
    } else {
        // Text in front of the name is dropped: found at position 4, the first four characters go.
        // Position 0 needs no cut, and a name that is not found leaves the text whole.
        const int at = manufacturer.Find("Quorvel");
        if (at > 0)
            manufacturer = manufacturer.Mid(at);
    }
    TokenSet(info, "manufacturer", 0, manufacturer);
    // cs is scratch space for the calls that follow; each text has to be stored before the next
    // call overwrites it.
    CString cs;
    TokenSet(info, "systemid", 0, CUefiFirmwareVolume::SysInfo2Str(cs, fw.BoardIdGet(), 0));
    TokenSet(info, "biosid", 0, fw.GetBiosAndSysInfoAsText(cs));
    // The date is that of building the package, not one read from the image.
    TokenSet(info, "builddate", 0, CTime::GetCurrentTime().Format(m_csBuildDateFormat));
    cs = "";
    if (!CString(fw.GetMeFirmwareVersion(cs)).IsEmpty())
        TokenSet(info, "mefirmwareversion", 0, cs);
    for (size_t i = 0; i < m_arPlatform.size(); ++i)
        TokenSet(info, "platform", static_cast<uint32_t>(i), m_arPlatform[i]);
    for (size_t i = 0; i < m_arBiosUpdateParam.size(); ++i)
        TokenSet(info, "BiosUpdateParam", static_cast<uint32_t>(i), m_arBiosUpdateParam[i]);
    if (!m_csBaseVersionRequired.IsEmpty())
        TokenSet(info, "BaseVersionRequired", 0, m_csBaseVersionRequired);

    // Decides the defaults for both UpdateProcess and ProcessVersion.
    const bool fSecure = fw.Exists_SecureFlashUpdateControlFfs();
    TokenSet(info, "UpdateProcess", 0,
             !m_csUpdateProcess.IsEmpty() ? static_cast<const char*>(m_csUpdateProcess)
                                          : (fSecure ? "secure_roz" : "std_roz"));
    const char* version = "1.0";
    if (fSecure) {
        // The mode starts at 0 and the call's result is not looked at, so a mode left unset gives
        // "Undefined". Mode 3 gives "2.1", and values above 3 give "Unknown".
        uint32_t mode = 0;
        fw.UpdateModeGet(mode);
        version = mode == 1 ? "1.0" : mode == 2 ? "2.0" : mode == 3 ? "2.1" : mode == 0 ? "Undefined" : "Unknown";
    }
    TokenSet(info, "ProcessVersion", 0, !m_csProcessVersion.IsEmpty() ? static_cast<const char*>(m_csProcessVersion)
                                                                      : version);
    // Without a preset value and without the image information file, the token is not written at
    // all.
    if (!m_csCurBiosId.IsEmpty()) {
        TokenSet(info, "CurBiosId", 0, m_csCurBiosId);
    } else if (fw.Exists_ImageInfoFfs()) {
        UEFI_BIOS_ID id = {};
        fw.BiosIdGet(id);
        TokenSet(info, "CurBiosId", 0, BiosIdHex(id, cs));
    }
    // Read once, because both MinBiosId and MinBiosVersion can be derived from it, each
    // independently of whether the other is preset.
    UEFI_BIOS_ID min = {};
    const bool fDep = fw.Exists_BiosDependencyFfs();
    if (fDep)
        fw.MinBiosIdGet(min);
    if (!m_csMinBiosId.IsEmpty())
        TokenSet(info, "MinBiosId", 0, m_csMinBiosId);
    else if (fDep)
        TokenSet(info, "MinBiosId", 0, BiosIdHex(min, cs));
    if (!m_csMinBiosVersion.IsEmpty())
        TokenSet(info, "MinBiosVersion", 0, m_csMinBiosVersion);
    else if (fDep)
        TokenSet(info, "MinBiosVersion", 0, BiosId2Str(min, cs));
    if (!m_csMinRomstrideVersion.IsEmpty())
        TokenSet(info, "MinRomstrideVersion", 0, m_csMinRomstrideVersion);

    if (!fSingle) {
        // Each file is stored under its own name, not under the folder's path.
        for (const CString& name : FolderFiles(m_csSrcDir, "*.*")) {
            if (!archive.FileAdd(m_csSrcDir + "/" + name)) {
                g_trc.OutTV2(1, kSig, "Error", "Adding the folder's files failed", "dir='%s', name='%s'",
                             static_cast<const char*>(m_csSrcDir), static_cast<const char*>(name));
                return false;
            }
        }
    }
    // The list is read from the archive, so it must come after the adding; it goes into info, so
    // it must come before the saving.
    BupInfoUpdateFileList(info, archive);
    return BupInfoSaveInBup(info, archive);
}

// The description is left out whatever the case of its name, so it does not list itself. False
// means that no member was found; true with an empty list means that the description was the only
// one.
bool CBupCreateFromUefiFolder::FileListGet(std::vector<CString>& names, CBupArchive& archive)
{
    names.clear();
    std::vector<CString> all;
    if (!archive.FileFind("*.*", all, FALSE))
        return false;
    for (const CString& n : all) {
        if (n.CompareNoCase(m_csBupInfoName) != 0)
            names.push_back(n);
    }
    return true;
}

// Existing tokens are overwritten first, then either the surplus is removed or the missing ones
// are added. With three tokens and five names, 0 to 2 are overwritten and 3 and 4 added. If the
// archive lists nothing, all file tokens are removed.
bool CBupCreateFromUefiFolder::BupInfoUpdateFileList(CBupInfo& info, CBupArchive& archive)
{
    std::vector<CString> names;
    FileListGet(names, archive);
    CString cs;
    size_t i = 0;
    for (; info.TokenContentGet(m_csTokenFile, static_cast<uint32_t>(i), cs) == 0; ++i) {
        if (i >= names.size()) {
            // The index stays the same, because after each removal the next token moves into its
            // place.
            while (info.TokenRemove(m_csTokenFile, static_cast<uint32_t>(i)) == 0) {
            }
            return true;
        }
        info.TokenContentSet(m_csTokenFile, static_cast<uint32_t>(i), names[i]);
    }
    // Adding needs parent and name apart: "bupinfo\file" splits into "bupinfo" and "file". A path
    // without a backslash goes under "bupinfo".
    const std::string token(static_cast<const char*>(m_csTokenFile));
    const size_t cut = token.rfind('\\');
    const CString parent = cut == std::string::npos ? CString("bupinfo") : CString(token.substr(0, cut).c_str());
    const CString leaf = cut == std::string::npos ? m_csTokenFile : CString(token.substr(cut + 1).c_str());
    for (; i < names.size(); ++i)
        info.TokenAdd(parent, 0, leaf, names[i], nullptr);
    return true;
}

// The archive cannot add from memory: the description goes through a private
// temporary file that FileAdd stores under the member name, then is removed.
bool CBupCreateFromUefiFolder::BupInfoSaveInBup(CBupInfo& info, CBupArchive& archive)
{
    std::vector<CString> present;
    // The search ignores case, because zip would keep a member whose name differs only in case
    // beside the new one.
    if (archive.FileFind(m_csBupInfoName, present, TRUE)) {
        for (const CString& n : present)
            archive.FileRemove(n);
    }
    // Must be a writable array: mkdtemp replaces the X characters in place, and the path is built
    // from the result.
    char dirTemplate[] = "/tmp/bupinfo_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        g_trc.OutTV2(1, kSig, "Error", "No temporary folder", "%s", "");
        return false;
    }
    const CString path = CString(dirTemplate) + "/" + m_csBupInfoName;
    bool ret = info.FileSaveTo(path) == 0 && archive.FileAdd(path) != FALSE;
    // The file goes first, as rmdir removes only an empty folder. Both run after a failure too, so
    // ret is reported only afterwards.
    unlink(path);
    rmdir(dirTemplate);
    if (!ret)
        g_trc.OutTV2(1, kSig, "Error", "Description not stored in the package", "member='%s'",
                     static_cast<const char*>(m_csBupInfoName));
    return ret;
}

bool CBupCreateFromUefiFolder::FileInfoGet(CBupArchive& archive, const char* pszMember, uint32_t& ulSize, CTime& time)
{
    return archive.FileInfoGet(pszMember, ulSize, time) != FALSE;
}

bool CBupCreateFromUefiFolder::FileAdd(CBupArchive& archive, const char* pszPath)
{
    return archive.FileAdd(pszPath) != FALSE;
}

// With an empty folder argument the names are used as paths as they stand, and their relative
// folders are kept in the archive.
bool CBupCreateFromUefiFolder::FileAdd(CBupArchive& archive, std::vector<CString>& names)
{
    return archive.FileAdd("", names) != FALSE;
}

bool CBupCreateFromUefiFolder::FileDelete(CBupArchive& archive, const char* pszMember)
{
    return archive.FileRemove(pszMember) != FALSE;
}

bool CBupCreateFromUefiFolder::FileDelete(CBupArchive& archive, std::vector<CString>& members)
{
    return archive.FileRemove(members) != FALSE;
}
