#include <signal.h>

#include "CKrnl2App.h"
#include "CString.h"
#include "CZoltTrace.h"

// Built first and destroyed last, so that the application object may trace.
CZoltTrace g_trc __attribute__((init_priority(200)))("/opt/tallvine/trace/zqkrnl2.ini", true);
CKrnl2App theApp;

namespace {

// Each handler only installs itself again: these signals are ignored while the program runs.
void sig_proc_abort(int) { signal(SIGABRT, sig_proc_abort); }
void sig_proc_ctrl_c(int) { signal(SIGINT, sig_proc_ctrl_c); }
void sig_proc_term_requ(int) { signal(SIGTERM, sig_proc_term_requ); }

void sig_proc_inst()
{
    signal(SIGABRT, sig_proc_abort);
    signal(SIGINT, sig_proc_ctrl_c);
    signal(SIGTERM, sig_proc_term_requ);
}

}  // namespace

const char* CommandLineParameters2Str(int argc, char** argv, CString& csOut)
{
    csOut.Empty();
    for (int i = 0; i < argc; ++i) {
        CString csArg;
        csArg.Format("%s[%d]='%s'", i == 0 ? "" : "\n", i, argv[i]);
        csOut += csArg;
    }
    return csOut;
}

int main(int argc, char** argv)
{
    CString csArgs;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "argc=%d", argc);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "%s", CommandLineParameters2Str(argc, argv, csArgs));
    if (!theApp.Init(argc, argv))
        return 1;
    sig_proc_inst();
    return theApp.Run();
}
