// An unprivileged local user (nobody, 65534) leaving an entry at a fixed path
// of the suite before root uses it: a regular file, a FIFO of its own, a
// symbolic link, an empty folder or a folder with content. For tests inside zqsandbox, whose /tmp is sticky and open to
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

enum E_SQUAT { SQUAT_FILE, SQUAT_FIFO, SQUAT_LINK, SQUAT_EMPTY_DIR, SQUAT_FULL_DIR };

inline const char* SquatName(E_SQUAT e)
{
    switch (e) {
    case SQUAT_FILE: return "regular file";
    case SQUAT_FIFO: return "FIFO of another user";
    case SQUAT_LINK: return "symbolic link";
    case SQUAT_EMPTY_DIR: return "empty folder";
    default: return "folder with content";
    }
}

// The entry is made by the other user; true when it stands there, owned by that user.
inline bool Squat(const std::string& sPath, E_SQUAT e, const std::string& sLinkTarget = "/tmp/squat_target")
{
    const char* const apszScripts[] = {
        "echo x > \"$1\"",
        "mkfifo -m 0666 \"$1\"",
        "ln -s \"$2\" \"$1\"",
        "mkdir -m 0777 \"$1\"",
        "mkdir -m 0755 \"$1\" \"$1/sub\" && echo keep > \"$1/sub/keep\"",
    };
    const std::string sScript = apszScripts[e];
    const std::vector<std::string> args = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                           "sh",      "-c",      sScript, "squat",   sPath,   sLinkTarget};
    if (RunProgram(args).iExit != 0)
        return false;
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 && st.st_uid == 65534;
}

inline const std::vector<E_SQUAT>& AllSquats()
{
    static const std::vector<E_SQUAT> s_all = {SQUAT_FILE, SQUAT_FIFO, SQUAT_LINK, SQUAT_EMPTY_DIR, SQUAT_FULL_DIR};
    return s_all;
}

// True when a FIFO of root stands at the path (the link itself, not followed).
inline bool RootFifoStandsAt(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == 0;
}

// The other user's tree of SQUAT_FULL_DIR still stands, moved away from the
// path into a folder beside it: root moves a foreign tree, it never deletes it.
inline bool SquatTreeKept(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    const std::string sFolder = nSlash == std::string::npos ? "." : sPath.substr(0, nSlash + 1);
    const ProgramResult r =
        RunProgram({"find", sFolder, "-maxdepth", "4", "-path", sPath + "?*/sub/keep", "-user", "65534"});
    return r.iExit == 0 && !r.sOutput.empty();
}

// Removes what stands at the path and the folders it was moved aside into.
inline void SquatClear(const std::string& sPath)
{
    RunProgram({"sh", "-c", "rm -rf -- \"$1\" \"$1\".??????", "clear", sPath});
}

// For each kind of entry left at sFifo by the other user: fnLoad, run in a
// forked process, loads the service and answers whether its Init succeeded
// and, while it is loaded, RootFifoStandsAt(sFifo). 0 when every kind passed
// (a folder with content also kept, moved aside), else the first failing
// kind + 1; path and moved entries are removed after each kind.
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
        const bool fKept = e != SQUAT_FULL_DIR || SquatTreeKept(sFifo);
        SquatClear(sFifo);
        if (!fOk || !fKept || access("/tmp/squat_target", F_OK) == 0)
            return e + 1;
    }
    return 0;
}

}  // namespace zqtest
