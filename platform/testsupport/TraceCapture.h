// Switches the test program's trace on, once per process, into a file of its own
// and reads it back. The folder is removed when the program ends.
#pragma once

#include <fstream>
#include <string>

#include "CZoltTrace.h"
#include "ZqFiles.h"
#include "ZqTempDir.h"

class CTraceCapture {
public:
    CTraceCapture()
    {
        static const std::string s_sFile = Enable();
        m_sFile = s_sFile;
        Clear();
    }

    void Clear() const { std::ofstream(m_sFile, std::ios::trunc); }
    std::string Text() const { return zqtest::FileText(m_sFile); }

private:
    static std::string Enable()
    {
        static zqtest::TempDir s_dir("trc");
        if (!s_dir.Valid())
            return std::string();
        const std::string sProfile = s_dir / "t.ini";
        std::ofstream(sProfile) << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << s_dir.Path() << "/t.trc\nTraceLevel=6\n";
        g_trc.Enable_By_Profile(sProfile.c_str(), true);
        return g_trc.GetFilePath();
    }

    std::string m_sFile;
};
