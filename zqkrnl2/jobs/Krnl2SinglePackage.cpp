// Checks of one package at a time: the sequential scan that takes the first
// package the module accepts, the check of the current package with its client
// messages, the older package description made for a legacy OMF BIOS image,
// the pack-type test and the comparison of dotted program versions.
#include <cstring>
#include <string>
#include <vector>

#include "CBupArchive.h"
#include "CBupInfo.h"
#include "CKrnl2Jobs.h"
#include "CMemBlk.h"
#include "COmfBios.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "MscFile.h"
#include "Ovk2Status.h"

namespace {


// Texts of the kernel server's string table used by the file check.
enum : int {
    IDS_FILE_DOES_NOT_MATCH = 1045,    // "Update file doesn't match system or is invalid"
    IDS_DOWNGRADE_PROHIBITED = 1078,   // "Downgrading to this BIOS version is prohibited."
};

// The status of a package that could not be read or described.
const uint32_t s_dwInvalidFile = MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_GENERIC, OVK2_RSN_INVALID_FILE);

const char* BoolText(bool f) { return f ? "true" : "false"; }

// The module's verdict on a description text.
uint32_t DescriptionCheck(CKrnl2Jobs& app, const CString& csText)
{
    // The module is handed a buffer of its own, not the caller's string. The added zero ends the
    // text for readers that look for one, yet the length passed on leaves it out: for "<a>" the
    // buffer holds four bytes and the length says 3.
    std::vector<uint8_t> text(static_cast<PCSTR>(csText), static_cast<PCSTR>(csText) + csText.GetLength());
    text.push_back(0);
    return app.m_Ovk.CheckBupInfo(text.data(), static_cast<uint32_t>(csText.GetLength()));
}

void TrailingSlashesRemove(CString& csFolder)
{
    // The limit of one character keeps the root folder: "/tmp//" becomes "/tmp", but "/" stays "/"
    // instead of turning into an empty name. An empty folder passes through unchanged.
    while (csFolder.GetLength() > 1 && csFolder[csFolder.GetLength() - 1] == '/')
        csFolder = csFolder.Left(csFolder.GetLength() - 1);
}

}  // namespace

// Picks the mode from the state left by earlier calls. An empty package name starts a search of
// the working folder, while a set name confines the check to that one package. A failed search
// empties the name again, so the next call starts over with the whole folder.
bool CKrnl2Jobs::UpdateFileScanFor()
{
    const bool fRet = BupFileScanFor(m_CurArc.m_csName.IsEmpty() ? TRUE : FALSE);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "fRet=%s", BoolText(fRet));
    return fRet;
}

// Tries the candidates in the order of the file list and stops at the first one whose description
// the module does not reject. The result lies in m_CurArc, m_csCurArcPath and m_csBupInfoXml,
// which the later checks of the current package read.
bool CKrnl2Jobs::BupFileScanFor(BOOL fScanFor)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "fScanFor=%d, Dir='%s', CurArc='%s'", fScanFor,
                 static_cast<PCSTR>(m_csWrkDir), static_cast<PCSTR>(m_CurArc.m_csName));
    // This list stays empty when a single named package is checked. The step to the next candidate
    // then finds nothing, so the loop below ends after one pass.
    std::vector<CString> names;
    size_t nNext = 0;
    bool fFound = false;
    bool fCandidate = true;
    if (fScanFor) {
        MscFindFileList(m_csWrkDir + "/*.bup", names, TRUE);
        fCandidate = !names.empty();
        if (fCandidate) {
            // The name must be set before the path is asked for, because CurArcPathGet takes no
            // argument and has to work from the members. The same order is kept when the loop
            // moves on.
            m_CurArc.m_csName = names[nNext++];
            m_csCurArcPath = CurArcPathGet();
        }
    } else if (m_csCurArcPath.IsEmpty() && !m_CurArc.m_csName.IsEmpty()) {
        // A path that is already set is left alone; it is derived from the name only when it is
        // still empty.
        m_csCurArcPath = CurArcPathGet();
    }
    // Covers both modes: an empty folder list and a missing name each skip the loop and end in the
    // "no package" state.
    fCandidate = fCandidate && !m_CurArc.m_csName.IsEmpty();

    while (fCandidate && !fFound) {
        CBupArchive archive(m_csCurArcPath);
        // The text goes straight into the member, so after a success it is the accepted package's
        // description and needs no second load.
        if (!BupInfoXmlLoad(archive, m_csBupInfoXml)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "Can't get file info of '%s'",
                         static_cast<PCSTR>(m_csCurArcPath));
        } else {
            CBupInfo description;
            // Emptied first, so that the version of a package tried before cannot stay behind when
            // this description does not load.
            m_CurArc.m_csMeFirmwareVersion.Empty();
            // The firmware version is only picked up in passing. Failing to read it does not
            // reject the package; that is left to the module's verdict below.
            if (description.BufferLoadFrom(m_csBupInfoXml, static_cast<uint32_t>(m_csBupInfoXml.GetLength())) ==
                ERROR_SUCCESS)
                description.TokenContentGet(CBupInfo::s_szTokenMeFirmwareVersion, 0, m_CurArc.m_csMeFirmwareVersion);
            const uint32_t dwRet = DescriptionCheck(*this, m_csBupInfoXml);
            // The client hears of the verdict before it is evaluated, so rejected candidates of a
            // search are reported as well as the accepted one.
            StateInfoSendToClient(dwRet);
            if (MscOvk2Failed(dwRet)) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "CheckBupInfo failded", "ret=0x%8.8lx",
                             static_cast<unsigned long>(dwRet));
            } else {
                std::string sVerdict;
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "BupInfo", "File='%s', %s",
                             static_cast<PCSTR>(m_csCurArcPath), m_Ovk.m_BupInfo.ToString(sVerdict));
                fFound = true;
            }
        }
        if (!fFound) {
            // nNext is the index of the next untried name. With three files it is 1 after the
            // start; two rejections raise it to 3, and a third rejection then ends the search
            // because 3 is not below the list size.
            fCandidate = nNext < names.size();
            if (fCandidate) {
                m_CurArc.m_csName = names[nNext++];
                m_csCurArcPath = CurArcPathGet();
            }
        }
    }

    // Archive type and name are set together here. The type later tells BupInfoLoadAndCheck how to
    // get at the description, and the empty name makes UpdateFileScanFor search again.
    if (fFound) {
        m_CurArc.m_ArcType = CArcType::eZipArchive;
    } else {
        m_CurArc.m_ArcType = CArcType::eNoPackage;
        m_CurArc.m_csName.Empty();
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, CurArc='%s'", BoolText(fFound),
                 static_cast<PCSTR>(m_CurArc.m_csName));
    return fFound;
}

// Gets the description of the current package in one of two ways, from the archive or built from
// an image, and hands it to the same module check. The returned status is the module's own once a
// description exists.
uint32_t CKrnl2Jobs::BupInfoLoadAndCheck()
{
    // Starting with the failure status means that the paths which never reach the module, an
    // unreadable archive or image, need no assignment of their own.
    uint32_t dwRet = s_dwInvalidFile;
    if (m_CurArc.m_ArcType == CArcType::eZipArchive) {
        CBupArchive archive(m_csCurArcPath);
        if (!BupInfoXmlLoad(archive, m_csBupInfoXml)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Can't load file from BUP archive",
                         "archive='%s'", static_cast<PCSTR>(m_csCurArcPath));
        } else {
            dwRet = DescriptionCheck(*this, m_csBupInfoXml);
            StateInfoSendToClient(dwRet);
            if (MscOvk2Failed(dwRet))
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "CheckBupInfo failed", "ret=0x%8.8lx",
                             static_cast<unsigned long>(dwRet));
        }
    } else {
        // Every type other than a zip archive is treated as an image file here, so the description
        // is made in memory instead of being read.
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Create BupInfo.xml from OMF header in memory",
                     "file='%s'", static_cast<PCSTR>(m_csCurArcPath));
        // With a null folder the image path is taken as it stands, and the folder whose files are
        // listed is derived from it.
        if (BupInfoImageCreate(nullptr, m_csCurArcPath)) {
            dwRet = DescriptionCheck(*this, m_csBupInfoXml);
            StateInfoSendToClient(dwRet);
            if (MscOvk2Failed(dwRet))
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "CheckBupInfo failed", "ret=0x%8.8lx",
                             static_cast<unsigned long>(dwRet));
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(dwRet));
    return dwRet;
}

// Turns the status and the module's verdict into a yes or no and sends the client the matching
// error text. A failed status is handled first, since the verdict is only worth reading after a
// check that went through.
bool CKrnl2Jobs::FileCheck()
{
    const uint32_t dwRet = BupInfoLoadAndCheck();
    bool fRet = false;
    if (MscOvk2Failed(dwRet)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "BupInfoLoadAndCheck failed", "ret=0x%8.8lx",
                     static_cast<unsigned long>(dwRet));
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_FILE_DOES_NOT_MATCH));
    } else {
        const COvk2BupInfo& verdict = m_Ovk.m_BupInfo;
        switch (verdict.m_Consistency.AsEnum()) {
        case CONSISTENCY_UNKNOWN_OR_INVALID:
            // The usability value gives the reason behind an invalid verdict. These two reasons
            // get a text of their own, so the user learns that the version is the obstacle and not
            // a damaged file.
            if (verdict.m_Usability == USABILITY_INCOMPATIBLE_VERSION) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "minimal base bios version is not given.",
                             " ");
                ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_BIOS_NOT_UPDATE_COMPATIBLE));
            } else if (verdict.m_Usability == USABILITY_OBSOLETE_VERSION) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Downgradelimit reached; SMBios Type 177.",
                             " ");
                ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_DOWNGRADE_PROHIBITED));
            }
            break;
        // These three verdicts are the only way to a true result; incomplete packages pass as long
        // as the module calls them valid.
        case CONSISTENCY_INCOMPLETE_VALID_BY_USER:
        case CONSISTENCY_INCOMPLETE_VALID:
        case CONSISTENCY_COMPLETE_VALID: fRet = true; break;
        default: ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_FILE_DOES_NOT_MATCH)); break;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", BoolText(fRet));
    return fRet;
}

// Builds the description text in m_csBupInfoXml from an image, a folder or both. With an image the
// ids, the build date and a hex dump of the header are included; a folder contributes one entry
// per file name. False is returned only when the image cannot be loaded.
bool CKrnl2Jobs::BupInfoImageCreate(PCSTR szFolder, PCSTR szImage)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "szFolder='%s', szImage='%s'",
                 szFolder != nullptr ? szFolder : "<null>", szImage != nullptr ? szImage : "<null>");
    // Cleared before the load, so that a failure leaves no description of an earlier package
    // behind.
    m_csBupInfoXml.Empty();
    CString csFolder = szFolder != nullptr ? szFolder : "";
    COmfBios image;
    bool fImage = false;
    if (szImage != nullptr) {
        CString csPath;
        // A given folder is put in front of the image name: "/work" and "a.rom" give
        // "/work/a.rom". Without one, the image name is the full path and supplies the folder.
        if (szFolder != nullptr) {
            csPath = csFolder + "/" + szImage;
        } else {
            csPath = szImage;
            MscPathSplit(csPath, &csFolder, nullptr, nullptr);
            // A bare file name lies in the current folder, not in the root.
            if (csFolder.IsEmpty())
                csFolder = ".";
        }
        if (!image.FileLoadNChk(csPath)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "#1 couldn't load source file: '%s'",
                         static_cast<PCSTR>(csPath));
            return false;
        }
        // Guards every later use of the header pointer. An image that loads but does not pass this
        // test still yields a description, just without the ids, the date and the dump.
        fImage = image.IsFileOK() != FALSE && image.HeaderGet() != nullptr;
    }
    // Done after the image path is built, and needed because the search pattern below adds a slash
    // of its own.
    TrailingSlashesRemove(csFolder);

    CString csXml = "<bupinfo>\n<manufacturer>Quorvel</manufacturer>\n";
    CString csLine;
    CString csText;
    if (fImage) {
        // Board id and BIOS id are converted by separate calls, with the other number given as 0,
        // because they go into separate elements.
        COmfBase::SysInfo2Str(image.HeaderGet()->dwBoardId, 0, csText, '.');
        csLine.Format("<systemid>%s</systemid>\n", static_cast<PCSTR>(csText));
        csXml += csLine;
        COmfBase::SysInfo2Str(0, image.HeaderBiosDWGet(), csText, '.');
        csLine.Format("<biosid>%s</biosid>\n", static_cast<PCSTR>(csText));
        csXml += csLine;
        const CTime buildTime(static_cast<long>(image.BuildTimeGet()));
        csLine.Format("<builddate>%s</builddate>\n", buildTime.Format("%d.%m.%Y"));
        csXml += csLine;
    }
    if (!csFolder.IsEmpty()) {
        std::vector<CString> names;
        MscFindFileList(csFolder + "/*", names, FALSE);
        for (const CString& csName : names) {
            // The description reader ends a text at '<'; such a name would
            // change the document instead of naming a file.
            if (strchr(csName, '<') != nullptr) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "file name left out", "name='%s'",
                             static_cast<PCSTR>(csName));
                continue;
            }
            csLine.Format("<file>%s</file>\n", static_cast<PCSTR>(csName));
            csXml += csLine;
        }
    }
    if (fImage) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(image.HeaderGet());
        csXml += "<binary>";
        // One pass prints 16 bytes and reads up to p[i + 15], so the header size has to be a
        // multiple of 16 to stay inside the header. A byte of 0x0A appears as "0a". The rows
        // follow one another without a line break.
        for (uint32_t i = 0; i < OMF_HEADER_SIZE; i += 16) {
            csLine.Format("%2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x  %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x "
                          "%2.2x ",
                          p[i], p[i + 1], p[i + 2], p[i + 3], p[i + 4], p[i + 5], p[i + 6], p[i + 7], p[i + 8],
                          p[i + 9], p[i + 10], p[i + 11], p[i + 12], p[i + 13], p[i + 14], p[i + 15]);
            csXml += csLine;
        }
        csXml += "</binary>";
    }
    csXml += "</bupinfo>\n";
    // The member receives the text only once it is finished, closing tag included.
    m_csBupInfoXml = csXml;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, BupInfo='%s'",
                 static_cast<PCSTR>(m_csBupInfoXml));
    return true;
}

// Compares the pack type named in the archive's description with the wanted one, ignoring case. A
// null type, a missing description, a text that does not load and an absent pack-type entry all
// count as no match.
bool CKrnl2Jobs::ArcBupInfoCheckType(CBupArchive& archive, PCTSTR szPackType)
{
    CMemBlk block;
    CTime time;
    bool fRet = false;
    if (szPackType != nullptr && ArcBupInfoGet(CBupInfo::s_szFileName, archive, block, time)) {
        CBupInfo description;
        CString csPackType;
        // The order matters: the token can be looked up only after the buffer was loaded, and
        // csPackType is compared only after the lookup succeeded.
        fRet = description.BufferLoadFrom(reinterpret_cast<const char*>(block.PtrGet()), block.SizeGet()) ==
                   ERROR_SUCCESS &&
               description.TokenContentGet(CBupInfo::s_szTokenPackType, 0, csPackType) == ERROR_SUCCESS &&
               csPackType.CompareNoCase(szPackType) == 0;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, archive='%s', type='%s'", BoolText(fRet),
                 static_cast<PCSTR>(archive.ArchiveNameGet()), szPackType != nullptr ? szPackType : "<null>");
    return fRet;
}

bool CKrnl2Jobs::VersionStringToDwords(PCTSTR szVersion, DWORD& dwHigh, DWORD& dwLow)
{
    dwHigh = 0;
    dwLow = 0;
    if (szVersion == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "No version text", " ");
        return false;
    }
    bool fRet = true;
    int nGroup = 0;
    const char* p = szVersion;
    for (;;) {
        DWORD dwValue = 0;
        bool fTooLarge = false;
        // The value is capped at 0xFFFF as soon as it exceeds it, so a long row of digits cannot
        // overflow the DWORD: 70000 becomes 65535 and sets the flag. A group without digits, as in
        // "1..2", counts as 0.
        for (; *p >= '0' && *p <= '9'; ++p) {
            dwValue = dwValue * 10 + static_cast<DWORD>(*p - '0');
            if (dwValue > 0xFFFF) {
                fTooLarge = true;
                dwValue = 0xFFFF;
            }
        }
        // Tested before the group is stored, so "1.2x" stops with only the first group in dwHigh.
        if (*p != '.' && *p != 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid character", "szVersion='%s'",
                         szVersion);
            return false;
        }
        // A group wider than its 16 bits would spill into its neighbour.
        if (fTooLarge) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid format, group too large",
                         "szVersion='%s'", szVersion);
            fRet = false;
        }
        // Groups 0 and 2 assign the upper half, which also clears the lower one; groups 1 and 3
        // then add theirs. A fifth group makes the text invalid and is logged once, while further
        // ones fall into the default.
        switch (nGroup) {
        case 0: dwHigh = dwValue << 16; break;
        case 1: dwHigh |= dwValue; break;
        case 2: dwLow = dwValue << 16; break;
        case 3: dwLow |= dwValue; break;
        case 4:
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid format, too many groups",
                         "szVersion='%s'", szVersion);
            fRet = false;
            break;
        default: break;
        }
        ++nGroup;
        // The end is tested before stepping on, so p never moves past the terminating zero.
        if (*p == 0)
            break;
        ++p;
    }
    return fRet;
}

bool CKrnl2Jobs::CheckMinRomstrideVersion(PCTSTR szMinRomstrideVersion, PCTSTR szCurrentRmstrideVersion)
{
    DWORD dwCurMS = 0;
    DWORD dwCurLS = 0;
    DWORD dwReqMS = 0;
    DWORD dwReqLS = 0;
    bool fRet = false;
    // Without a required minimum every current version will do, even an unknown one. This must
    // come before the test of the current version, which refuses a missing one.
    if (szMinRomstrideVersion == nullptr || *szMinRomstrideVersion == 0) {
        fRet = true;
    } else if (szCurrentRmstrideVersion == nullptr || *szCurrentRmstrideVersion == 0) {
        fRet = false;
    } else if (!VersionStringToDwords(szMinRomstrideVersion, dwReqMS, dwReqLS) ||
               !VersionStringToDwords(szCurrentRmstrideVersion, dwCurMS, dwCurLS)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not convert szMinRomstrideVersion",
                     "szMinRomstrideVersion='%s', szCurrentRmstrideVersion='%s'", szMinRomstrideVersion,
                     szCurrentRmstrideVersion);
        fRet = false;
    } else {
        // The upper numbers decide, and the lower ones count only when those are equal. A minimum
        // of "2.5" against a current "2.10" compares 0x00020005 with 0x0002000A and passes, where
        // a comparison of the texts would refuse it.
        fRet = dwCurMS > dwReqMS || (dwCurMS == dwReqMS && dwCurLS >= dwReqLS);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, dwCurMS=0x%8.8lx, dwCurLS=0x%8.8lx, dwReqMS=0x%8.8lx, dwReqLS=0x%8.8lx", BoolText(fRet),
                 static_cast<unsigned long>(dwCurMS), static_cast<unsigned long>(dwCurLS),
                 static_cast<unsigned long>(dwReqMS), static_cast<unsigned long>(dwReqLS));
    return fRet;
}
