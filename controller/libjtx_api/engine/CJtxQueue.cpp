// Send queue, sessions, waiting requests and the receive path of the engine.
#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "CDebug.h"
#include "CJtx.h"
#include "JtxClock.h"
#include "JtxErrors.h"

using namespace jtxshm;

namespace {

// Gives each pair of protocol and session its own key, with the protocol in the low byte: protocol
// 2 with session 3 gives 2 + 256 * 3 = 770.
uint16_t KeyOf(uint8_t protocol, uint8_t session) { return static_cast<uint16_t>(protocol + 256u * session); }

// A TKMP message that cannot be rebuilt: no data, status 231.
void MarkCorrupt(JtxPacket& p)
{
    // PacketType is left as it is because ReceivePacket still routes the marked packet by it.
    // Session 0 is where a TKMP request waits, so the error can reach that request at once instead
    // of letting it time out.
    p.Status = JTX_ERR_PACKET_CORRUPT;
    p.IsLastFragment = true;
    p.SessionId = 0;
    p.Data.clear();
    p.TotalSize = 0;
}

// Marks a packet as consumed. With Valid false, ReceivePacket would go no further than its packet
// handler if it were given the same object again.
void ClearPacket(JtxPacket& p)
{
    p.Valid = false;
    p.Protocol = 0;
    p.SessionId = 0;
    p.Status = 0;
    p.PacketType = 255;
    p.Data.clear();
    p.IsLastFragment = false;
    p.TotalSize = 0;
}

}  // namespace

size_t CJtx::SendQueueSize()
{
    RecursiveLockGuard g(&m_SendLock);
    return m_SendQueue.size();
}

uint32_t CJtx::SendData2Queue(const std::vector<uint8_t>& data, uint8_t protocol, uint8_t session)
{
    return SendData2Queue(data.data(), data.size(), protocol, session, kPacketTypeRequest);
}

// Copies the data, so the caller may reuse its buffer as soon as this returns. A result of 0 means
// queued, not sent; the dispatcher sends later in SendPacket, and a send error there comes back
// through CancelRequest.
uint32_t CJtx::SendData2Queue(const uint8_t* data, size_t size, uint8_t protocol, uint8_t session, uint8_t packetType)
{
    // These two protocols are refused until their flag says the controller is ready. ReceivePacket
    // sets the TKMP flag when the first TKMP packet arrives.
    if ((protocol == kProtoTkmp && !m_bTkmpSend) || (protocol == kProtoIpmi && !m_bIpmiSend)) {
        JTX_TRACE(1, "\nJTX (SendQueue)     : ## protocol %s not ready at the BMC - packet refused",
                  ProtocolName(protocol));
        return JTX_ERR_REFUSED;
    }
    if (IsPacketTooLarge(static_cast<uint32_t>(size), protocol)) {
        ReportMessage(2,
                      "Packet (protocol %s) is too large to fit into the send queue (and cannot be fragmented) - "
                      "packet rejected!",
                      ProtocolName(protocol));
        return JTX_ERR_PACKET_TOO_LARGE;
    }
    {
        RecursiveLockGuard g(&m_SendLock);
        // Tested under the same lock as the push, so that parallel senders cannot all pass on the
        // same free place.
        if (m_SendQueue.size() > kMaxSendQueue) {
            ReportMessage(2, "Data send queue full - BMC did not accept lots of data packets - receiver died?");
            return JTX_ERR_MESSAGE_QUEUE;
        }
        SendQueueEntry e;
        if (size)
            e.data.assign(data, data + size);
        e.packetType = packetType;
        e.protocol = protocol;
        e.session = session;
        m_SendQueue.push_back(std::move(e));
    }
    // Called after the lock is released, so the dispatcher does not wake up just to wait for
    // m_SendLock.
    WakeDispatcher();
    return 0;
}

// A run of refusals because the controller's queue is full: true once it
// has lasted longer than the limit.
bool CJtx::QueueFullTooLong(uint32_t& elapsedMs)
{
    // A retry count of 0 marks the start of a new run, so callers reset it after a successful
    // send. With a limit of 5000 ms and the first refusal at 1000, a call at 6000 still returns
    // false and one at 6001 returns true.
    const uint64_t now = MonotonicMs();
    if (m_u32SendRetries == 0) {
        m_u32SendRetries = 1;
        m_u64FirstQueueFullMs = now;
    } else {
        ++m_u32SendRetries;
    }
    elapsedMs = static_cast<uint32_t>(now - m_u64FirstQueueFullMs);
    return elapsedMs > m_Timings.queueFullLimitMs;
}

// Sends one chunk of the oldest entry and returns 1 only if it went out. What remains goes to the
// back of the queue, so a long message takes turns with the others instead of blocking them.
uint8_t CJtx::SendPacket()
{
    if (State() == Terminating)
        return 0;
    SendQueueEntry e;
    {
        RecursiveLockGuard g(&m_SendLock);
        if (m_SendQueue.empty())
            return 0;
        // The entry leaves the queue and belongs to this call, which lets SendData run without
        // m_SendLock. Paths that want another attempt must push it back.
        e = std::move(m_SendQueue.front());
        m_SendQueue.pop_front();
    }
    const uint64_t total = e.data.size();
    // Also drops an entry without data, since 0 >= 0.
    if (e.bytesSent >= total)
        return 0;
    uint32_t chunk = static_cast<uint32_t>(total - e.bytesSent);
    if (e.protocol == kProtoTkmp && BmcFragmentsTkmp()) {
        if (e.bytesSent == 0 && e.session != 0)
            ReportMessage(2, "A non-zero session id (%d) was found for a TKMP packet to send", e.session);
        // A message of two and a half times kTkmpFragment goes out as two full fragments and a
        // half one, in separate calls.
        if (chunk > kTkmpFragment) {
            chunk = kTkmpFragment;
            // The transfer id is drawn for the first fragment and stays in e.session, so the later
            // fragments carry the same one. After 255 it continues with 1, because 0 stands for a
            // message that is not fragmented.
            if (e.session == 0) {
                m_u8TkmpTransferId = m_u8TkmpTransferId == 255 ? 1 : static_cast<uint8_t>(m_u8TkmpTransferId + 1);
                e.session = m_u8TkmpTransferId;
            }
        }
    }
    uint32_t r = SendData(e.data.data() + e.bytesSent, static_cast<uint32_t>(total), chunk, e.bytesSent, e.protocol,
                          e.session, e.packetType);
    if (r == 0) {
        m_u64FirstQueueFullMs = 0;
        m_u32SendRetries = 0;
        ++e.chunksSent;
        // Nothing here adds to bytesSent, so the progress tested comes from SendData.
        if (e.bytesSent < total) {
            RecursiveLockGuard g(&m_SendLock);
            m_SendQueue.push_back(std::move(e));
        }
        m_u32Inactivity = 0;
        return 1;
    }
    if (r == JTX_ERR_QUEUE_FULL) {
        uint32_t elapsed = 0;
        // The entry keeps its bytesSent and transfer id, so a later call resumes at the refused
        // chunk.
        if (!QueueFullTooLong(elapsed)) {
            RecursiveLockGuard g(&m_SendLock);
            m_SendQueue.push_back(std::move(e));
        } else {
            ReportMessage(
                2,
                "More than %d msec (%d) elapsed while no space in send queue (%d retries) - terminate sending packet",
                m_Timings.queueFullLimitMs, elapsed, m_u32SendRetries);
            // The entry is given up at this point. Clearing the counters gives the next packet the
            // full time limit; otherwise it would inherit the expired run and be dropped at its
            // first refusal.
            m_u32SendRetries = 0;
            m_u64FirstQueueFullMs = 0;
        }
        return 0;
    }
    JTX_TRACE(1, "\nJTX (SendPacket)    : ## ERROR! send failed with 0x%02X (protocol %s, session %d)", r,
              ProtocolName(e.protocol), e.session);
    // Wakes the request waiting on this session with the send error, so that it need not sit out
    // its time-out.
    CancelRequest(e.session, r);
    return 0;
}

// Hands out the lowest usable id from 1 to 254, or 0 if there is none. Slot i belongs to id i + 1
// and holds the owner's protocol, with 0 meaning free.
uint8_t CJtx::AcquireSession(uint8_t protocol)
{
    RecursiveLockGuard g(&m_SessionLock);
    const uint64_t now = MonotonicMs();
    // Released ids first, except those whose late answers may still arrive.
    for (size_t i = 0; i < 254; ++i) {
        // The table grows by one slot when the search reaches its end. With three slots, of which
        // 1 and 3 are taken and 2 is resting, a fourth is added and id 4 returned.
        if (i == m_Sessions.size())
            m_Sessions.push_back(0);
        if (m_Sessions[i] == 0 && m_QuietUntilMs[i + 1] <= now) {
            m_Sessions[i] = protocol;
            return static_cast<uint8_t>(i + 1);
        }
    }
    JTX_TRACE(1, "\nJTX (Session)       : ## ERROR! too many active sessions");
    return 0;
}

void CJtx::QuietSession(uint8_t session)
{
    // Id 0 is not one AcquireSession hands out, so there is nothing to hold back.
    if (session == 0)
        return;
    RecursiveLockGuard g(&m_SessionLock);
    // Indexed by the id itself, unlike m_Sessions, which uses id - 1. The widening to 64 bits
    // comes before the multiplication so that a long time-out cannot overflow.
    m_QuietUntilMs[session] = MonotonicMs() + uint64_t(m_Timings.requestDefaultSec) * 1000u;
    JTX_TRACE(3, "\nJTX (Session)       : session %d rests while late answers may arrive", session);
}

void CJtx::ReleaseSession(uint8_t session, uint8_t protocol)
{
    RecursiveLockGuard g(&m_SessionLock);
    // The first two tests protect the index in the third. Releasing an id twice ends here with a
    // trace.
    if (session == 0 || session > m_Sessions.size() || m_Sessions[session - 1] == 0) {
        JTX_TRACE(1, "\nJTX (Session)       : ## ERROR! release of session %d that is not in use", session);
        return;
    }
    // A wrong protocol is only traced; the session is released all the same.
    if (m_Sessions[session - 1] != protocol)
        JTX_TRACE(1, "\nJTX (Session)       : ## ERROR! session %d belongs to protocol %d, not %d", session,
                  m_Sessions[session - 1], protocol);
    m_Sessions[session - 1] = 0;
}

// Returns the protocol that owns the session, or 0 if it is not in use. CancelRequest depends on
// this to rebuild the key of the waiting request.
uint8_t CJtx::GetSession(uint8_t session)
{
    RecursiveLockGuard g(&m_SessionLock);
    if (session == 0 || session > m_Sessions.size() || m_Sessions[session - 1] == 0) {
        JTX_TRACE(3, "\nJTX (Session)       : session %d is not in use", session);
        return 0;
    }
    return m_Sessions[session - 1];
}

uint32_t CJtx::SendRequest(const std::vector<uint8_t>& data, std::vector<uint8_t>& response, uint8_t protocol,
                           uint8_t session, uint32_t timeout, const AnswerMatch* match)
{
    return SendRequest(data.data(), data.size(), response, nullptr, 0, protocol, session, timeout, match);
}

// Registers a pending entry, queues the request and blocks until the dispatcher signals the entry
// or the time runs out. It must not be called on the dispatcher thread, which has to stay free to
// send the request and complete the answer. Callers get 0, a local error code or the status of the
// answer packet.
uint32_t CJtx::SendRequest(const uint8_t* data, size_t size, std::vector<uint8_t>& response, CLocalFile* localFile,
                           uint8_t fileCommand, uint8_t protocol, uint8_t session, uint32_t timeout,
                           const AnswerMatch* match)
{
    timeout = RequestTimeout(timeout);
    const uint16_t key = KeyOf(protocol, session);
    PendingRequest* entry;
    {
        RecursiveLockGuard g(&m_PendingLock);
        // Answers are found by protocol and session alone, so a second request under the same key
        // could not be told apart from the first.
        if (m_Pending.count(key)) {
            ReportMessage(2, "Pending request with protocol=%s, sessionId=%d already exists - open request hung!",
                          ProtocolName(protocol), session);
            return JTX_ERR_INTERNAL;
        }
        std::unique_ptr<PendingRequest> p(new PendingRequest);
        // The raw pointer stays good after the move into the map, because moving a unique_ptr does
        // not move the object it owns. It is valid until the erase further down.
        entry = p.get();
        entry->key = key;
        entry->protocol = protocol;
        entry->session = session;
        // The response, the local file and the match are borrowed from the caller. The entry
        // therefore has to be out of the map before this function returns, on the error paths too.
        entry->response = &response;
        entry->localFile = localFile;
        entry->match = match;
        if (protocol == kProtoFtrans)
            entry->fileCommand = fileCommand;
        response.clear();
        entry->event.Reset();
        m_Pending[key] = std::move(p);
    }
    // Queued after the entry is registered, since a quick answer would otherwise find nobody
    // waiting.
    uint32_t r = SendData2Queue(data, size, protocol, session, kPacketTypeRequest);
    if (r != 0) {
        RecursiveLockGuard g(&m_PendingLock);
        m_Pending.erase(key);
        return r;
    }
    WakeDispatcher();
    uint32_t result;
    if (entry->event.Wait(timeout * 1000u) == kEventSignalled) {
        RecursiveLockGuard g(&m_PendingLock);
        result = entry->result;
    } else {
        ReportMessage(2, "Pending request timed out after %d seconds - protocol=%s, sessionId=%d", timeout,
                      ProtocolName(protocol), session);
        result = JTX_ERR_TIMEOUT;
    }
    bool answered;
    {
        // Both flags are needed. AbortPendingRequests sets done without an answer, CancelRequest
        // sets answerReceived without done, and a partly received answer has no done either. In
        // these cases the session must rest. The entry is erased under the lock so that the
        // dispatcher cannot be using it at that moment.
        RecursiveLockGuard g(&m_PendingLock);
        answered = entry->done && entry->answerReceived;
        m_Pending.erase(key);
    }
    // Without the controller's whole answer, the rest of it may still come.
    if (!answered) {
        QuietSession(session);
        if (protocol == kProtoTkmp)
            __atomic_store_n(&m_bDropTkmpAnswers, 1, __ATOMIC_RELEASE);
    }
    return result;
}

// Ends whatever runs on a session with the given code. For FTRANS that can be a transfer job as
// well as a waiting request, so both are looked up, one lock after the other.
void CJtx::CancelRequest(uint8_t session, uint32_t code)
{
    const uint8_t protocol = GetSession(session);
    if (protocol == kProtoFtrans) {
        RecursiveLockGuard g(&m_TransferLock);
        auto job = m_FileJobs.find(session);
        if (job != m_FileJobs.end()) {
            job->second.finished = 1;
            job->second.status = code;
            job->second.event->Set();
        }
        m_TransferFifo.clear();
    }
    RecursiveLockGuard g(&m_PendingLock);
    auto it = m_Pending.find(KeyOf(protocol, session));
    if (it == m_Pending.end()) {
        JTX_TRACE(3, "\nJTX (Cancel)        : no request waits under session %d", session);
        return;
    }
    PendingRequest& e = *it->second;
    // done is left untouched, so SendRequest still treats the request as unanswered and lets the
    // session rest.
    e.answerStatus = 0;
    e.answerReceived = 1;
    e.result = code;
    e.event.Set();
}

// Wakes the waiting transfers and requests with the given code and empties the send queue. Returns
// 1 if there was something to wake; queued packets alone do not count.
uint8_t CJtx::AbortPendingRequests(uint32_t code)
{
    uint8_t found = 0;
    {
        RecursiveLockGuard g(&m_TransferLock);
        // The entries stay in the maps, because the threads waiting on them still read the code
        // and then remove them.
        for (auto& j : m_FileJobs) {
            j.second.status = code;
            j.second.finished = 1;
            j.second.event->Set();
            found = 1;
        }
    }
    {
        RecursiveLockGuard g(&m_PendingLock);
        for (auto& p : m_Pending) {
            p.second->result = code;
            p.second->done = 1;
            p.second->event.Set();
            found = 1;
        }
    }
    RecursiveLockGuard g(&m_SendLock);
    m_SendQueue.clear();
    JTX_TRACE(2, "\nJTX (Abort)         : pending requests %saborted with 0x%02X", found ? "" : "(none) ", code);
    return found;
}

// The context is handed back unchanged with each message, so it must stay usable for as long as
// the receiver is registered.
void CJtx::SetTkmpReceiver(TkmpReceiver receiver, void* context)
{
    m_pTkmpReceiver = receiver;
    m_pTkmpContext = context;
}

void CJtx::ClearTkmpReceiver()
{
    m_pTkmpReceiver = nullptr;
    m_pTkmpContext = nullptr;
}

// The handler sees a packet before ReceivePacket tests Valid or looks at the protocol's contents.
// If it returns true, the packet counts as handled and goes no further.
void CJtx::SetPacketHandler(PacketHandler handler, void* context)
{
    m_pPacketHandler = handler;
    m_pPacketContext = context;
}

void CJtx::ClearPacketHandler()
{
    m_pPacketHandler = nullptr;
    m_pPacketContext = nullptr;
}

// An answer for a waiting request of any protocol (RESPONSE packets). The
// answer must belong to the request (its command, its descriptor) and bring
// exactly the total it announced; a file-transfer answer that no request
// takes is a write error of the transfer on that session.
void CJtx::CompleteResponse(JtxPacket& packet)
{
    // CatchWriteError takes m_TransferLock, so the call is put off until m_PendingLock is
    // released; the two locks are then not nested here.
    bool offerToTransfer = false;
    {
        RecursiveLockGuard g(&m_PendingLock);
        auto it = m_Pending.find(KeyOf(packet.Protocol, packet.SessionId));
        PendingRequest* e = it == m_Pending.end() ? nullptr : it->second.get();
        // Only the first packet of an answer is compared, as later fragments carry plain data
        // without command or descriptor. A packet without data cannot be compared and falls to the
        // status and payload tests below.
        if (e && !e->answerReceived && e->match && !packet.Data.empty()) {
            const AnswerMatch& m = *e->match;
            bool belongs = packet.Data.size() >= m.prefix.size() &&
                           std::equal(m.prefix.begin(), m.prefix.end(), packet.Data.begin());
            if (belongs && m.checkDescriptor) {
                const std::vector<uint8_t>& d = packet.Data;
                belongs = d.size() >= 8 &&
                          (d[4] | d[5] << 8 | d[6] << 16 | static_cast<uint32_t>(d[7]) << 24) == m.descriptor;
            }
            if (!belongs) {
                JTX_TRACE(2,
                          "\nJTX (Receive)       : answer (protocol %s, session %d) is not the one the waiting request "
                          "expects",
                          ProtocolName(packet.Protocol), packet.SessionId);
                // From here the packet is treated as if nobody waited, and the request goes on
                // waiting for its real answer.
                e = nullptr;
            }
        }
        if (!e) {
            if (packet.Protocol == kProtoFtrans) {
                offerToTransfer = true;
            } else {
                ReportMessage(2, "No pending request for \"response\" packet (protocolType=%d, sessionId=%d) available",
                              packet.Protocol, packet.SessionId);
            }
        } else {
            const bool first = !e->answerReceived;
            e->answerReceived = 1;
            e->answerStatus = packet.Status;
            // The total of the first packet is the yardstick for the whole answer.
            if (first)
                e->announced = packet.TotalSize;
            if (packet.Status != 0) {
                ReportMessage(2, "Response packet has error status code 0x%02X", packet.Status);
                e->result = packet.Status;
                e->done = 1;
            } else if (packet.Data.empty()) {
                ReportMessage(1, "Packet has no payload - packet discarded");
                e->result = JTX_ERR_SHM;
                e->done = 1;
            } else if (packet.TotalSize != e->announced || e->gathered + packet.Data.size() > e->announced ||
                       (packet.IsLastFragment && e->gathered + packet.Data.size() != e->announced)) {
                // Reached if the total changes between fragments, if the data exceeds it, or if
                // the last fragment leaves it short. With 100 announced and 60 gathered, a packet
                // of 50 is too much, and a last packet of 30 is too little.
                ReportMessage(2,
                              "Total size of received packet (%d) does not match to received data size (%d) - packet "
                              "is corrupt and will be discarded!",
                              static_cast<int>(e->announced), static_cast<int>(e->gathered + packet.Data.size()));
                e->result = JTX_ERR_PACKET_CORRUPT;
                e->done = 1;
            } else {
                // Set before ReadFileData runs, because that call may replace result and done with
                // a file error.
                e->result = 0;
                e->done = packet.IsLastFragment;
                e->gathered += packet.Data.size();
                // 8 is the read command of a file transfer: its data goes to the local file, with
                // just the header kept in response.
                if (e->protocol == kProtoFtrans && e->fileCommand == 8)
                    ReadFileData(*e, packet.Data);
                else if (e->response)
                    e->response->insert(e->response->end(), packet.Data.begin(), packet.Data.end());
            }
            // Signalled with m_PendingLock held. SendRequest erases the entry under the same lock,
            // so e cannot vanish before Set has returned.
            if (e->done)
                e->event.Set();
        }
    }
    if (offerToTransfer)
        CatchWriteError(packet);
    ClearPacket(packet);
}

// Fragments whose message can no longer complete: idle past the request
// time-out, or answers of a TKMP request that gave up waiting.
void CJtx::PurgeFragments()
{
    // Fetched and reset before the test for an empty map. Left set, the flag would later drop
    // fragments of an answer to a newer request.
    const bool dropAnswers = __atomic_exchange_n(&m_bDropTkmpAnswers, 0, __ATOMIC_ACQ_REL);
    if (m_Fragments.empty())
        return;
    const uint64_t now = MonotonicMs();
    for (auto it = m_Fragments.begin(); it != m_Fragments.end();) {
        // lastMs is renewed by each fragment, so a slow message survives as long as it moves. With
        // a default of 10 seconds, one is dropped after more than 10000 ms without a fragment.
        // header[3] is the packet type and header[2] the transfer id.
        if ((dropAnswers && it->second.header[3] == kPacketTypeResponse) ||
            now - it->second.lastMs > uint64_t(m_Timings.requestDefaultSec) * 1000u) {
            ReportMessage(1, "Unfinished TKMP message (transfer id %d, %d of %d bytes) dropped", it->second.header[2],
                          static_cast<int>(it->second.data.size()), static_cast<int>(it->second.totalSize));
            it = m_Fragments.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes one packet from the controller to its destination. TKMP packets are first reassembled and
// checked, then go to the waiting request or else to the registered receiver. Of the other
// protocols, only responses are processed; events and requests are just reported.
void CJtx::ReceivePacket(JtxPacket& packet)
{
    if (State() == Terminating) {
        JTX_TRACE(3, "\nJTX (Receive)       : packet ignored while terminating");
        return;
    }
    // A TKMP packet from the controller shows that it speaks the protocol, which opens
    // SendData2Queue for TKMP.
    if (packet.Protocol == kProtoTkmp && !m_bTkmpSend)
        m_bTkmpSend = 1;
    if (m_pPacketHandler && m_pPacketHandler(packet, m_pPacketContext)) {
        ClearPacket(packet);
        return;
    }
    if (!packet.Valid)
        return;
    if (packet.Protocol == kProtoTkmp) {
        if (BmcFragmentsTkmp()) {
            // For fragments the session field carries the transfer id, so messages whose fragments
            // arrive interleaved are collected separately.
            const uint16_t key = KeyOf(kProtoTkmp, packet.SessionId);
            auto it = m_Fragments.find(key);
            if (it != m_Fragments.end()) {
                TkmpFragment& f = it->second;
                // Reassembly is bounded by the total that the first fragment announced.
                if (f.data.size() + packet.Data.size() > f.totalSize) {
                    ReportMessage(2,
                                  "TKMP fragments exceed the announced total size (%d) - packet is corrupt and will be "
                                  "discarded!",
                                  static_cast<int>(f.totalSize));
                    // The type comes from the first fragment and decides the routing. The marked
                    // packet is not returned early but runs on to the delivery below, where a
                    // waiting request learns of the failure.
                    packet.PacketType = f.header[3];
                    m_Fragments.erase(it);
                    MarkCorrupt(packet);
                } else {
                    f.lastMs = MonotonicMs();
                    f.data.insert(f.data.end(), packet.Data.begin(), packet.Data.end());
                    // More fragments are to come; the data is stored, so the packet is finished
                    // with.
                    if (!packet.IsLastFragment) {
                        ClearPacket(packet);
                        return;
                    }
                    // The packet takes on the header of the first fragment and, by a swap instead
                    // of a copy, the collected data. The transfer id in header[2] is not restored,
                    // since the whole message counts as unfragmented with session 0.
                    packet.Valid = f.header[0];
                    packet.Protocol = f.header[1];
                    packet.PacketType = f.header[3];
                    packet.Status = f.header[4];
                    packet.Data.swap(f.data);
                    packet.IsLastFragment = true;
                    packet.SessionId = 0;
                    packet.TotalSize = static_cast<uint32_t>(f.totalSize);
                    m_Fragments.erase(it);
                }
            } else if (packet.IsLastFragment) {
                if (packet.SessionId != 0)
                    ReportMessage(1, "Session id (%d) of a received - non-fragmented - packet (protocol %s) is not 0",
                                  packet.SessionId, "TKMP");
            } else if (packet.TotalSize > kMaxTkmpTotal) {
                // The limit is applied before anything is stored, so an announced total cannot
                // make the reassembly grow beyond kMaxTkmpTotal.
                ReportMessage(
                    2, "Total size of received packet (%u) is above %u - packet is corrupt and will be discarded!",
                    packet.TotalSize, static_cast<unsigned>(kMaxTkmpTotal));
                MarkCorrupt(packet);
            } else {
                // First fragment of a new message. Its total bounds the fragments that follow, and
                // its header is used again once the last one is in.
                TkmpFragment f;
                f.key = key;
                f.header[0] = packet.Valid;
                f.header[1] = packet.Protocol;
                f.header[2] = packet.SessionId;
                f.header[3] = packet.PacketType;
                f.header[4] = packet.Status;
                f.data = packet.Data;
                f.totalSize = packet.TotalSize;
                f.lastMs = MonotonicMs();
                m_Fragments[key] = std::move(f);
                ClearPacket(packet);
                return;
            }
        } else if (!packet.IsLastFragment) {
            ReportMessage(
                2,
                "Received a fragmented TKMP packet while BMC does not support TKMP fragmentation - packet discarded");
            // The packet still runs on with this status, so that a waiting request fails at once.
            // If its size also differs from the announced total, the test below replaces the
            // status with JTX_ERR_PACKET_CORRUPT.
            packet.Status = JTX_ERR_NO_FRAGMENTATION;
            packet.IsLastFragment = true;
        }
        // Packets already marked corrupt are skipped, which avoids a second report of the same
        // failure.
        if (packet.Status != JTX_ERR_PACKET_CORRUPT && packet.TotalSize != packet.Data.size()) {
            ReportMessage(2,
                          "Total size of received packet (%d) does not match to received data size (%d) - packet is "
                          "corrupt and will be discarded!",
                          static_cast<int>(packet.TotalSize), static_cast<int>(packet.Data.size()));
            packet.IsLastFragment = true;
            packet.Status = JTX_ERR_PACKET_CORRUPT;
        }
        // The answer of a TKMP request waits under session 0.
        bool waiting = false;
        if (packet.PacketType == kPacketTypeResponse) {
            RecursiveLockGuard g(&m_PendingLock);
            waiting = m_Pending.count(KeyOf(kProtoTkmp, 0)) != 0;
        }
        if (waiting) {
            packet.SessionId = 0;
            CompleteResponse(packet);
            return;
        }
        // Requests and events from the controller arrive here, and also responses that no request
        // is waiting for.
        if (m_pTkmpReceiver)
            TkmpReceive(packet);
        else
            JTX_TRACE(1, "\nJTX (Receive)       : ## WARNING! no TKMP receiver registered - packet ignored");
        ClearPacket(packet);
        return;
    }
    switch (packet.PacketType) {
    case kPacketTypeResponse: CompleteResponse(packet); break;
    case kPacketTypeEvent: ReportMessage(2, "Event packet from BMC other than TKMP currently not supported"); break;
    case kPacketTypeRequest:
        ReportMessage(1, "Request packet from BMC other than TKMP is not supported in this mode");
        break;
    default: ReportMessage(2, "Unknown packet type 0x%02X received from the BMC", packet.PacketType); break;
    }
}

void CJtx::TkmpReceive(JtxPacket& packet)
{
    const std::vector<uint8_t>& d = packet.Data;
    // Four sub-header bytes and the terminating zero are the minimum. A packet emptied by
    // MarkCorrupt also stops here.
    if (d.size() < 5) {
        ReportMessage(2, "TKMP packet of %d bytes is too small (sub-header and terminating zero) - packet dropped",
                      static_cast<int>(d.size()));
        return;
    }
    if (d[0] != 3) {
        ReportMessage(2, "Unsupported TKMP sub-command (%d)", d[0]);
        return;
    }
    if (d[1] != 1) {
        ReportMessage(2, "Unsupported TKMP sub-protocol (%d)", d[1]);
        return;
    }
    // The string below is built from a bare pointer and reads up to the first zero, so without
    // this test it could run past the end of the data.
    if (d.back() != 0) {
        ReportMessage(2, "The received BMC request/response TKMP JSON string is not zero-terminated!");
        return;
    }
    std::string text(reinterpret_cast<const char*>(d.data() + 4));
    if (packet.PacketType == kPacketTypeRequest) {
        if (packet.Status)
            ReportMessage(1, "Packet status (%d) for TKMP request packet is not zero (status ignored)", packet.Status);
        if (d[2])
            ReportMessage(1, "TKMP request packet sub-status (%d) is not zero (status ignored)", d[2]);
    }
    // Narrows the range [b, e) from both ends, so " {} " with b = 0 and e = 4 ends at b = 1 and e
    // = 3. The casts are needed because isspace is undefined for negative char values.
    size_t b = 0, e = text.size();
    while (b < e && isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    text = text.substr(b, e - b);
    // Text made up of blanks alone is empty by now, and the empty test must come first because
    // front and back need at least one character. Just the outer braces are checked; parsing is
    // left to the receiver.
    if (text.empty() || text.front() != '{' || text.back() != '}') {
        ReportMessage(2, "The received BMC request/response data is not a valid TKMP JSON string (must begin and end "
                         "with curly brackets)!");
        return;
    }
    // Called without a null test, since ReceivePacket comes here only when a receiver is
    // registered.
    m_pTkmpReceiver(text, packet.PacketType, m_pTkmpContext);
}
