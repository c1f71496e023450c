/*
 * Answers a request in place: Execute reads category and function from its head and writes status,
 * error and data into the response of the same call. Category 1 goes to the probe; other available
 * categories are first offered to their own handler, and what it leaves unanswered falls to the
 * common open, close and refusal. Handlers call back into Respond, SessionCheck and SessionOpen,
 * so one session, held as category and handle, is shared by all of them. A second open is refused
 * until the first session is closed or Reboot drops it.
 */
#include "CFwModel.h"

#include <algorithm>
#include <ctime>
#include <unistd.h>

#include "FwBytes.h"
#include "IFwCategory.h"

namespace fwsim {

bool CFwModel::IsUefiForm(uint16_t usCategory)
{
    // The mask ignores the low nine bits, so 0x8200 to 0x83FF match, 0x8207 among them.
    return usCategory == 7 || usCategory == 8 || (usCategory & 0xFE00) == 0x8200;
}

void CFwModel::Respond(TyxoCall& call, uint16_t usStatus, uint16_t usError)
{
    const size_t nHead = std::min<size_t>(AT_LENGTH, std::min(call.request.size(), call.response.size()));
    std::copy(call.request.begin(), call.request.begin() + nHead, call.response.begin());
    Set16(call.response, AT_STATUS, usStatus);
    Set16(call.response, AT_ERROR, usError);
    if (!IsUefiForm(Get16(call.request, AT_CATEGORY)) && call.response.size() >= AT_LENGTH + 2)
        Set16(call.response, AT_LENGTH, static_cast<uint16_t>(std::min<size_t>(call.response.size() - AT_LENGTH, 0xFFFF)));
}

uint16_t CFwModel::SessionCheck(const TyxoCall& call) const
{
    // Has to come first: after a close both members are 0, and a request with handle 0 and
    // category 0 would match them.
    if (m_usSessionCategory == 0)
        return EC_NO_SESSION;
    if (Get32(call.request, AT_HANDLE) != m_ulSessionHandle || Get16(call.request, AT_CATEGORY) != m_usSessionCategory)
        return EC_SESSION_ID;
    return EC_SUCCESS;
}

bool CFwModel::SessionOpen(TyxoCall& call)
{
    if (m_usSessionCategory != 0) {
        Fail(call, EC_OTHER_DRIVER);
        return false;
    }
    // Zero means not seeded yet, or wrapped past 0xFFFFFFFF; both start a new series, so 0 is not
    // handed out as a handle.
    if (m_ulNextHandle == 0)
        m_ulNextHandle = static_cast<uint32_t>((time(nullptr) ^ (getpid() << 16)) & 0x7FFFFF00) | 0x10;
    m_ulSessionHandle = m_ulNextHandle++;
    if (m_ulSessionHandle == 0)
        m_ulSessionHandle = m_ulNextHandle++;
    m_usSessionCategory = Get16(call.request, AT_CATEGORY);
    Respond(call, ST_SUCCESS, EC_SUCCESS);
    Set16(call.response, AT_VERSION, Get16(call.request, AT_VERSION));
    Set32(call.response, AT_HANDLE, m_ulSessionHandle);
    return true;
}

void CFwModel::SessionClose()
{
    m_usSessionCategory = 0;
    m_ulSessionHandle = 0;
}

void CFwModel::Reboot()
{
    SessionClose();
    FwCategoriesReboot(*this);
}

void CFwModel::Probe(TyxoCall& call)
{
    const CategoryInfo info = m_state.Category(Get16(call.request, AT_FUNCTION));
    if (!info.fAvailable) {
        Respond(call, ST_NOT_SUPPORTED, 0);
        return;
    }
    Respond(call, ST_SUCCESS, EC_SUCCESS);
    Set32(call.response, 32, info.ulResponseBufferSize);
    if (call.response.size() > 39) {
        call.response[38] = info.ucMajor;
        call.response[39] = info.ucMinor;
    }
}

void CFwModel::Execute(TyxoCall& call)
{
    const uint16_t usCategory = Get16(call.request, AT_CATEGORY);
    const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
    if (usCategory == 1) {
        Probe(call);
        return;
    }
    if (!m_state.Category(usCategory).fAvailable) {
        Respond(call, ST_NOT_SUPPORTED, 0);
        return;
    }
    // False from Handle means nothing was answered, and the common steps below take over.
    if (IFwCategory* pCategory = FwCategoryFind(usCategory))
        if (pCategory->Handle(*this, call))
            return;
    if (usFunction == 1) {
        SessionOpen(call);
        return;
    }
    const uint16_t usCheck = SessionCheck(call);
    if (usCheck != EC_SUCCESS) {
        Fail(call, usCheck);
        return;
    }
    if (usFunction == ExitFunction(usCategory)) {
        SessionClose();
        Respond(call, ST_SUCCESS, EC_SUCCESS);
        return;
    }
    Fail(call, EC_SERVICE_CODE);
}

}  // namespace fwsim
