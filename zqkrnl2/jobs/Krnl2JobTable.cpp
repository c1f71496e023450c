// The job dispatch of the task loop, in match order: the first row whose
// option the job command line holds runs. A row without a job is a job this
// build does not run yet; such a request is answered like an unknown one.

#include "CKrnl2Jobs.h"
#include "CZoltTrace.h"

namespace {

uint32_t UsageRequest(CKrnl2Jobs&)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Usage client request, nothing to do", " ");
    return 0;
}

uint32_t ConfigurationRestoreJob(CKrnl2Jobs& app) { return app.DoTheConfigurationRestore(true); }

uint32_t BiosUpdateJob(CKrnl2Jobs& app) { return app.DoTheBiosUpdate(); }

uint32_t ActionStatusJob(CKrnl2Jobs& app)
{
    app.DoDisplayActionStatus();
    return 0;
}

uint32_t ConfigurationBackupJob(CKrnl2Jobs& app)
{
    app.DoTheConfigurationBackup();
    return 0;
}

uint32_t CombinedArchiveJob(CKrnl2Jobs& app) { return app.ExtLocateAndExecuteSynchronousCommand(app.m_JobCmdInfo); }

uint32_t InfoRequest(CKrnl2Jobs&)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Info client request, nothing to do", " ");
    return 0;
}

const CKrnl2Jobs::JOB_ENTRY s_AsynchronousJobs[] = {
    {CZqOptions::eNvramUpdate, "configuration restore", ConfigurationRestoreJob},
    {CZqOptions::eUpdate, "BIOS update", BiosUpdateJob},
    {CZqOptions::eActionStatus, "action status", ActionStatusJob},
    {CZqOptions::eArchiveConfiguration, "configuration backup", ConfigurationBackupJob},
    {CZqOptions::eUsage, "usage", UsageRequest},
    {CZqOptions::eInfo, "info", InfoRequest},
};

const CKrnl2Jobs::JOB_ENTRY s_SynchronousJobs[] = {
    {CZqOptions::eMake, "combined archive", CombinedArchiveJob},
};

}  // namespace

const CKrnl2Jobs::JOB_ENTRY* CKrnl2Jobs::JobTableGet(bool fSynchronous, size_t& nCount)
{
    if (fSynchronous) {
        nCount = sizeof(s_SynchronousJobs) / sizeof(s_SynchronousJobs[0]);
        return s_SynchronousJobs;
    }
    nCount = sizeof(s_AsynchronousJobs) / sizeof(s_AsynchronousJobs[0]);
    return s_AsynchronousJobs;
}
