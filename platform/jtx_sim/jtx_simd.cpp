// jtx_simd --socket PATH [--chip N] [--rings H2B B2H] [--store DIR] [--ipmi-serial ADDRESS:PORT]
// The simulated controller with its transfer driver: serves the device shim's
// openers of /dev/lf_jtx and test control connections (text commands, see
// CJtxSimController::Control) on one Unix socket, one request at a time.
#include <sched.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "CJtxSimController.h"
#include "CJtxSimFlash.h"
#include "CJtxSimProtocols.h"
#include "CSimServer.h"

namespace {

// The model's transfer driver on the socket, and its text controls.
class CJtxDevice : public devsim::ISimDevice {
public:
    explicit CJtxDevice(jtxsim::CJtxSimController& model) : m_model(model) {}
    int Open() override { return 0; }
    int64_t Ioctl(uint64_t ullRequest, uint64_t ullArg, uint32_t, devsim::ICallerMemory& mem) override
    {
        return m_model.Ioctl(static_cast<uint32_t>(ullRequest), mem, ullArg);
    }
    int32_t Control(const std::string& sLine, std::vector<uint8_t>& reply) override
    {
        const std::string sReply = m_model.Control(sLine);
        reply.assign(sReply.begin(), sReply.end());
        return sReply.compare(0, 2, "ok") == 0 ? 0 : 1;
    }
    void Tick() override { m_model.Tick(); }
    // The model's only answer to a write of caller memory that fails is -EFAULT.
    bool LateWriteFaults() const override { return true; }

private:
    jtxsim::CJtxSimController& m_model;
};

int Usage()
{
    fputs("usage: jtx_simd --socket PATH [--chip N] [--rings H2B B2H] [--store DIR] [--ipmi-serial ADDRESS:PORT]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string socketPath;
    jtxsim::CJtxSimController model;
    jtxsim::CJtxSimProtocols protocols(model);
    jtxsim::CJtxSimFlash flash(model, protocols);
    std::vector<std::string> setup;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else if (a == "--store" && i + 1 < argc)
            setup.push_back(std::string("store ") + argv[++i]);
        else if (a == "--ipmi-serial" && i + 1 < argc)
            setup.push_back(std::string("ipmi-serial ") + argv[++i]);
        else if (a == "--chip" && i + 1 < argc)
            setup.push_back(std::string("chip ") + argv[++i]);
        else if (a == "--rings" && i + 2 < argc) {
            setup.push_back(std::string("rings ") + argv[i + 1] + " " + argv[i + 2]);
            i += 2;
        } else
            return Usage();
    }
    if (socketPath.empty())
        return Usage();
    // A driver serves the engine's controls in the engine's own context; its
    // stand-in runs at the dispatcher's round-robin priority so that the
    // dispatcher never waits on a preempted simulator (ignored without the right).
    struct sched_param param;
    param.sched_priority = 63;
    sched_setscheduler(0, SCHED_RR, &param);
    for (const std::string& s : setup) {
        const std::string reply = model.Control(s);
        if (reply.compare(0, 2, "ok") != 0) {
            fprintf(stderr, "jtx_simd: %s: %s\n", s.c_str(), reply.c_str());
            return 1;
        }
    }

    CJtxDevice device(model);
    // A short tick lets late answers and restarts proceed while the host is quiet.
    devsim::CSimServer server("jtx_simd", device, 5);
    if (!server.Listen(socketPath))
        return 1;
    return server.Run();
}
