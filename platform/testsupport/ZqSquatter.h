// An unprivileged local user (nobody, 65534) leaving an entry at a fixed path
// of the suite before root uses it: a regular file, a FIFO of its own or a
// symbolic link. For tests inside zqsandbox, whose /tmp is sticky and open to
// every user.
#pragma once

#include <sys/stat.h>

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
    const std::vector<std::string> args = {
        "setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "sh", "-c", sScript, "squat", sPath,
        sLinkTarget};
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

}  // namespace zqtest
