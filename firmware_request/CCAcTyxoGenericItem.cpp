// Generic setting records of the settings API: read and written by record GUID and name.
#include <cstring>
#include <vector>

#include "CCAcTyxo.h"
#include "CCTyxoSettingsGenericItem.h"
#include "CZoltTrace.h"

namespace {

// Both methods run one exchange for a single settings record. The item writes the request into a
// zeroed buffer, Transact sends it, and the item parses what came back, so the record layout stays
// in CCTyxoSettingsGenericItem and this code handles sizes, tracing and status mapping. The
// request carries the session's transaction handle, and the buffers are vectors that live for one
// call. A failure before parsing gives a fixed DS status; otherwise the parser's result is
// returned.
const uint32_t BUFFER_FACTOR = 5;

}  // namespace

// The buffers are five times the session's response buffer size, read at each call.
uint32_t CCAcTyxo::GetBIOSSetupGenericItemV2(CCTyxoSettingsGenericItem& item)
{
    g_trc.OutTV2(TRC_LEVEL_CCINFO, __PRETTY_FUNCTION__, "Enter", "", "name='%s'", item.GetRecordName().c_str());
    // This value survives when the size check below fails, so a response buffer size of zero or a
    // product above the limit ends in DS_StatusInternalError with nothing sent.
    DS_Status_T ret = DS_StatusInternalError;
    // The product is formed in 64 bits so that it cannot wrap before the limit check: 0x40000000
    // times 5 needs 33 bits. A session size of 4096 gives two buffers of 20480 bytes.
    const uint64_t ullSize = uint64_t(ResponseBufferSizeGet()) * BUFFER_FACTOR;
    if (ullSize != 0 && ullSize <= TYXO_ANSWER_SIZE_LIMIT) {
        std::vector<unsigned char> req(ullSize, 0), resp(ullSize, 0);
        if (!item.BuildRequestBufferGet(req, m.ulTransactionHandle)) {
            ret = DS_StatusBufferTooSmall;
        } else {
            // The record parser reads the status.
            TyxoRules r;
            r.aRequestDump[0] =
                TyxoDump::Plain("TYXO Request (GetBIOSSetupGenericItemV2)...shown data is cut off after 1024 bytes");
            r.uIoctlLevel = TRC_LEVEL_WARNING;
            r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
            r.aResponseDump[0] =
                TyxoDump::Plain("TYXO Response (GetBIOSSetupGenericItemV2)...shown data is cut off after 1024 bytes",
                                TyxoDump::SIZE_RETURNED_IN_BUFFER);
            TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                           static_cast<uint32_t>(resp.size()));
            // A failed exchange is reported as undefined and the response is not parsed.
            if (Transact(x, r) != TYXO_OK) {
                ret = DS_StatusUndefined;
            } else {
                // The parser takes the vector's size as the length of the answer, so the unused
                // tail is cut off first. With 20480 bytes offered and 300 returned, it sees 300.
                if (x.ulReturned < resp.size())
                    resp.resize(x.ulReturned);
                ret = item.ParseResponseBufferGet(resp);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%lu", static_cast<unsigned long>(ret));
    return ret;
}

uint32_t CCAcTyxo::SetBIOSSetupGenericItemV2(CCTyxoSettingsGenericItem& item, PEFI_GUID pGuid)
{
    g_trc.OutTV2(TRC_LEVEL_CCINFO, __PRETTY_FUNCTION__, "Enter", "", "name='%s', pGuid=%p",
                 item.GetRecordName().c_str(), static_cast<void*>(pGuid));
    DS_Status_T ret = DS_StatusInternalError;
    const uint64_t ullSize = uint64_t(ResponseBufferSizeGet()) * BUFFER_FACTOR;
    // An empty image passes the check below and goes on to the builder. A size from 1 to
    // HEADER_SIZE - 1 is refused before any buffer is allocated.
    const size_t nImage = item.GetData().size();
    if (nImage > 0 && nImage < CCTyxoSettingsGenericItem::HEADER_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Record image without a full header", "size=%zu",
                     nImage);
        ret = DS_StatusInvalidParameter;
    } else if (ullSize != 0 && ullSize <= TYXO_ANSWER_SIZE_LIMIT) {
        std::vector<unsigned char> req(ullSize, 0), resp(ullSize, 0);
        // pGuid goes to the builder unchanged, and false from the builder means that nothing is
        // sent.
        if (!item.BuildRequestBufferSet(req, m.ulTransactionHandle, pGuid)) {
            ret = DS_StatusBufferTooSmall;
        } else {
            // The record parser reads the status.
            TyxoRules r;
            r.aRequestDump[0] =
                TyxoDump::Plain("TYXO Request (SetBIOSSetupGenericItemV2)...shown data is cut off after 1024 bytes");
            r.uIoctlLevel = TRC_LEVEL_WARNING;
            r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
            r.aResponseDump[0] =
                TyxoDump::Plain("TYXO Response (SetBIOSSetupGenericItemV2)...shown data is cut off after 1024 bytes",
                                TyxoDump::SIZE_RETURNED_IN_BUFFER);
            TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                           static_cast<uint32_t>(resp.size()));
            if (Transact(x, r) != TYXO_OK) {
                ret = DS_StatusUndefined;
            } else {
                // As in the get, the parser must see just the bytes that arrived, not the zeroes
                // behind them.
                if (x.ulReturned < resp.size())
                    resp.resize(x.ulReturned);
                ret = item.ParseResponseBufferSet(resp);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%lu", static_cast<unsigned long>(ret));
    return ret;
}
