// The options of one bmcprobe run, as the front end scanned them: what the operations read.
#pragma once

#include <string>

struct BMC_OPTIONS {
    unsigned short wOperation = 35;
    bool bHost = false;
    std::string sHost;
    std::string sUser;
    std::string sPassword;
    unsigned char bPrivilege = 4;
    std::string sIniFile = "bmcprobe.ini";
    bool bIniSection = false;
    std::string sIniSection;
    std::string sExecList;
    std::string sTftpList;
    std::string sCli;
    std::string sMem;
};
