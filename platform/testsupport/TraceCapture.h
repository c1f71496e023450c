// Switches the test program's trace on, once per process, into a file of its own
// and reads it back. The folder is removed when the program ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CZoltTrace.h"

class CTraceCapture {
public:
    CTraceCapture()
    {
        static const std::string s_sFile = Enable();
        m_sFile = s_sFile;
        Clear();
    }

    void Clear() const { std::ofstream(m_sFile, std::ios::trunc); }
    std::string Text() const
    {
        std::ifstream in(m_sFile);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    static std::string& Dir()
    {
        static std::string s_sDir;
        return s_sDir;
    }
    static void Remove()
    {
        unlink((Dir() + "/t.trc").c_str());
        unlink((Dir() + "/t.ini").c_str());
        rmdir(Dir().c_str());
    }
    static std::string Enable()
    {
        char szDir[] = "/tmp/trcXXXXXX";
        if (mkdtemp(szDir) == nullptr) {
            return std::string();
        }
        Dir() = szDir;
        atexit(Remove);
        std::string sProfile = Dir() + "/t.ini";
        std::ofstream(sProfile) << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << Dir() << "/t.trc\nTraceLevel=6\n";
        g_trc.Enable_By_Profile(sProfile.c_str(), true);
        return g_trc.GetFilePath();
    }

    std::string m_sFile;
};
