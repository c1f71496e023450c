// Switches the test program's trace on into a file of its own and reads it back.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CZoltTrace.h"

// Each capture gets a fresh directory from mkdtemp, which replaces the six X characters of the
// template in place.
class CTraceCapture {
public:
    CTraceCapture()
    {
        char szDir[] = "/tmp/trcXXXXXX";
        if (mkdtemp(szDir) == nullptr) {
            return;
        }
        m_sDir = szDir;
        m_sFile = m_sDir + "/t.trc";
        std::string sProfile = m_sDir + "/t.ini";
        // The temporary stream is closed at the end of this statement, so the whole profile is on
        // disk before the tracer reads it.
        std::ofstream(sProfile) << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << m_sFile << "\nTraceLevel=6\n";
        if (!g_trc.IsEnabled()) {
            g_trc.Enable_By_Profile(sProfile.c_str(), true);
        }
        // If an earlier capture has already switched the trace on, the tracer goes on writing to
        // that first file, so its path replaces the one built above.
        m_sFile = g_trc.GetFilePath();
        Clear();
    }
    ~CTraceCapture()
    {
        unlink((m_sDir + "/t.ini").c_str());
    }

    void Clear() { std::ofstream(m_sFile, std::ios::trunc); }
    std::string Text() const
    {
        std::ifstream in(m_sFile);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string m_sDir;
    std::string m_sFile;
};
