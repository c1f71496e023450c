// Package scanning and selection of the BIOS update and the configuration
// restore: every package of the update folder is judged by the module, the
// verdicts are reported, and the newest package of the most favourable
// usability group is chosen.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CBupArchive.h"
#include "CBupInfo.h"
#include "CFoundFile.h"
#include "CKrnl2Jobs.h"
#include "CMemBlk.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "MscFile.h"
#include "Ovk2Status.h"

namespace {


// A description larger than this is not a package description.
const uint32_t s_ulBupInfoMax = 16u * 1024u * 1024u;

// The length test comes first, so the comparison cannot start before the beginning of the name.
// For "BIOS.BUP" and ".bup" the lengths are 8 and 4, the comparison starts at offset 4 and matches
// without regard to case; "up" is refused by its length alone.
bool EndsWithNoCase(const CString& csName, const char* pszEnd)
{
    const int nEnd = static_cast<int>(strlen(pszEnd));
    return csName.GetLength() >= nEnd && stricmp(static_cast<PCSTR>(csName) + csName.GetLength() - nEnd, pszEnd) == 0;
}

// The areas the job selects; the checks and the selection filter by them.
struct CAreaSelection {
    bool fBios;
    bool fSettings;
    bool fPassword;
    bool fLogo;
    bool fSysData;
    bool fBootOrder;
};

// Translates the command line options into one flag per area. With fWithBios false, as for a
// configuration restore, fBios stays false even if the BIOS code area was asked for, so a restore
// does not judge packages by it.
CAreaSelection AreasSelected(const CZqCmdLine& job, bool fWithBios)
{
    CAreaSelection sel;
    sel.fBios = fWithBios && job.OptionExists(CZqOptions::eBiosCodeArea);
    sel.fSettings = job.OptionExists(CZqOptions::eNvRamArea);
    sel.fPassword = job.OptionExists(CZqOptions::ePasswordArea);
    sel.fLogo = job.OptionExists(CZqOptions::eLogoArea);
    sel.fSysData = job.OptionExists(CZqOptions::eSystemDataArea);
    sel.fBootOrder = job.OptionExists(CZqOptions::eBootOrderVariablesArea);
    return sel;
}

// Adds parent\name with the value below the description's root and rewrites
// the text block from the description.
void AppendToken(CBupInfo& description, CMemBlk& text, PCTSTR parent, PCTSTR name, PCTSTR value)
{
    static const char kSig[] = "void AppendToken(CBupInfo&, CMemBlk&, PCTSTR, PCTSTR, PCTSTR)";
    uint32_t ulNeeded = 0;
    // A null buffer of size 0 makes this a size query: the length needed comes back in the third
    // argument. Here it merely feeds the trace.
    description.BufferSaveTo(nullptr, 0, &ulNeeded);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "old text", "size=%u, needed=%u", text.SizeGet(), ulNeeded);
    g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, kSig, "Internal", "old text", text.PtrGet(), static_cast<int>(text.SizeGet()),
                    16, 1, false);

    // The root's name is read from the description, because the paths given to TokenAdd start with
    // it. The parent is added below the root first, so that the second call has a place to put the
    // name and value.
    CString csRoot;
    description.TokenNameGet(CBupInfo::s_szTokenRoot, 0, csRoot);
    description.TokenAdd(csRoot, 0, parent, nullptr, nullptr);
    CString csParent = csRoot + CBupInfo::s_szTokenSeparator + parent;
    description.TokenAdd(csParent, 0, name, value, nullptr);

    // Asked again because the added tokens change the length; the size queried at the top belongs
    // to the old text.
    uint32_t ulLength = 0;
    description.BufferSaveTo(nullptr, 0, &ulLength);
    std::vector<unsigned char> buffer(ulLength, 0);
    // On an empty or failed write the text block keeps its old content. The module is then given
    // the description without the new token, although the parsed description already holds it.
    if (ulLength == 0 ||
        description.BufferSaveTo(reinterpret_cast<char*>(buffer.data()), ulLength, &ulLength) != ERROR_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "description not written", "size=%u", ulLength);
        return;
    }
    text.Assign(buffer.data(), ulLength);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "new text", "size=%u", text.SizeGet());
    g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, kSig, "Internal", "new text", text.PtrGet(), static_cast<int>(text.SizeGet()),
                    16, 1, false);
}

// The refusal reason of an unusable verdict; FC_INVALID when it gives none.
CKrnl2Jobs::E_FILE_CHECK RefusalReason(e_usability eUsability)
{
    // Both version verdicts give the same reason here. The two select methods differ: they refuse
    // the incompatible version but let an obsolete one pass through their default branch.
    switch (eUsability) {
    case USABILITY_INCOMPATIBLE_VERSION:
    case USABILITY_OBSOLETE_VERSION: return CKrnl2Jobs::FC_INCOMPATIBLE;
    case E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE: return CKrnl2Jobs::FC_INCOMPATIBLE_ROMSTRIDE;
    case E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED: return CKrnl2Jobs::FC_SECURE_PLATFORM_REQUIRED;
    case E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE: return CKrnl2Jobs::FC_INVALID_FILE_FOR_FULL_UPDATE;
    default: return CKrnl2Jobs::FC_INVALID;
    }
}

// The three ways packages are checked: before a BIOS update, the inspection
// of single packages, and before a configuration restore.
enum E_CHECK_KIND { CK_UPDATE, CK_INSPECT, CK_RESTORE };

// Lets one loop serve all entry points, each of which fills in its own combination. fBupInfo makes
// a difference for CK_UPDATE alone: the other kinds admit ".nvux" regardless, the inspection
// reports the areas in any case and the restore does not report them.
struct CCheckMode {
    E_CHECK_KIND eKind;
    bool fSilent;   // no client messages
    bool fBupInfo;  // update check: ".nvux" packages too, and the area text
};

// Takes each name through the same path: suffix test, reading the description from the archive,
// the module's check, and a copy of the verdict into a new assessment. Usable packages are
// appended to candidates, which is not cleared first. One usable package is enough for FC_VALID;
// without one the result is the first specific refusal reason, or FC_INVALID. A package that
// cannot be read or checked is passed over and leaves the result as it was.
CKrnl2Jobs::E_FILE_CHECK PackagesCheck(CKrnl2Jobs& app, PCTSTR szFolder, const std::vector<CString>& names,
                                      std::vector<CBupAssessmentEx>& candidates, const CCheckMode& mode,
                                      const char* pszSig)
{
    CKrnl2Jobs::E_FILE_CHECK eRet = CKrnl2Jobs::FC_INVALID;
    const bool fNvux = mode.eKind != CK_UPDATE || mode.fBupInfo;
    const bool fBup = true;
    const bool fRestore = mode.eKind == CK_RESTORE;
    // Taken once before the loop, since the selected areas come from the command line and hold for
    // every package.
    const CAreaSelection sel = AreasSelected(app.m_JobCmdInfo, !fRestore);
    for (const CString& csName : names) {
        CString csPath;
        csPath.Format("%s/%s", szFolder, static_cast<PCSTR>(csName));
        const bool fQualifies = (fBup && EndsWithNoCase(csName, ".bup")) || (fNvux && EndsWithNoCase(csName, ".nvux"));
        CMemBlk block;
        CTime timeMember;
        CBupArchive archive(csPath);
        // The suffix test stands first, so no member is looked up in an archive whose name does
        // not qualify. A package without a readable description is skipped in the same way.
        if (!fQualifies || !app.ArcBupInfoGet(CBupInfo::s_szFileName, archive, block, timeMember)) {
            if (fRestore)
                g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", "", "Skipping %s", static_cast<PCSTR>(csName));
            else
                g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", "", "Skipping '%s'", static_cast<PCSTR>(csName));
            continue;
        }
        CBupAssessmentEx assessment;
        assessment.m_ArcType = CArcType::eZipArchive;
        assessment.m_csName = csName;
        g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", "", "Checking '%s'", static_cast<PCSTR>(csName));
        if (!mode.fSilent)
            app.ClientMsgWait(app.m_dwMsgTimeout, 10, eFileName, static_cast<PCSTR>(csName));

        CBupInfo description;
        const bool fParsed =
            description.BufferLoadFrom(reinterpret_cast<const char*>(block.PtrGet()), block.SizeGet()) == ERROR_SUCCESS;
        CTime timeBuild;
        // Without a readable date m_BuildTime keeps its initial value. NewestOfBestGroup counts a
        // time of 0 as undated and ranks it behind any dated package of the same group.
        if (fParsed && description.TokenContentGet(CBupInfo::s_szTokenBuildDate, 0, timeBuild) == ERROR_SUCCESS)
            assessment.m_BuildTime = timeBuild;
        // Neither branch compares versions. The restore reads the minimum version just to show it
        // in the trace, and no package is dropped here.
        if (fRestore) {
            CString csMinRomstride;
            description.TokenContentGet(CBupInfo::s_szTokenMinRomstrideVersion, 0, csMinRomstride);
            g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", "Skipping check of romstride version in linux",
                         "csMinRomstrideVersion='%s', m_csRmstrideVersion='%s'", static_cast<PCSTR>(csMinRomstride),
                         static_cast<PCSTR>(app.m_JobCmdInfo.m_csRmstrideVersion));
        } else {
            g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", "Skipping check of romstride version in linux", " ");
        }
        // An unreadable description goes to the module as it is: rewriting it
        // would hand over something else.
        if (fParsed && (app.m_JobCmdInfo.OptionExists(CZqOptions::eSkipBiosCompare) ||
                        app.m_KrnlCmdInfo.OptionExists(CZqOptions::eSkipBiosCompare)))
            AppendToken(description, block, "Parameter", "SkipBiosCompare", "true");

        // Must come after AppendToken, which rewrites the block: the module judges the bytes
        // handed over here, not the parsed description.
        const uint32_t dwRet = app.m_Ovk.CheckBupInfo(block.PtrGet(), block.SizeGet());
        if (MscOvk2Failed(dwRet)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "OvkCheckBupInfo returned with error", "ret=%x", dwRet);
            continue;
        }
        // This refers to the single verdict kept in m_Ovk, which belongs to the latest check.
        // Whatever is needed later has to be copied into the assessment before the next package is
        // checked.
        const COvk2BupInfo& verdict = app.m_Ovk.m_BupInfo;
        // An inspection asks whether the package is consistent as such. The other two kinds also
        // pass the selected areas, so the same package can be usable for one job and unusable for
        // another.
        const bool fUsable = mode.eKind == CK_INSPECT
                                 ? IsConsistencyValid(verdict)
                                 : IsConsistencyValidWithSelectedAreas(verdict, sel.fBios, sel.fSettings,
                                                                       sel.fPassword, sel.fLogo, sel.fSysData,
                                                                       sel.fBootOrder);
        if (fUsable) {
            if (fRestore) {
                app.TransferCheckBupInfoResultToAssessmentForConfigurationRestore(verdict, assessment);
                assessment.TraceOut(4, "Adding assessment");
            } else {
                app.TransferCheckBupInfoResultToAssessmentForBiosUpdate(verdict, assessment);
            }
            // Stored after the transfer, because the vector takes a copy: fields filled in later
            // would not reach the candidate.
            candidates.push_back(assessment);
            if (!mode.fSilent) {
                app.ClientMsgWait(app.m_dwMsgTimeout, 5, eBiosFileVersion, static_cast<PCSTR>(assessment.m_csBiosVer));
                if (mode.eKind == CK_INSPECT || (mode.eKind == CK_UPDATE && mode.fBupInfo)) {
                    CString csAreas;
                    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eUpdateArea,
                                      assessment.m_UsageFlags.AreasToString(csAreas));
                }
            }
            // Final for the whole list, since the refusal branch below changes eRet only while it
            // is still FC_INVALID.
            eRet = CKrnl2Jobs::FC_VALID;
        } else if (verdict.m_Consistency == CONSISTENCY_UNKNOWN_OR_INVALID) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, pszSig, "Internal", "Invalid consistency", "assessment.m_csName='%s'",
                         static_cast<PCSTR>(assessment.m_csName));
            // Keeps the first specific reason. If the first package has an incompatible version
            // and the second an incompatible romstride, the result is FC_INCOMPATIBLE; a usable
            // third package still turns it into FC_VALID. An unusable package with any other
            // consistency does not get here and adds no reason.
            if (eRet == CKrnl2Jobs::FC_INVALID)
                eRet = RefusalReason(verdict.m_Usability.AsEnum());
        }
        if (!mode.fSilent)
            app.ClientMsgWait(app.m_dwMsgTimeout, 10, eEmpty);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Leave", "", "ret=%s, arResult.size=%d", CKrnl2Jobs::FileCheck2Str(eRet),
                 static_cast<int>(candidates.size()));
    return eRet;
}

// Group position of a usability, 0 (major version) to 8; -1 outside -6..2.
int UsabilityGroup(int iUsability)
{
    // Subtracting from the highest value turns the order round, so the most favourable usability
    // gets position 0: 2 gives 0, 0 gives 2 and -6 gives 8. A value such as 3 or -7 gives -1,
    // which keeps it from being used as an index.
    return iUsability >= E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE && iUsability <= USABILITY_MAJOR_VERSION
               ? USABILITY_MAJOR_VERSION - iUsability
               : -1;
}

// Indexed by the result of UsabilityGroup, so the order must follow it: usability 0 lands at index
// 2, the equal version. The labels serve the trace and have no part in the choice.
const char* const s_apszGroupLabels[9] = {
    "MAJOR_VERSION: ",     "NEWER_VERSION: ",      "EQUAL_VERSION: ",
    "OLDER_VERSION: ",     "OBSOLETE_VERS: ",      "INCOMPATIBLE_VERS: ",
    "INCOMPATIBLE_RMSD: ", "NO_SECURE_PLATFORM: ", "INVALID_FOR_FULL_UPDATE: ",
};

// Sorts the admitted candidates into the nine groups and returns the winner
// of the first group that has a member: the latest build date, a dated
// package before an undated one, the earlier one among equals; -1 for none.
int NewestOfBestGroup(const std::vector<CBupAssessmentEx>& candidates, const std::vector<bool>& admitted,
                      const char* pszSig)
{
    // The groups hold positions in candidates, in ascending order. That order is what lets the
    // earlier package win among equal dates.
    std::vector<int> groups[9];
    for (size_t i = 0; i < candidates.size(); ++i) {
        // admitted needs one entry per candidate, as it is read with the same index; both callers
        // size it from candidates.
        if (!admitted[i])
            continue;
        const int iUsability = candidates[i].m_Usability.AsEnum();
        const int nGroup = UsabilityGroup(iUsability);
        // A usability without a group takes the candidate out of the choice altogether, even if it
        // was admitted.
        if (nGroup < 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Invalid usability", "file='%s', usability=%d",
                         static_cast<PCSTR>(candidates[i].m_csName), iUsability);
            continue;
        }
        groups[nGroup].push_back(static_cast<int>(i));
    }
    CString csGroups;
    for (int g = 0; g < 9; ++g) {
        csGroups += "\n";
        csGroups += s_apszGroupLabels[g];
        for (int i : groups[g]) {
            csGroups += candidates[i].m_csName;
            csGroups += ", ";
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", "Sorted groups of candidates", "%s", static_cast<PCSTR>(csGroups));
    // Later groups are not looked at once one has a member, so usability outranks age: an older
    // version with a recent build date loses to an equal version with an early one.
    for (const std::vector<int>& group : groups) {
        if (group.empty())
            continue;
        int iBest = group.front();
        for (int i : group) {
            const time_t tBest = candidates[iBest].m_BuildTime.GetTime();
            const time_t t = candidates[i].m_BuildTime.GetTime();
            // The strict comparison keeps the earlier package on equal dates. With build times 0,
            // 500, 500 and 300 the second package replaces the undated first one, and neither the
            // third nor the fourth replaces it.
            if (t != 0 && (tBest == 0 || t > tBest))
                iBest = i;
        }
        return iBest;
    }
    return -1;
}

}  // namespace

CKrnl2Jobs::E_FILE_CHECK CKrnl2Jobs::UpdateFilesFindAndCheck(PCTSTR szFolder, PCTSTR szPattern,
                                                           std::vector<CBupAssessmentEx>& candidates)
{
    const char* pszPattern = szPattern != nullptr ? szPattern : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "Dir='%s', Pattern='%s'", szFolder, pszPattern);
    CString csSpec;
    csSpec.Format("%s/%s", szFolder, *pszPattern != 0 ? pszPattern : "*.bup");
    std::vector<CString> names;
    MscFindFileList(csSpec, names, TRUE);
    return UpdateFilesCheckSingles(szFolder, names, candidates, false, false);
}

// Also used by UpdateFileSelect to repeat the check of one package. Its own signature is passed
// along, so the traces of the shared loop appear under this method's name.
CKrnl2Jobs::E_FILE_CHECK CKrnl2Jobs::UpdateFilesCheckSingles(PCTSTR szFolder, std::vector<CString>& names,
                                                           std::vector<CBupAssessmentEx>& candidates, bool fSilent,
                                                           bool fBupInfo)
{
    return PackagesCheck(*this, szFolder, names, candidates, CCheckMode{CK_UPDATE, fSilent, fBupInfo},
                         __PRETTY_FUNCTION__);
}

// Judges packages without regard to the selected areas and tells the client the version and the
// areas of each usable one.
CKrnl2Jobs::E_FILE_CHECK CKrnl2Jobs::UpdateFilesInspectSingles(PCTSTR szFolder, std::vector<CString>& names,
                                                             std::vector<CBupAssessmentEx>& candidates)
{
    return PackagesCheck(*this, szFolder, names, candidates, CCheckMode{CK_INSPECT, false, true}, __PRETTY_FUNCTION__);
}

// Looks up the member's size first, checks it, makes the block that large and then reads. True
// means the block holds the whole member. On false the block's content must not be used, since it
// may have been resized already.
bool CKrnl2Jobs::ArcBupInfoGet(PCTSTR szMember, CBupArchive& archive, CMemBlk& block, CTime& time)
{
    uint32_t ulSize = 0;
    if (!archive.FileInfoGet(szMember, ulSize, time)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "Couldn't find %s in %s", szMember,
                     static_cast<PCSTR>(archive.ArchiveNameGet()));
        return false;
    }
    // Checked before the block is sized, so the size stated in the archive cannot ask for more
    // than 16777216 bytes. Exactly that many are still accepted, one more is refused, and so is an
    // empty member.
    if (ulSize == 0 || ulSize > s_ulBupInfoMax) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "%s in %s has an unusable size %u",
                     szMember, static_cast<PCSTR>(archive.ArchiveNameGet()), ulSize);
        return false;
    }
    block.SizeSet(ulSize);
    // SizeSet's outcome is seen in the block's size alone, so a block that did not reach the
    // wanted size ends the read before anything is written to it.
    if (block.SizeGet() != ulSize)
        return false;
    // Goes in as the room available in the block and is compared afterwards as the number of bytes
    // read.
    uint32_t ulRead = ulSize;
    if (!archive.FileGet(szMember, block.PtrGet(), ulRead))
        return false;
    // FileGet only succeeds when the member was read whole.
    return ulRead == ulSize;
}

// Loads the same member as text instead of a block. Unlike ArcBupInfoGet it accepts an empty
// member, which gives an empty text. When it returns false, csText has not been changed.
bool CKrnl2Jobs::BupInfoXmlLoad(CBupArchive& archive, CString& csText)
{
    uint32_t ulSize = 0;
    CTime time;
    if (!archive.FileInfoGet(CBupInfo::s_szFileName, ulSize, time) || ulSize > s_ulBupInfoMax) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "FileInfoGet failed", "archive='%s'",
                     static_cast<PCSTR>(archive.ArchiveNameGet()));
        return false;
    }
    // One zero byte more than the member's size ends the text: a member of 5 bytes gets a buffer
    // of 6. Without it the assignment to csText would read past the end. The text also stops at
    // the first zero byte inside the member.
    std::vector<uint8_t> buffer(static_cast<size_t>(ulSize) + 1, 0);
    uint32_t ulRead = ulSize;
    if (!archive.FileGet(CBupInfo::s_szFileName, buffer.data(), ulRead)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "Can't extract '%s' from '%s'",
                     CBupInfo::s_szFileName, static_cast<PCSTR>(archive.ArchiveNameGet()));
        return false;
    }
    csText = reinterpret_cast<const char*>(buffer.data());
    return true;
}

// Reports each candidate whose consistency is in the table to the client, and writes an event for
// the valid ones as well. If there is none of those, which includes an empty list, a single
// warning event says so.
void CKrnl2Jobs::FileResultReport(std::vector<CBupAssessmentEx>& candidates)
{
    struct CONSISTENCY_WORD {
        e_consistency eConsistency;
        const char* pszWord;
        bool fValid;
    };
    // fValid decides whether a candidate gets an event and counts as a match. An incomplete
    // package can still count, provided its consistency is one of the two incomplete but valid
    // values.
    static const CONSISTENCY_WORD s_aWords[] = {
        {CONSISTENCY_UNKNOWN_OR_INVALID, "invalid", false},
        {CONSISTENCY_DEMAGED, "damaged", false},
        {CONSISTENCY_INCOMPLETE_INVALID, "incomplete and invalid", false},
        {CONSISTENCY_INCOMPLETE_VALID_BY_USER, "incomplete but valid by user", true},
        {CONSISTENCY_INCOMPLETE_VALID, "incomplete but valid", true},
        {CONSISTENCY_COMPLETE_VALID, "valid", true},
    };
    struct CONFIRM_NAME {
        uint32_t dwMask;
        int idText;
    };
    // The two reboot flags share one row, so the reboot text appears at most once per package. The
    // order of the rows is the order of the texts in the event.
    static const CONFIRM_NAME s_aConfirms[] = {
        {CConfirmFlags::CF_BOOT_AFTER_UPDATE | CConfirmFlags::CF_BOOT_FOR_UPDATE, IDS_CONFIRM_ALLOW_REBOOT},
        {CConfirmFlags::CF_BUP_INCONSISTENCY, IDS_CONFIRM_FORCE_CORE_UPDATE},
        {CConfirmFlags::CF_OVERWRITE, IDS_CONFIRM_OVERWRITE},
        {CConfirmFlags::CF_FULL_UPDATE, IDS_CONFIRM_FULL_UPDATE},
        {CConfirmFlags::CF_IGNORE_AC, IDS_CONFIRM_IGNORE_AC},
        {CConfirmFlags::CF_WARN_DIALOG, IDS_CONFIRM_WARN_DIALOG},
    };

    bool fAnyValid = false;
    for (CBupAssessmentEx& candidate : candidates) {
        const CONSISTENCY_WORD* pWord = nullptr;
        for (const CONSISTENCY_WORD& word : s_aWords)
            if (candidate.m_Consistency.AsEnum() == word.eConsistency)
                pWord = &word;
        // A consistency outside the table has no wording, so the candidate is left out of both the
        // event and the client message.
        if (pWord == nullptr)
            continue;
        if (pWord->fValid) {
            fAnyValid = true;
            CString csValidation = candidate.m_csName + "; " + pWord->pszWord;
            CString csBios = candidate.m_csBiosVer;
            // The separator belongs to the version, so a package without one shows just its build
            // date.
            if (!csBios.IsEmpty())
                csBios += "; ";
            csBios += candidate.m_BuildTime.Format("%m-%d-%Y");
            csBios += "\n";
            CString csConfirms;
            for (const CONFIRM_NAME& confirm : s_aConfirms) {
                if (!candidate.m_confirmflags.IsSet(confirm.dwMask))
                    continue;
                if (!csConfirms.IsEmpty())
                    csConfirms += "; ";
                csConfirms += NS_ZQKRNL2::StringResLoad(confirm.idText);
            }
            CString csEvent;
            csEvent.Format("validation='%s', BIOS='%s', Confirmations='%s'", static_cast<PCSTR>(csValidation),
                           static_cast<PCSTR>(csBios), static_cast<PCSTR>(csConfirms));
            ReportAnEvent(LOG_INFO, EVT_TEXT_INFO, csEvent);
        }
        // Outside the test above, so the client is also told about invalid and damaged packages,
        // which get no event.
        ClientMsg(10, eCheckFileResult, static_cast<CBupAssessment*>(&candidate));
    }
    if (!fAnyValid)
        ReportAnEvent(LOG_WARNING, EVT_TEXT_WARNING, "No matching file found to update the system.");
}

// Admits candidates by their usage flags, lets NewestOfBestGroup pick one and copies it to
// selected. With no winner the result is FC_INVALID and selected stays untouched. In the four
// refusal cases selected is already filled, so a caller must go by the result and not by the
// package being there.
CKrnl2Jobs::E_FILE_CHECK CKrnl2Jobs::UpdateFileSelect(PCTSTR szFolder, std::vector<CBupAssessmentEx>& candidates,
                                                    CBupAssessmentEx& selected)
{
    std::vector<bool> admitted(candidates.size(), false);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const CBupAssessmentEx& candidate = candidates[i];
        // The BIOS flag is tested here because the shared area check below does not cover it.
        if (!candidate.m_UsageFlags.IsSet(CUsageFlags::fBiosUpdate)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "fBiosUpdate not set",
                         "Name='%s', BiosVer='%s'", static_cast<PCSTR>(candidate.m_csName),
                         static_cast<PCSTR>(candidate.m_csBiosVer));
            continue;
        }
        admitted[i] = checkCommandlineParametersAgainstBupAssessmentUsageFlags(candidate);
    }
    const int iBest = NewestOfBestGroup(candidates, admitted, __PRETTY_FUNCTION__);
    if (iBest < 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "NO newest assessment found!", " ");
        return FC_INVALID;
    }
    selected = candidates[iBest];
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "Selected assessment %s found!",
                 static_cast<PCSTR>(selected.m_csName));
    // A refused usability turns up as the winner only if no better group had a member. With one
    // older and one incompatible package, positions 3 and 5, the older one wins and the refusal is
    // not returned.
    switch (selected.m_Usability.AsEnum()) {
    case USABILITY_INCOMPATIBLE_VERSION: return FC_INCOMPATIBLE;
    case E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE: return FC_INCOMPATIBLE_ROMSTRIDE;
    case E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED: return FC_SECURE_PLATFORM_REQUIRED;
    case E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE: return FC_INVALID_FILE_FOR_FULL_UPDATE;
    default: break;
    }
    // Judged once more, so that the module's last verdict is the selected package's.
    std::vector<CString> single(1, selected.m_csName);
    // The repeated check is wanted for its effect on m_Ovk.m_BupInfo, so its candidates and its
    // result are dropped. It runs silently, which spares the client a second round of messages for
    // this package.
    std::vector<CBupAssessmentEx> scratch;
    UpdateFilesCheckSingles(szFolder, single, scratch, true, false);
    return FC_VALID;
}

// Asks that the package offers every area the command line selects; further areas in the package
// do no harm. With none of the five options given the answer is true. For example, with the logo
// option and a package lacking fLogoArea, the third row ends the check with false.
bool CKrnl2Jobs::checkCommandlineParametersAgainstBupAssessmentUsageFlags(const CBupAssessmentEx& candidate)
{
    struct AREA_CHECK {
        CZqOptions::E_OPTIONS eOption;
        uint32_t dwFlag;
        const char* pszText;
    };
    static const AREA_CHECK s_aChecks[] = {
        {CZqOptions::eSystemDataArea, CUsageFlags::fSystemDataArea, "fSystemDataArea not set"},
        {CZqOptions::eNvRamArea, CUsageFlags::fSetupSettingsArea, "fSetupSettingsArea (fNvramUpdate) not set"},
        {CZqOptions::eLogoArea, CUsageFlags::fLogoArea, "fLogoArea not set"},
        {CZqOptions::ePasswordArea, CUsageFlags::fPasswordArea, "fPasswordArea not set"},
        {CZqOptions::eBootOrderVariablesArea, CUsageFlags::fBootOrderVariablesArea, "fBootOrderVariablesArea not set"},
    };
    for (const AREA_CHECK& check : s_aChecks) {
        if (m_JobCmdInfo.OptionExists(check.eOption) && !candidate.m_UsageFlags.IsSet(check.dwFlag)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", check.pszText, "Name='%s', BiosVer='%s'",
                         static_cast<PCSTR>(candidate.m_csName), static_cast<PCSTR>(candidate.m_csBiosVer));
            return false;
        }
    }
    return true;
}

// The restore's counterpart of UpdateFilesFindAndCheck, with "*.nvux" as the default pattern. A
// caller's own pattern may also bring in ".bup" packages, which the restore check accepts too.
CKrnl2Jobs::E_FILE_CHECK CKrnl2Jobs::ConfigurationFilesFindAndCheck(PCTSTR szFolder, PCTSTR szPattern,
                                                                  std::vector<CBupAssessmentEx>& candidates)
{
    const char* pszPattern = szPattern != nullptr ? szPattern : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "Dir='%s', Pattern='%s'", szFolder, pszPattern);
    CString csSpec;
    if (*pszPattern == 0)
        csSpec.Format("%s/*.nvux", szFolder);
    else
        csSpec.Format("%s/%s", szFolder, pszPattern);
    std::vector<CString> names;
    MscFindFileList(csSpec, names, FALSE);
    return ConfigurationFilesCheckSingles(szFolder, names, candidates, false);
}

CKrnl2Jobs::E_FILE_CHECK CKrnl2Jobs::ConfigurationFilesCheckSingles(PCTSTR szFolder, std::vector<CString>& names,
                                                                  std::vector<CBupAssessmentEx>& candidates,
                                                                  bool fQuiet)
{
    // Receives the joined names for the trace, so it has to live until the call below is done.
    CString csNames;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "Dir='%s', arPrimary={%s}", szFolder,
                 ToString(names.begin(), names.end(), csNames));
    return PackagesCheck(*this, szFolder, names, candidates, CCheckMode{CK_RESTORE, fQuiet, true},
                         __PRETTY_FUNCTION__);
}

// Follows the same path as UpdateFileSelect, but admits packages by their configuration areas, so
// one that carries no BIOS update can win. selected is left alone if nothing is found and is
// filled in all other cases, the refusals included.
CKrnl2Jobs::E_FILE_CHECK CKrnl2Jobs::ConfigurationFileSelect(PCTSTR szFolder, std::vector<CBupAssessmentEx>& candidates,
                                                           CBupAssessmentEx& selected)
{
    const uint32_t dwConfigAreas = CUsageFlags::fSetupSettingsArea | CUsageFlags::fNvramUpdate |
                                   CUsageFlags::fLogoArea | CUsageFlags::fSystemDataArea |
                                   CUsageFlags::fBootOrderVariablesArea | CUsageFlags::fPasswordArea;
    std::vector<bool> admitted(candidates.size(), false);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const CBupAssessmentEx& candidate = candidates[i];
        // A first filter over all configuration areas together; a false answer is traced as none
        // of them being set. The areas actually asked for are compared one by one in the check
        // below.
        if (!candidate.m_UsageFlags.IsSet(dwConfigAreas)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "none of (fSetupSettingsArea, fLogoArea, fSystemDataArea, fSetupSettingsArea, "
                         "fBootOrderVariablesArea, fPasswordArea) set ",
                         "Name='%s', BiosVer='%s'", static_cast<PCSTR>(candidate.m_csName),
                         static_cast<PCSTR>(candidate.m_csBiosVer));
            continue;
        }
        admitted[i] = checkCommandlineParametersAgainstBupAssessmentUsageFlags(candidate);
    }
    E_FILE_CHECK eRet = FC_INVALID;
    const int iBest = NewestOfBestGroup(candidates, admitted, __PRETTY_FUNCTION__);
    if (iBest < 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "NO newest assessment found!", " ");
    } else {
        selected = candidates[iBest];
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "Selected assessment %s found!",
                     static_cast<PCSTR>(selected.m_csName));
        switch (selected.m_Usability.AsEnum()) {
        case USABILITY_INCOMPATIBLE_VERSION: eRet = FC_INCOMPATIBLE; break;
        case E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE: eRet = FC_INCOMPATIBLE_ROMSTRIDE; break;
        case E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED: eRet = FC_SECURE_PLATFORM_REQUIRED; break;
        case E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE: eRet = FC_INVALID_FILE_FOR_FULL_UPDATE; break;
        default: {
            std::vector<CString> single(1, selected.m_csName);
            std::vector<CBupAssessmentEx> scratch;
            // Repeated through the restore check and not the update check, so the module's last
            // verdict is the selected package's and ".nvux" packages are not skipped. The quiet
            // flag holds back the client messages, and the results in scratch are dropped.
            ConfigurationFilesCheckSingles(szFolder, single, scratch, true);
            eRet = FC_VALID;
            break;
        }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", FileCheck2Str(eRet));
    return eRet;
}

// Copies what later steps need out of the verdict, which is lost with the next module check:
// consistency and usability for selection and reporting, the version text, and the usage flags by
// which packages are admitted.
void CKrnl2Jobs::TransferCheckBupInfoResultToAssessmentForConfigurationRestore(const COvk2BupInfo& verdict,
                                                                              CBupAssessmentEx& assessment)
{
    assessment.m_Consistency = verdict.m_Consistency;
    assessment.m_Usability = verdict.m_Usability;
    assessment.m_csBiosVer = verdict.m_sBiosInfo.c_str();
    UsageFlagsFromVerdict(verdict, assessment.m_UsageFlags);
    // Cleared first, so the confirmations come from this verdict alone. A package valid only by
    // the user's decision needs one for the inconsistency, and a reboot for the NVRAM update needs
    // another; both can apply at once, as the two tests are independent.
    assessment.m_confirmflags.Set(0);
    if (verdict.m_Consistency == CONSISTENCY_INCOMPLETE_VALID_BY_USER)
        assessment.m_confirmflags.Add(CConfirmFlags::CF_BUP_INCONSISTENCY);
    if (verdict.m_fRebootForNvramUpdate)
        assessment.m_confirmflags.Add(CConfirmFlags::CF_BOOT_FOR_UPDATE);
    CString csFlags;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "\nassessment.m_confirmflags=%s",
                 assessment.m_confirmflags.ToString(csFlags));
}
