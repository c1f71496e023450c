// Test control of the simulated firmware: injections at the k-th request of a
// category and function, the log of every request and response as bytes, byte
// counts, restarts and settings. Commands are text lines:
//   inject CAT FN K [status=N] [error=N] [progress=N] [action=N] [length=N] [datasize=N] [handle=N]
//          [produced=N] [errno=N]
//   log | count | clear | reboot | session | set KEY VALUE... | get KEY | password KEY TEXT | firmwareonly 0|1
// (password: "match" when the kept password of KEY is TEXT, else "differs")
#pragma once

#include <string>
#include <vector>

#include "CFwModel.h"
#include "CTyxoDriver.h"

namespace fwsim {

class CFwControl : public ITyxoFirmware {
public:
    CFwControl(CFwModel& model, CTyxoDriver*& pDriver) : m_model(model), m_pDriver(pDriver) {}

    bool Reachable() override { return !m_model.State().Absent(); }
    void Execute(TyxoCall& call) override;
    void Completed(const TyxoCall& call, const Bytes& userResponse, uint32_t ulProduced, int nErrno) override;

    // 0 when done, else 1 with a message in reply.
    int Command(const std::string& sLine, Bytes& reply);

    // A log record: direction 0 request, 1 response; the bytes are cut at LOG_CUT.
    enum { LOG_CUT = 65536 };

private:
    struct Injection {
        uint16_t usCategory;
        uint16_t usFunction;
        unsigned uRemaining;
        std::vector<std::pair<std::string, uint64_t>> fields;
    };
    struct Record {
        uint8_t ucDirection;
        uint32_t ulLength;  // full length (the produced length for responses)
        int32_t nErrno;
        Bytes data;
    };

    void Log(uint8_t ucDirection, const Bytes& data, uint32_t ulLength, int nErrno);

    CFwModel& m_model;
    CTyxoDriver*& m_pDriver;
    std::vector<Injection> m_injections;
    std::vector<Record> m_log;
    uint64_t m_ullRequests = 0;
    uint64_t m_ullRequestBytes = 0;
    uint64_t m_ullResponseBytes = 0;
};

}  // namespace fwsim
