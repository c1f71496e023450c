// The simulated firmware behind the driver: the request heads in both forms,
// the one session for all openers, the category probe, and the dispatch to the
// categories that have requests of their own.
#pragma once

#include <cstdint>

#include "CFwState.h"
#include "CTyxoDriver.h"

namespace fwsim {

class CFwModel {
public:
    explicit CFwModel(CFwState& state) : m_state(state) {}

    void Execute(TyxoCall& call);
    // Sessions are dropped; each category applies what waits for a restart.
    void Reboot();

    CFwState& State() { return m_state; }
    uint16_t SessionCategory() const { return m_usSessionCategory; }
    uint32_t SessionHandle() const { return m_ulSessionHandle; }

    static bool IsUefiForm(uint16_t usCategory);
    static uint16_t ExitFunction(uint16_t usCategory) { return usCategory == 0x8205 ? 22 : 2; }

    // The response head: the request's head with status and error written; the
    // legacy form also gets the count of bytes from offset 30 on.
    void Respond(TyxoCall& call, uint16_t usStatus, uint16_t usError);
    void Fail(TyxoCall& call, uint16_t usError) { Respond(call, 2, usError); }
    // 1 when the request carries the open session's handle and category, else the error code.
    uint16_t SessionCheck(const TyxoCall& call) const;
    // Opens the session for the request's category and writes the handle into the
    // response; false (answered with 0x0200) while a session is open.
    bool SessionOpen(TyxoCall& call);
    void SessionClose();

private:
    void Probe(TyxoCall& call);

    CFwState& m_state;
    uint16_t m_usSessionCategory = 0;
    uint32_t m_ulSessionHandle = 0;
    uint32_t m_ulNextHandle = 0;
};

}  // namespace fwsim
