// An unprivileged local user (nobody, 65534) leaving an entry at a fixed path
// of the suite before root uses it: a regular file, a FIFO of its own or a
// symbolic link. For tests inside zqsandbox, whose /tmp is sticky and open to
// every user.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

#include "ZqProgram.h"

namespace zqtest {

enum E_SQUAT { SQUAT_FILE, SQUAT_FIFO, SQUAT_LINK };

inline const char* SquatName(E_SQUAT e)
{
    return e == SQUAT_FILE ? "regular file" : e == SQUAT_FIFO ? "FIFO of another user" : "symbolic link";
}

// The entry is made by the other user; true when it stands there, owned by that user.
inline bool Squat(const std::string& sPath, E_SQUAT e, const std::string& sLinkTarget = "/tmp/squat_target")
{
    const std::string sScript = e == SQUAT_FILE   ? "echo x > \"$1\""
                                : e == SQUAT_FIFO ? "mkfifo -m 0666 \"$1\""
                                                  : "ln -s \"$2\" \"$1\"";
    const std::vector<std::string> args = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                           "sh",      "-c",      sScript, "squat",   sPath,   sLinkTarget};
    if (RunProgram(args).iExit != 0)
        return false;
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 && st.st_uid == 65534;
}

inline const std::vector<E_SQUAT>& AllSquats()
{
    static const std::vector<E_SQUAT> s_all = {SQUAT_FILE, SQUAT_FIFO, SQUAT_LINK};
    return s_all;
}

// True when a FIFO of root stands at the path (the link itself, not followed).
inline bool RootFifoStandsAt(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == 0;
}

// For each kind of entry left at sFifo by the other user: fnLoad, run in a
// forked process, loads the service and answers whether its Init succeeded
// and, while it is loaded, RootFifoStandsAt(sFifo). 0 when every kind passed,
// else the first failing kind + 1; the entry is removed after each kind.
inline int SquatsReplacedOnLoad(const std::string& sFifo, const std::function<bool()>& fnLoad)
{
    for (E_SQUAT e : AllSquats()) {
        if (!Squat(sFifo, e))
            return 100 + e;
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fnLoad() ? 0 : 1);
        int nStatus = 0;
        const bool fOk = waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
        unlink(sFifo.c_str());
        if (!fOk || access("/tmp/squat_target", F_OK) == 0)
            return e + 1;
    }
    return 0;
}

}  // namespace zqtest
