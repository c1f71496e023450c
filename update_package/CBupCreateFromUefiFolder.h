// Update package made from a folder holding a UEFI BIOS image: the image's
// control and main volumes with their well-known files become the binary of
// a "BupInfo.xml" description, whose identification tokens come from the
// image; the folder's files are added to the archive and listed.
#pragma once

#include <vector>

#include "CUefiFirmwareVolume.h"
#include "CBupArchive.h"
#include "CBupInfo.h"

class CBupCreateFromUefiFolder {
public:
    CBupCreateFromUefiFolder();
    virtual ~CBupCreateFromUefiFolder() = default;

    bool DoImport(CBupInfo& info, CBupArchive& archive);
    static bool TransferWellknownVolumesWithWellKnownFiles(CUefiFirmwareVolume& source, CUefiFile& target);
    bool BupInfoUpdateFileList(CBupInfo& info, CBupArchive& archive);
    bool BupInfoSaveInBup(CBupInfo& info, CBupArchive& archive);
    bool FileListGet(std::vector<CString>& names, CBupArchive& archive);

    bool FileInfoGet(CBupArchive& archive, const char* pszMember, uint32_t& ulSize, CTime& time);
    bool FileAdd(CBupArchive& archive, const char* pszPath);
    bool FileAdd(CBupArchive& archive, std::vector<CString>& names);
    bool FileDelete(CBupArchive& archive, const char* pszMember);
    bool FileDelete(CBupArchive& archive, std::vector<CString>& members);

    CString m_csSrcDir;
    CString m_csSrcFilePath;
    CString m_csBaseVersionRequired;
    CString m_csUpdateProcess;
    CString m_csProcessVersion;
    CString m_csCurBiosId;
    CString m_csMinBiosId;
    CString m_csMinBiosVersion;
    CString m_csMinRomstrideVersion;
    std::vector<CString> m_arPlatform;
    std::vector<CString> m_arBiosUpdateParam;
    CString m_csDefaultManufacturer;
    CString m_csBuildDateFormat;
    CString m_csBupInfoName;
    CString m_csTokenFile;

private:
    // Steps on the first candidate that loaded.
    bool Import(CBupInfo& info, CBupArchive& archive, CUefiFile& image, bool fSingle);
    // Adds the token under bupinfo, or replaces the content of the index-th one.
    static void TokenSet(CBupInfo& info, const char* pszName, uint32_t ulIndex, const char* pszContent);
};
