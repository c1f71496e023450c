// Controller file transfer (FTRANS): write a local file to the controller in
// chunks, read a controller file into a local file.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CDebug.h"
#include "CJtx.h"
#include "JtxClock.h"
#include "JtxErrors.h"

using namespace jtxshm;

namespace {

// Byte 0 of an FTRANS packet carries the command, and byte 1 of an open carries the mode. Answers
// to open, close and size are matched on the request's own code, whereas FileRead expects
// kReadAnswer in its answer. kCmdRead also travels to SendRequest as fileCommand. CompleteResponse
// compares that with a literal 8 to steer data into ReadFileData, so the two values must change
// together.
enum : uint8_t {
    kCmdOpen = 2,
    kCmdClose = 4,
    kCmdSize = 6,
    kCmdRead = 8,
    kCmdWrite = 10,
    kReadAnswer = 9,
    kModeRead = 0,
    kModeCreate = 2,
};

const char* FileTypeName(uint8_t type)
{
    switch (type) {
    case 0: return "Flash-Firmware";
    case 1: return "Flash-BIOS";
    case 2: return "Siftwell";
    case 3: return "VM-Support";
    default: return "???";
    }
}

// Appends the low byte first: 0x01020304 goes out as 04 03 02 01.
void PutLe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// p[3] is widened before its shift because a byte of 0x80 or more, promoted to int, would reach
// the sign bit when shifted by 24. The caller must have checked that four bytes are there.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Builds the 8-byte head of commands on an open file: the command, three zero bytes, then the
// descriptor at offset 4. Answers carry the descriptor at the same offset, where CompleteResponse
// and FileRead look for it.
std::vector<uint8_t> CommandWithDescriptor(uint8_t command, uint32_t descriptor)
{
    std::vector<uint8_t> p = {command, 0, 0, 0};
    PutLe32(p, descriptor);
    return p;
}

}  // namespace

bool CLocalFile::OpenRead(const char* path)
{
    // Reopening an object that still holds a file would otherwise leak its descriptor and lock.
    Close();
    m_iFd = open(path, O_RDONLY | O_CLOEXEC);
    m_iLastError = m_iFd < 0 ? errno : 0;
    // Without LOCK_NB this waits until another holder of the lock lets go, so the call can block.
    if (m_iFd >= 0)
        flock(m_iFd, LOCK_EX);
    return m_iFd >= 0;
}

bool CLocalFile::Create(const char* path)
{
    Close();
    m_iFd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_iLastError = m_iFd < 0 ? errno : 0;
    if (m_iFd >= 0)
        flock(m_iFd, LOCK_EX);
    return m_iFd >= 0;
}

void CLocalFile::Close()
{
    // -1 marks "no file", which makes a repeated Close harmless. OpenRead and Create rely on that
    // when they call it first.
    if (m_iFd < 0)
        return;
    // Flushing and unlocking both need the open descriptor, so close comes last.
    fsync(m_iFd);
    flock(m_iFd, LOCK_UN);
    close(m_iFd);
    m_iFd = -1;
}

// Returns either the transport error of SendRequest or the controller's own status from byte 1 of
// the answer, 0 being success. The descriptor is filled from any 8-byte answer, even one with an
// error status, so use it only after a result of 0.
uint32_t CJtx::FileOpen(uint8_t session, const char* name, uint8_t mode, uint8_t fileType, uint32_t& descriptor)
{
    std::vector<uint8_t> p = {kCmdOpen, mode, fileType, 0};
    // The + 1 sends the terminating zero along with the name.
    p.insert(p.end(), name, name + strlen(name) + 1);
    std::vector<uint8_t> answer;
    AnswerMatch match;
    // There is no descriptor to compare yet, so the command byte alone identifies the answer. The
    // match object may live on this stack because SendRequest removes its pending entry before it
    // returns.
    match.prefix = {kCmdOpen};
    uint32_t r = SendRequest(p, answer, kProtoFtrans, session, 0, &match);
    if (r != 0) {
        ReportMessage(2, "fopen request failed, errorCode = 0x%02X", r);
        return r;
    }
    if (answer.size() != 8) {
        ReportMessage(2, "Wrong JTX fopen response data size (%d) - not a valid fopen response packet (%d)",
                      static_cast<int>(answer.size()), 8);
        return JTX_ERR_UNKNOWN;
    }
    descriptor = Le32(&answer[4]);
    return answer[1];
}

uint32_t CJtx::FileClose(uint32_t descriptor, uint8_t session)
{
    std::vector<uint8_t> answer;
    AnswerMatch match;
    match.prefix = {kCmdClose};
    // Late answers to chunks of the same session can arrive while the close waits. Command and
    // descriptor together keep them from completing it; CompleteResponse hands them to
    // CatchWriteError instead.
    match.checkDescriptor = true;
    match.descriptor = descriptor;
    uint32_t r = SendRequest(CommandWithDescriptor(kCmdClose, descriptor), answer, kProtoFtrans, session, 0, &match);
    if (r != 0) {
        ReportMessage(2, "fclose request failed, errorCode = 0x%02X", r);
        return r;
    }
    if (answer.size() != 8) {
        ReportMessage(2, "Wrong JTX fopen response data size (%d) - not a valid fclose response packet (%d)",
                      static_cast<int>(answer.size()), 8);
        return JTX_ERR_UNKNOWN;
    }
    return answer[1];
}

// The answer is 16 bytes long: status in byte 1 and the size as a 64-bit little-endian number in
// bytes 8 to 15. As with FileOpen, the output counts only when the result is 0.
uint32_t CJtx::FileSize(uint32_t descriptor, uint8_t session, uint64_t& size)
{
    std::vector<uint8_t> answer;
    AnswerMatch match;
    match.prefix = {kCmdSize};
    match.checkDescriptor = true;
    match.descriptor = descriptor;
    uint32_t r = SendRequest(CommandWithDescriptor(kCmdSize, descriptor), answer, kProtoFtrans, session, 0, &match);
    if (r != 0)
        return r;
    if (answer.size() != 16)
        return JTX_ERR_UNKNOWN;
    size = 0;
    // Runs from the highest byte down. With 00 10 in bytes 8 and 9 and zeros after them, i = 1
    // yields 0x10 and i = 0 shifts it to 0x1000, which is 4096.
    for (int i = 7; i >= 0; --i)
        size = size << 8 | answer[8 + i];
    return answer[1];
}

// Reads the whole controller file with one request. The first 8 bytes of the answer end up in
// header, and the dispatcher writes the rest straight to localFile through ReadFileData, so the
// contents are never gathered in memory. localFile must stay open until this returns.
uint32_t CJtx::FileRead(uint32_t descriptor, uint8_t session, std::vector<uint8_t>& header, CLocalFile& localFile,
                        uint32_t timeout)
{
    std::vector<uint8_t> request = CommandWithDescriptor(kCmdRead, descriptor);
    request.resize(16, 0);
    uint32_t r =
        SendRequest(request.data(), request.size(), header, &localFile, kCmdRead, kProtoFtrans, session, timeout);
    if (r != 0) {
        ReportMessage(2, "fread request failed, errorCode = 0x%02X", r);
        return r;
    }
    if (header.size() != 8)
        return JTX_ERR_UNKNOWN;
    // No AnswerMatch is passed for a read, so the answer is checked against the command and
    // descriptor here, after its data has gone to the local file.
    if (header[0] != kReadAnswer || Le32(&header[4]) != descriptor)
        return JTX_ERR_BAD_FD;
    return header[1];
}

// Runs on the dispatcher under the pending-request lock.
void CJtx::ReadFileData(PendingRequest& e, const std::vector<uint8_t>& data)
{
    // The 8 header bytes may be spread over several packets. If the first packet brings 3 bytes
    // and the next 100, the second gives 5 to the header and 95 to the file.
    size_t used = 0;
    while (e.response && e.response->size() < 8 && used < data.size())
        e.response->push_back(data[used++]);
    if (used == data.size())
        return;
    // CompleteResponse has already stored result 0 for this packet; the error replaces it, and
    // done makes CompleteResponse wake the waiting request.
    if (!e.localFile || !e.localFile->IsOpen()) {
        e.result = JTX_ERR_INTERNAL;
        e.done = 1;
        return;
    }
    const size_t n = data.size() - used;
    errno = 0;
    ssize_t w = write(e.localFile->Fd(), data.data() + used, n);
    if (w != static_cast<ssize_t>(n)) {
        // A short write without errno (say a full file system) still fails the read.
        e.result = w < 0 && errno ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(JTX_ERR_WRITE_FILE);
        e.done = 1;
        JTX_TRACE(1, "\nJTX (ReadFileData)  : ## ERROR! writing the local file failed (0x%02X)", e.result);
        return;
    }
    e.bytesWritten += n;
}

// Sends one chunk directly through SendData, past the send queue, and does not wait for an answer;
// errors the controller reports later arrive in CatchWriteError. Total and chunk size are equal,
// so each call is a complete message. The length is computed rather than taken from p, so
// kFileCommandHeader has to agree with the 8 bytes CommandWithDescriptor builds.
uint32_t CJtx::FileWrite(uint32_t descriptor, uint8_t session, const uint8_t* data, uint32_t size)
{
    std::vector<uint8_t> p = CommandWithDescriptor(kCmdWrite, descriptor);
    p.insert(p.end(), data, data + size);
    uint64_t sent = 0;
    uint32_t r = SendData(p.data(), size + kFileCommandHeader, size + kFileCommandHeader, sent, kProtoFtrans, session,
                          kPacketTypeRequest);
    // A full queue is left unreported because SendFileData tries the same chunk again.
    if (r != 0 && r != JTX_ERR_QUEUE_FULL)
        ReportMessage(2, "fwrite request failed, errorCode = 0x%02X", r);
    return r;
}

// Runs on the caller's thread: it opens both files, registers a job, and sleeps while the
// dispatcher sends the chunks in SendFileData. Afterwards it closes the controller's file and
// settles the result from the job, the error answers and the close.
int CJtx::WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout)
{
    if (!IsConnected())
        return JTX_ERR_NOT_CONNECTED;
    ReportMessage(0, "File transfer of file \"%s\" (type %s) to the BMC (as \"%s\") start", localPath ? localPath : "",
                  FileTypeName(fileType), bmcName ? bmcName : "");
    if (!localPath || !*localPath)
        return JTX_ERR_INVALID_ARG;
    const uint64_t startMs = MonotonicMs();
    std::string name = bmcName ? bmcName : "";
    if (name.empty()) {
        std::string path = localPath;
        size_t slash = path.rfind('/');
        // "/tmp/fw.bin" becomes "fw.bin". A path whose only slash is the leading one, such as
        // "/fw.bin", is kept whole, as is a name without a slash.
        name = slash != std::string::npos && slash >= 1 ? path.substr(slash + 1) : path;
    }
    timeout = RequestTimeout(timeout);
    const uint8_t session = AcquireSession(kProtoFtrans);
    struct stat st;
    const uint64_t fileSize = stat(localPath, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint32_t result = 0;
    CLocalFile local;
    uint32_t descriptor = 0;
    bool bmcOpen = false;
    if (!local.OpenRead(localPath)) {
        ReportMessage(2, "File transfer to BMC failed - cannot open local file \"%s\" for reading (0x%08X)", localPath,
                      local.LastError());
        result = JTX_ERR_FILE_NOT_FOUND;
    } else if ((result = FileOpen(session, name.c_str(), kModeCreate, fileType, descriptor)) != 0) {
        ReportMessage(2, "File transfer to BMC failed - cannot create file in the BMC, errorCode=0x%02X", result);
    } else {
        // Kept apart from result, since the controller's file must be closed even when the
        // transfer fails.
        bmcOpen = true;
        // The job catches the controller's error answers to chunks until the
        // close is answered: the controller handles the close after the last
        // chunk, so no verdict on a chunk can come later.
        std::shared_ptr<CEvent> event;
        {
            RecursiveLockGuard g(&m_TransferLock);
            if (m_FileJobs.count(session)) {
                ReportMessage(2,
                              "File transfer to BMC failed - pending transfer with sessionId=%d already exists; only "
                              "one transfer possible per session at a time!",
                              session);
                result = JTX_ERR_ALREADY_CONNECTED;
            } else {
                FileTransferJob job;
                job.session = session;
                job.fileSize = fileSize;
                job.localFd = local.Fd();
                job.bmcDescriptor = descriptor;
                // The id lets SendFileData notice that the job it copied has since been replaced
                // by another one on the same session.
                job.jobId = ++m_u32JobCounter;
                // This shared reference keeps the event alive for the wait below, whatever happens
                // to the map entry.
                event = job.event;
                m_FileJobs[session] = job;
                m_TransferFifo.push_back(session);
            }
        }
        if (event) {
            WakeDispatcher();
            // The wait runs without m_TransferLock, which the dispatcher needs to update the job.
            // The event stays empty if the job was refused, hence the test around it.
            if (event->Wait(timeout * 1000u) != kEventSignalled) {
                ReportMessage(2, "File transfer to BMC failed - pending file transfer sessionId=%d timed out (%d sec.)",
                              session, timeout);
                result = JTX_ERR_TIMEOUT;
            }
            RecursiveLockGuard g(&m_TransferLock);
            auto it = m_FileJobs.find(session);
            if (result == 0)
                result = it != m_FileJobs.end() ? it->second.status : static_cast<uint32_t>(JTX_ERR_INTERNAL);
            // The job remains in the map until the close is answered, so that CatchWriteError can
            // still find it; finished keeps SendFileData from sending more. A status the
            // dispatcher has already set is preserved.
            if (it != m_FileJobs.end() && result != 0) {
                it->second.finished = 1;  // no further chunk
                if (it->second.status == 255)
                    it->second.status = result;
            }
            // SendFileData serves just the front of this list, so a finished session left there
            // would hold up the transfers behind it.
            for (auto f = m_TransferFifo.begin(); f != m_TransferFifo.end();)
                f = *f == session ? m_TransferFifo.erase(f) : f + 1;
        }
    }
    if (bmcOpen) {
        uint32_t c = FileClose(descriptor, session);
        if (c != 0)
            ReportMessage(2, "File transfer to BMC failed - cannot close transferred file in the BMC, errorCode=0x%02X",
                          c);
        uint32_t writeError = 0;
        {
            RecursiveLockGuard g(&m_TransferLock);
            auto it = m_FileJobs.find(session);
            if (it != m_FileJobs.end())
                writeError = it->second.writeError;
            m_FileJobs.erase(session);
        }
        // The controller's verdict on every chunk and on the close decides.
        if (writeError != 0)
            result = writeError;
        else if (result == 0)
            result = c;
    }
    // Error answers of an unfinished transfer may still be on their way.
    if (result != 0)
        QuietSession(session);
    // The job carries a bare descriptor number that the dispatcher reads through, so the local
    // file stays open until the job has left the map.
    local.Close();
    // Comes after QuietSession so that the id of a failed transfer is not free before its rest
    // time is set.
    ReleaseSession(session, kProtoFtrans);
    ReportMessage(0, "File transfer of file \"%s\" to the BMC (as \"%s\") finished in %d seconds", localPath,
                  name.c_str(), static_cast<int>((MonotonicMs() - startMs) / 1000));
    return static_cast<int>(result);
}

// One dispatcher step, sending at most one chunk of the front job. It works on a copy so that
// reading the file and writing to the ring happen without m_TransferLock, then merges the copy
// back. The result is 1 whenever an unfinished job was handled, even if the ring was full or the
// job failed.
uint8_t CJtx::SendFileData()
{
    if (State() == Terminating)
        return 0;
    FileTransferJob job;
    {
        RecursiveLockGuard g(&m_TransferLock);
        if (m_TransferFifo.empty())
            return 0;
        auto it = m_FileJobs.find(m_TransferFifo.front());
        if (m_TransferFifo.front() == 0 || it == m_FileJobs.end())
            return 0;
        job = it->second;
    }
    if (job.finished)
        return 0;
    uint8_t result = 1;
    if (!job.finished) {
        // SendData reads the queue status once per chunk; here only the ring's room counts.
        if (!HasRoomForPacket(kFileChunk + kFileCommandHeader)) {
            uint32_t elapsed = 0;
            if (QueueFullTooLong(elapsed)) {
                ReportMessage(
                    2, "Send data queue full for more than %d msec (%u msec) (in file transfer after %d retries)",
                    m_Timings.queueFullLimitMs, elapsed, m_u32SendRetries);
                job.status = JTX_ERR_QUEUE_FULL;
                job.finished = 1;
            }
        } else {
            // pread takes its offset from bytesSent and leaves the file position alone, so a
            // refused chunk is simply read again from the same place on the next call.
            uint8_t buffer[kFileChunk];
            ssize_t n =
                job.localFd < 0 ? -1 : pread(job.localFd, buffer, sizeof buffer, static_cast<off_t>(job.bytesSent));
            // 0 means the file ended before the size taken at the start was reached. An empty file
            // also ends here, with JTX_ERR_READ_TRANSFER_FILE.
            if (n <= 0) {
                job.status = JTX_ERR_READ_TRANSFER_FILE;
                job.finished = 1;
            } else {
                uint32_t r = FileWrite(job.bmcDescriptor, job.session, buffer, static_cast<uint32_t>(n));
                if (r == JTX_ERR_QUEUE_FULL) {
                    // No room after all: the chunk is read again next cycle, under the queue-full rule.
                    uint32_t elapsed = 0;
                    if (QueueFullTooLong(elapsed)) {
                        ReportMessage(
                            2,
                            "Send data queue full for more than %d msec (%u msec) (in file transfer after %d retries)",
                            m_Timings.queueFullLimitMs, elapsed, m_u32SendRetries);
                        job.status = JTX_ERR_QUEUE_FULL;
                        job.finished = 1;
                    }
                } else if (r != 0) {
                    job.status = r;
                    job.finished = 1;
                } else {
                    // A delivered chunk ends the run of refusals, so the next full queue gets the
                    // whole time limit again. SendPacket shares these two counters.
                    m_u32SendRetries = 0;
                    m_u64FirstQueueFullMs = 0;
                    job.bytesSent += static_cast<uint64_t>(n);
                    ++job.packetsSent;
                    // Not an equality test, because a file that has grown since its size was taken
                    // can overshoot: with a size of 1000, a read of 1024 bytes still finishes the
                    // job.
                    if (job.bytesSent >= job.fileSize) {
                        job.status = 0;
                        job.finished = 1;
                    }
                }
            }
        }
    }
    {
        RecursiveLockGuard g(&m_TransferLock);
        auto it = m_FileJobs.find(job.session);
        if (it == m_FileJobs.end() || it->second.jobId != job.jobId) {
            JTX_TRACE(2, "\nJTX (SendFileData)  : job of session %d was replaced or removed", job.session);
        } else {
            FileTransferJob& live = it->second;
            // While the copy was in use, a time-out, a cancel or an error answer may have finished
            // the live job. Its status then stands and the copy is dropped.
            if (!live.finished) {
                live.finished = job.finished;
                live.status = job.status;
                live.packetsSent = job.packetsSent;
                live.bytesSent = job.bytesSent;
            }
            if (live.finished)
                live.event->Set();
        }
    }
    m_u32Inactivity = 0;
    return result;
}

// An FTRANS answer that no waiting request takes: the controller's error
// answer to a chunk of the transfer on that session (dispatcher thread).
void CJtx::CatchWriteError(const JtxPacket& packet)
{
    // The packet's own status takes precedence, then byte 1 of the answer. An answer too short to
    // have that byte counts as JTX_ERR_UNKNOWN.
    uint32_t status = packet.Status;
    if (status == 0)
        status = packet.Data.size() >= 2 ? packet.Data[1] : static_cast<uint32_t>(JTX_ERR_UNKNOWN);
    RecursiveLockGuard g(&m_TransferLock);
    auto it = m_FileJobs.find(packet.SessionId);
    if (it == m_FileJobs.end()) {
        ReportMessage(2, "No pending request for \"response\" packet (protocolType=%d, sessionId=%d) available",
                      packet.Protocol, packet.SessionId);
        return;
    }
    FileTransferJob& job = it->second;
    // Successful answers to chunks need no action, and the first error is kept because later ones
    // may just follow from it.
    if (status == 0 || job.writeError != 0)
        return;
    ReportMessage(2, "File transfer to BMC failed - the BMC answered a write with error 0x%02X", status);
    // Stored separately from status because the job may already be finished with status 0 when the
    // last chunk's error arrives. WriteFile reads this field after the close.
    job.writeError = status;
    if (!job.finished) {
        job.finished = 1;
        job.status = status;
    }
    job.event->Set();
}

// Opens the controller's file, creates the local one and lets FileRead stream into it. The local
// file is created only after the open succeeds, so a missing source does not truncate an existing
// local file.
int CJtx::ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout)
{
    if (!IsConnected())
        return JTX_ERR_NOT_CONNECTED;
    if (!bmcName || !localPath || !*localPath)
        return JTX_ERR_INVALID_ARG;
    const uint8_t session = AcquireSession(kProtoFtrans);
    const uint64_t startMs = MonotonicMs();
    uint32_t descriptor = 0;
    uint32_t result = FileOpen(session, bmcName, kModeRead, fileType, descriptor);
    if (result == 0) {
        CLocalFile local;
        if (!local.Create(localPath)) {
            ReportMessage(2, "Failed to create local file \"%s\" (0x%08X)", localPath, local.LastError());
            result = JTX_ERR_FILE_NOT_FOUND;
        } else {
            std::vector<uint8_t> header;
            result = FileRead(descriptor, session, header, local, timeout);
            local.Close();
        }
        // Reached even when the local file could not be created, since the controller's file is
        // open by then. Unlike in WriteFile, a failed close is reported but leaves the result
        // unchanged.
        uint32_t c = FileClose(descriptor, session);
        if (c != 0)
            ReportMessage(2, "Failed to close transferred file in the BMC, Status=0x%02X", c);
    }
    if (result != 0)
        QuietSession(session);
    ReleaseSession(session, kProtoFtrans);
    JTX_TRACE(2, "\nJTX (ReadFile)      : transfer took %u ms, result 0x%02X",
              static_cast<unsigned>(MonotonicMs() - startMs), result);
    return static_cast<int>(result);
}
