// The job dispatch of the task loop, in match order: the first row whose
// option the job command line holds runs. A row without a job is a job this
// build does not run yet; such a request is answered like an unknown one.

#include "CKrnl2App.h"
#include "CZoltTrace.h"

namespace {

uint32_t UsageRequest(CKrnl2App&)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Usage client request, nothing to do", " ");
    return 0;
}

uint32_t ConfigurationRestoreJob(CKrnl2App& app) { return app.DoTheConfigurationRestore(true); }

uint32_t BiosUpdateJob(CKrnl2App& app) { return app.DoTheBiosUpdate(); }

uint32_t ActionStatusJob(CKrnl2App& app)
{
    app.DoDisplayActionStatus();
    return 0;
}

uint32_t ConfigurationBackupJob(CKrnl2App& app)
{
    app.DoTheConfigurationBackup();
    return 0;
}

uint32_t CombinedArchiveJob(CKrnl2App& app) { return app.ExtLocateAndExecuteSynchronousCommand(app.m_JobCmdInfo); }

uint32_t InfoRequest(CKrnl2App&)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Info client request, nothing to do", " ");
    return 0;
}

const CKrnl2App::JOB_ENTRY s_AsynchronousJobs[] = {
    {CZqOptions::eNvramUpdate, "configuration restore", ConfigurationRestoreJob},
    {CZqOptions::eUpdate, "BIOS update", BiosUpdateJob},
    {CZqOptions::eActionStatus, "action status", ActionStatusJob},
    {CZqOptions::eArchiveConfiguration, "configuration backup", ConfigurationBackupJob},
    {CZqOptions::eUsage, "usage", UsageRequest},
    {CZqOptions::eInfo, "info", InfoRequest},
};

const CKrnl2App::JOB_ENTRY s_SynchronousJobs[] = {
    {CZqOptions::eMake, "combined archive", CombinedArchiveJob},
};

}  // namespace

const CKrnl2App::JOB_ENTRY* CKrnl2App::JobTableGet(bool fSynchronous, size_t& nCount)
{
    if (fSynchronous) {
        nCount = sizeof(s_SynchronousJobs) / sizeof(s_SynchronousJobs[0]);
        return s_SynchronousJobs;
    }
    nCount = sizeof(s_AsynchronousJobs) / sizeof(s_AsynchronousJobs[0]);
    return s_AsynchronousJobs;
}
