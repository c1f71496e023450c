// flobmxs5 run end to end: program and library copied into a fresh folder,
// the simulated controller behind the preloaded device shim, the waits shortened
// by the time stand-in. Used inside jtxns (tests/*_ns_test.cpp).
#pragma once

#include <dirent.h>
#include <libgen.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FlobImage.h"
#include "JtxSimProcess.h"
#include "JtxTestSupport.h"

namespace flobtest {

class FlobRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.Valid());
        m_Work = m_Dir.Path();
        ASSERT_EQ(zqtest::ProgramRun({"cp", FLOBMXS5_EXE, JTX_LIBRARY, m_Work + "/"}), 0);
        jtxtest::MakeDirs(m_Work + "/store");
        m_Sim.reset(new jtxtest::JtxSim({"--store", m_Work + "/store"}));
        Sim("device-id 0x35");
        // A reset is answered without the restart that follows it; the tests of the
        // reset paths switch the restart on.
        Sim("reset-ms 50");
        Sim("reset-restarts off");
    }

    std::string Sim(const std::string& command) { return m_Sim->Control(command); }

    // The program's output (standard error with it) and exit code.
    zqtest::ProgramResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv;
        zqtest::ProgramOptions o = Options(args, env, argv);
        o.eOutput = zqtest::ProgramOptions::CAPTURE;
        o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
        return zqtest::ProgramExec(argv, o);
    }

    // Started in the background, its output (standard error with it) to file;
    // the caller waits for it with zqtest::ProgramWait.
    pid_t Start(const std::vector<std::string>& args, const std::string& file, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv;
        zqtest::ProgramOptions o = Options(args, env, argv);
        o.eOutput = zqtest::ProgramOptions::TO_FILE;
        o.sOutputFile = file;
        o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
        o.fEndWithCaller = true;
        return zqtest::ProgramStart(argv, o);
    }

    zqtest::ProgramOptions Options(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                   std::vector<std::string>& argv)
    {
        argv = {m_Work + "/flobmxs5"};
        argv.insert(argv.end(), args.begin(), args.end());
        zqtest::ProgramOptions o;
        o.sDir = m_Work;
        o.sInputFile = "/dev/null";
        o.iTimeoutSeconds = 240;
        o.env = {"LD_PRELOAD=" ZQDEVSHIM_SO ":" TIMEWARP_SO, "ZQ_TIMEWARP=1000",
                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        return o;
    }

    // Polls the simulated controller until it holds an answer (true) or a
    // minute passes.
    bool WaitHeld()
    {
        for (int i = 0; i < 6000; ++i) {
            if (Sim("held") != "ok 0")
                return true;
            usleep(10000);
        }
        return false;
    }

    std::string Image(const ImageLayout& layout = ImageLayout(), const std::string& name = "image.bin")
    {
        EXPECT_TRUE(WriteImage(m_Work + "/" + name, layout));
        return name;
    }

    // An image of the smallest size the checks take, of the default board.
    std::string MinimumImage()
    {
        ImageLayout layout;
        layout.size = kImageMinimumSize;
        return Image(layout);
    }

    // The requests the simulated controller's flash side received, as hexadecimal
    // texts, without Get Device ID (the library sends it too when it connects).
    std::vector<std::string> Requests()
    {
        std::vector<std::string> lines;
        std::string all = Sim("oem-log");
        size_t at = all.find('\n');
        while (at != std::string::npos) {
            size_t next = all.find('\n', at + 1);
            std::string line = all.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            if (line != "1801")
                lines.push_back(line);
            at = next;
        }
        return lines;
    }

    // The emergency flash program and the ipmitool stand-in laid in the work
    // folder (ipmitool in bin/), on a system that is not PFR enabled.
    void EmergencyToolsLay()
    {
        const std::string tools = ZQ_SOURCE_DIR "/platform/jtx_sim/flashtools";
        ASSERT_EQ(zqtest::ProgramRun({"cp", "-r", tools + "/YAFU", m_Work + "/"}), 0);
        jtxtest::MakeDirs(m_Work + "/bin");
        ASSERT_EQ(zqtest::ProgramRun({"cp", tools + "/ipmitool", m_Work + "/bin/"}), 0);
        Sim("pfr off");
    }

    // The run folders in the image copies' folder.
    static std::vector<std::string> RunFolders()
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(kCopies.c_str())) {
            while (struct dirent* e = readdir(d))
                if (std::string(e->d_name).compare(0, 9, "flobmxs5.") == 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static inline const std::string kCopies = "/opt/tallvine/flobmxs5";

    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    zqtest::TempDir m_Dir{"flobrun"};
    std::string m_Work;
    std::unique_ptr<jtxtest::JtxSim> m_Sim;
};

}  // namespace flobtest
