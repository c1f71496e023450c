// zqfwsim --state DIR --socket PATH
// The simulated firmware with its driver: serves the device shim's openers of
// /dev/vahtyxo and test control connections on one Unix socket, one request
// at a time. The firmware's state lives in DIR.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "CFwControl.h"
#include "CFwModel.h"
#include "CFwState.h"
#include "CSimServer.h"
#include "CTyxoDriver.h"

using namespace fwsim;

namespace {

// The driver on the socket, and the test control beside it.
class CFwDevice : public devsim::ISimDevice {
public:
    CFwDevice(CTyxoDriver& driver, CFwControl& control) : m_driver(driver), m_control(control) {}
    int Open() override { return m_driver.Open(); }
    int64_t Ioctl(uint64_t ullRequest, uint64_t ullArg, uint32_t ulEgid, devsim::ICallerMemory& mem) override
    {
        return m_driver.Ioctl(ullRequest, ullArg, ulEgid, mem);
    }
    int32_t Control(const std::string& sLine, Bytes& reply) override { return m_control.Command(sLine, reply); }

private:
    CTyxoDriver& m_driver;
    CFwControl& m_control;
};

int Usage()
{
    fputs("usage: zqfwsim --state DIR --socket PATH\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sState, sSocket;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--state") == 0)
            sState = argv[i + 1];
        else if (strcmp(argv[i], "--socket") == 0)
            sSocket = argv[i + 1];
        else
            return Usage();
    }
    if (sState.empty() || sSocket.empty() || argc % 2 == 0)
        return Usage();
    mkdir(sState.c_str(), 0700);
    CFwState state;
    if (!state.Load(sState)) {
        fprintf(stderr, "zqfwsim: cannot use the state folder '%s'\n", sState.c_str());
        return 1;
    }
    CFwModel model(state);
    CTyxoDriver* pDriver = nullptr;
    CFwControl control(model, pDriver);
    CTyxoDriver driver(control);
    pDriver = &driver;

    CFwDevice device(driver, control);
    devsim::CSimServer server("zqfwsim", device);
    if (!server.Listen(sSocket))
        return 1;
    return server.Run();
}
