// The part of the kernel server's application object that the jobs run on:
// the job state, the dispatch table, package scan and selection, next files,
// confirmations and the client messages the jobs send. CKrnl2App adds the
// program, the task loop, module discovery and the writing of the messages.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "CBfMsg.h"
#include "CBupAssessment.h"
#include "CConfirmFlags.h"
#include "CEventLog.h"
#include "CFileNamePatterns.h"
#include "CKrnl2Inter.h"
#include "CMemBlk.h"
#include "COvk2Module.h"
#include "CProfile.h"
#include "CString.h"
#include "CTime.h"
#include "CZqCmdLine.h"
#include "WinTypes.h"

class CBupArchive;

// Job kinds selected by the options of a job command line; 0 means none.
class CJobState {
public:
    enum E_JOB_STATE : int32_t {
        eJobNone = 0,
        eJobArchive = 6,
        eJobUpdate = 7,
        eJobNvramUpdate = 8,
        eJobActionStatus = 18,
        eJobArchiveConfiguration = 19,
        eJobMake = 20,
    };
};

class CKrnl2Jobs : public CEventLog {
public:
    // The verdict of package scan and selection.
    enum E_FILE_CHECK : int32_t {
        FC_VALID = 0,
        FC_INCOMPATIBLE = -1,
        FC_INVALID = -2,
        FC_INCOMPATIBLE_ROMSTRIDE = -3,
        FC_SECURE_PLATFORM_REQUIRED = -4,
        FC_INVALID_FILE_FOR_FULL_UPDATE = -5,
    };

    // One row of the job dispatch: the option that selects a job and the job
    // itself. A row whose job is null is a job this build does not run; a
    // request selecting it is handled like an unknown request.
    struct JOB_ENTRY {
        CZqOptions::E_OPTIONS eOption;
        const char* pszName;
        uint32_t (*pfnJob)(CKrnl2Jobs& app);
    };

    // A module status reason and the string id of the text it is reported with.
    struct REASON_TEXT {
        uint32_t uReason;
        int idText;
    };
    // Failure texts of the BIOS update job and of the configuration restore job.
    static const REASON_TEXT s_BiosUpdateFailureTexts[];
    static const size_t s_nBiosUpdateFailureTexts;
    static const REASON_TEXT s_RestoreFailureTexts[];
    static const size_t s_nRestoreFailureTexts;

    CKrnl2Jobs();
    ~CKrnl2Jobs() override;

    CKrnl2Jobs(const CKrnl2Jobs&) = delete;
    CKrnl2Jobs& operator=(const CKrnl2Jobs&) = delete;

    // Forwards progress, status and part texts of the module operation in progress.
    void StateInfoSendToClient(uint32_t dwOvkRet);
    BOOL PowerStatesSet(unsigned int uPowerStates, int nUnused);
    static const char* FileCheck2Str(int eFileCheck);

    // The dispatch tables (normal and synchronous mode), in match order.
    static const JOB_ENTRY* JobTableGet(bool fSynchronous, size_t& nCount);

    // The jobs and their parts, one source file per job. A job's entry point
    // goes into the dispatch table (Krnl2JobTable.cpp) once it is built.
    uint32_t DoTheBiosUpdate();
    uint32_t DoTheBiosUpdateMainLoop();
    DWORD DoTheConfigurationRestore(bool fCheckNSelect);
    DWORD DoTheConfigurationRestoreMainLoop();
    void DoTheConfigurationBackup();
    bool DoTheNvuxAddFiles(PCTSTR szFolder);
    void DoDisplayActionStatus();
    uint32_t ExtLocateAndExecuteSynchronousCommand(const CZqCmdLine& cmdInfo);
    bool CombinedArchiveFileNamePrepare(PCTSTR szBiosInputPath);
    bool extractZipToTemporaryFolder(PCTSTR szArchivePath, CString& csFolder);
    uint32_t ExtLocateForMakeCommand(PCTSTR szBiosInputFolder, PCTSTR szConfigurationInputFolder,
                                     PCTSTR szResultFolder);
    int doTheBupAddFiles(PCTSTR szResultFolder);

    // Package scanning and selection, next files, single-package checks.
    E_FILE_CHECK UpdateFilesFindAndCheck(PCTSTR szFolder, PCTSTR szPattern, std::vector<CBupAssessmentEx>& results);
    E_FILE_CHECK UpdateFilesCheckSingles(PCTSTR szFolder, std::vector<CString>& files,
                                         std::vector<CBupAssessmentEx>& results, bool fSilent, bool fBupInfo);
    E_FILE_CHECK UpdateFilesInspectSingles(PCTSTR szFolder, std::vector<CString>& files,
                                           std::vector<CBupAssessmentEx>& results);
    bool ArcBupInfoGet(PCTSTR szMember, CBupArchive& archive, CMemBlk& block, CTime& time);
    bool BupInfoXmlLoad(CBupArchive& archive, CString& csXml);
    void FileResultReport(std::vector<CBupAssessmentEx>& results);
    E_FILE_CHECK UpdateFileSelect(PCTSTR szFolder, std::vector<CBupAssessmentEx>& results, CBupAssessmentEx& selected);
    bool checkCommandlineParametersAgainstBupAssessmentUsageFlags(const CBupAssessmentEx& assessment);
    E_FILE_CHECK ConfigurationFilesFindAndCheck(PCTSTR szFolder, PCTSTR szPattern,
                                                std::vector<CBupAssessmentEx>& results);
    E_FILE_CHECK ConfigurationFilesCheckSingles(PCTSTR szFolder, std::vector<CString>& files,
                                                std::vector<CBupAssessmentEx>& results, bool fQuiet);
    E_FILE_CHECK ConfigurationFileSelect(PCTSTR szFolder, std::vector<CBupAssessmentEx>& results,
                                         CBupAssessmentEx& selected);
    void TransferCheckBupInfoResultToAssessmentForConfigurationRestore(const COvk2BupInfo& info,
                                                                       CBupAssessmentEx& assessment);
    bool NextFileAbsorb(PCTSTR szFileSpec, DWORD dwLocation, const CString& csDestDir);
    bool UpdateFileScanFor();
    bool BupFileScanFor(BOOL fScanFor);
    bool FileCheck();
    uint32_t BupInfoLoadAndCheck();
    bool BupInfoImageCreate(PCSTR szFolder, PCSTR szImage);
    bool ArcBupInfoCheckType(CBupArchive& archive, PCTSTR szPackType);
    static bool CheckMinRomstrideVersion(PCTSTR szMinRomstrideVersion, PCTSTR szCurrentRmstrideVersion);
    static bool VersionStringToDwords(PCTSTR szVersion, DWORD& dwHigh, DWORD& dwLow);

    // Client messages. Arguments after eMsg: a const char* for the text types,
    // an int for eProgress and eShutDown, three const char* and two int for
    // ePasswordRequ, a CBupAssessment* for eCheckFileResult, a CBupAssessmentEx*
    // for eCheckFileResultEx, a CBfMsgBase* for 118 to 121, nothing for eEmpty
    // and eJobDone. A message above the job's ClientMsgLevel is not sent and
    // counts as success. dwTimeout in tenths of a second.
    virtual bool ClientMsgBase(uint32_t ulLevel, E_BFLASH_MSG eMsg, va_list args) = 0;
    // iMsg: an E_BFLASH_MSG, passed as its underlying type (va_start needs
    // a last parameter that the promotions leave unchanged).
    bool ClientMsgWait(uint32_t dwTimeout, uint32_t dwLevel, int32_t iMsg, ...);
    bool ClientMsg(uint32_t dwLevel, int32_t iMsg, ...);

    // Confirmations.
    void ConfirmationsFromCmdLine(CConfirmFlags& given);
    static void FileResultKillConfirmFlags(std::vector<CBupAssessmentEx>& results, const CConfirmFlags& given);
    // True when nothing is missing; otherwise reports to event log and client.
    bool ConfirmationsRequest(const CConfirmFlags& missing);
    void ConfirmationsCheck();
    void ConfirmationsCheckNvramUpdateOnly();
    void TransferCheckBupInfoResultToAssessmentForBiosUpdate(const COvk2BupInfo& info, CBupAssessmentEx& assessment);

    // Outcome helpers of the step-wise jobs. A job succeeded when its last
    // status is not an error and its final sequence number is above 0; only
    // then did it make changes (a module that gave up with -10000 did not).
    static bool JobSucceeded(uint32_t dwStatus, int32_t iSeq);
    void MadeChangesNote(uint32_t dwStatus, int32_t iSeq);
    // The failure text chosen by the status's reason: a reason of the table
    // goes to the event log (2012) and to the client (eError, level 1); any
    // other reason sends idFallback to the client only.
    void JobFailureReasonReport(uint32_t dwStatus, const REASON_TEXT* pTable, size_t nCount, int idFallback);

    // The path of the current package: the job's folder and m_CurArc's name.
    CString CurArcPathGet() const;

    // Names.
    bool LogfileNamePrepare(const CString& csLogfile);
    bool ConfigurationArchiveFileNamePrepare();
    bool ArchiveFileNamePrepare();

    int32_t m_fSkipReboot;
    CFileNamePatterns m_FileNamePatterns;
    CString m_csTempDir;
    CString m_csBinaryDir;
    CString m_csBinaryPath;
    CKrnl2Inter m_If;
    CProfile* m_pProfile;
    E_SHUTDOWN m_eShutDown;
    COvk2Module m_Ovk;
    bool m_fMadeChanges;
    CString m_csBupInfoXml;
    CString m_csWrkDir;
    CBupAssessmentEx m_CurArc;
    CString m_csCurArcPath;
    CConfirmFlags m_ConfirmGiven;
    CZqCmdLine m_KrnlCmdInfo;
    CZqCmdLine m_JobCmdInfo;
    uint32_t m_dwMsgTimeout;

protected:
    bool MessagePasses(uint32_t ulLevel, E_BFLASH_MSG eMsg) const;
    // Takes back the count of a message that was not written, so that later
    // acknowledgement waits stay in step with what the client can read.
    void CountMessageTakeBack();
};
