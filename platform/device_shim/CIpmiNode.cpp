// /dev/ipmi0, answered as the OpenIPMI driver would: requests go to ipmi_sim's
// system-interface serial port (codec VM) named in ZQ_IPMI_SERIAL ("address:port").
// IPMB requests go out as Send Message and their answer is fetched from the
// receive queue; an IPMB device that does not answer gets a C3h answer later,
// as the kernel delivers its time-out. The descriptor is one end of a socket
// pair: a byte on it marks an answer waiting, so select and poll work unchanged.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CDeviceNode.h"

namespace {

// Turns the ioctls of an opened node into framed exchanges over TCP. Open makes a Device with a
// connection, a socket pair and a thread of its own; Send only queues a Request there and returns.
// Run takes the requests one at a time, in order, and Handle ends each with one Answer, real or
// made up, which Deliver queues before it sends a byte to wake the caller's poll. Receive takes
// both away again. The two queues are shared under the Device's lock, while the TCP socket,
// sequence number and input buffer are used by the thread alone.
typedef std::vector<unsigned char> Bytes;

const unsigned char kVmMsgEnd = 0xA0;
const unsigned char kVmCmdEnd = 0xA1;
const unsigned char kVmEscape = 0xAA;
const int kReplyMillis = 3000;
const int kIpmbAnswerMillis = 1000;
const unsigned char kTimeoutCode = 0xC3;

struct Request {
    ipmi_addr addr;
    unsigned addrLen;
    long msgid;
    unsigned char netfn, cmd;
    Bytes data;
};

struct Answer {
    ipmi_addr addr;
    unsigned addrLen;
    long msgid;
    unsigned char netfn, cmd;
    Bytes data; // completion code first
};

struct Device {
    int tcp = -1;
    int wake = -1; // our end of the pair
    std::mutex lock;
    std::condition_variable cv;
    std::deque<Request> requests;
    std::deque<Answer> answers;
    unsigned char seq = 0;
    Bytes in; // bytes read from the serial port, not yet framed
};

// The lock and the map are made at first use and never destroyed, so they hold for a call that
// comes before static construction or during exit.
std::mutex& MapLock()
{
    static std::mutex* s_p = new std::mutex;
    return *s_p;
}

std::map<int, Device*>& Devices()
{
    static auto* s_p = new std::map<int, Device*>;
    return *s_p;
}

Device* Find(int fd)
{
    std::lock_guard<std::mutex> g(MapLock());
    auto it = Devices().find(fd);
    return it == Devices().end() ? nullptr : it->second;
}

bool SendVm(Device& d, unsigned char netfn, unsigned char lun, unsigned char cmd, const Bytes& data,
            unsigned char& seq)
{
    seq = d.seq++;
    Bytes body = {seq, static_cast<unsigned char>(netfn << 2 | (lun & 3)), cmd};
    body.insert(body.end(), data.begin(), data.end());
    unsigned char sum = 0;
    for (unsigned char b : body)
        sum = static_cast<unsigned char>(sum + b);
    // The checksum brings the byte sum of the body to zero modulo 256: 00 18 01 adds up to 19h, so
    // E7h follows.
    body.push_back(static_cast<unsigned char>(-sum));
    Bytes wire;
    for (unsigned char b : body) {
        // The framing bytes must not appear inside a message, so A0h goes out as AAh B0h and AAh
        // as AAh BAh; ReadVmMessage clears bit 10h again.
        if (b == kVmMsgEnd || b == kVmCmdEnd || b == kVmEscape) {
            wire.push_back(kVmEscape);
            wire.push_back(static_cast<unsigned char>(b | 0x10));
        } else {
            wire.push_back(b);
        }
    }
    wire.push_back(kVmMsgEnd);
    return send(d.tcp, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
}

// Next message frame (commands are skipped); false on time-out or a closed port.
bool ReadVmMessage(Device& d, Bytes& message, int millis)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        // Each pass decodes from the start of the buffer, so a frame cut by the end of a read is
        // simply decoded anew once more bytes have come.
        Bytes frame;
        bool escaped = false;
        for (size_t i = 0; i < d.in.size(); ++i) {
            unsigned char c = d.in[i];
            if (c == kVmMsgEnd || c == kVmCmdEnd) {
                d.in.erase(d.in.begin(), d.in.begin() + static_cast<long>(i) + 1);
                // Sequence, NetFn/LUN, command and checksum make four bytes, so anything shorter
                // is dropped along with the commands. Bytes behind the end mark stay buffered for
                // the next call.
                if (c == kVmMsgEnd && frame.size() >= 4) {
                    message = frame;
                    return true;
                }
                frame.clear();
                // The loop's increment wraps this to 0, which is where the next frame starts after
                // the erase.
                i = static_cast<size_t>(-1);
                continue;
            }
            if (c == kVmEscape) {
                escaped = true;
                continue;
            }
            frame.push_back(escaped ? static_cast<unsigned char>(c & ~0x10) : c);
            escaped = false;
        }
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            return false;
        pollfd p = {d.tcp, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            return false;
        unsigned char buf[512];
        ssize_t n = recv(d.tcp, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        d.in.insert(d.in.end(), buf, buf + n);
    }
}

// One request to the BMC: the answer's NetFn/LUN, command and completion code plus data.
bool Exchange(Device& d, unsigned char netfn, unsigned char lun, unsigned char cmd, const Bytes& data, Bytes& answer)
{
    unsigned char seq = 0;
    if (!SendVm(d, netfn, lun, cmd, data, seq))
        return false;
    Bytes m;
    while (ReadVmMessage(d, m, kReplyMillis)) {
        // An answer that came too late for its own request may still be in the stream; its
        // sequence number differs and it is skipped. The wait starts anew after each skip.
        if (m[0] != seq)
            continue;
        answer.assign(m.begin() + 1, m.end() - 1); // netfn/lun, cmd, cc, data
        // The callers read answer[0] to answer[2] without a check of their own and rely on these
        // three bytes.
        return answer.size() >= 3;
    }
    return false;
}

void Deliver(Device& d, Answer a)
{
    {
        std::lock_guard<std::mutex> g(d.lock);
        d.answers.push_back(a);
    }
    // The answer is queued before the byte goes out, so a caller woken by it finds the answer.
    // MSG_NOSIGNAL keeps a closed descriptor from raising SIGPIPE in the host program.
    const char token = 1;
    (void)!send(d.wake, &token, 1, MSG_NOSIGNAL);
}

void Handle(Device& d, const Request& r)
{
    Answer a;
    memset(&a.addr, 0, sizeof(a.addr));
    a.msgid = r.msgid;
    a.cmd = r.cmd;
    // A response NetFn is the request's plus one (06h gives 07h). This and the command stand when
    // no real answer replaces them.
    a.netfn = static_cast<unsigned char>(r.netfn | 1);
    Bytes answer;
    if (r.addr.addr_type == IPMI_SYSTEM_INTERFACE_ADDR_TYPE) {
        const auto& sys = reinterpret_cast<const ipmi_system_interface_addr&>(r.addr);
        ipmi_system_interface_addr& out = reinterpret_cast<ipmi_system_interface_addr&>(a.addr);
        out.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
        out.channel = IPMI_BMC_CHANNEL;
        out.lun = sys.lun;
        a.addrLen = sizeof(out);
        if (Exchange(d, r.netfn, sys.lun, r.cmd, r.data, answer)) {
            a.netfn = answer[0] >> 2;
            out.lun = answer[0] & 3;
            a.cmd = answer[1];
            a.data.assign(answer.begin() + 2, answer.end());
        } else {
            // A failed exchange still yields an answer, with a completion code alone, so a caller
            // waiting for this msgid gets one.
            a.data = {0xFF};
        }
        return Deliver(d, a);
    }

    const auto& ipmb = reinterpret_cast<const ipmi_ipmb_addr&>(r.addr);
    ipmi_ipmb_addr& out = reinterpret_cast<ipmi_ipmb_addr&>(a.addr);
    out.addr_type = IPMI_IPMB_ADDR_TYPE;
    out.channel = ipmb.channel;
    out.slave_addr = ipmb.slave_addr;
    out.lun = ipmb.lun;
    a.addrLen = sizeof(out);
    // The channel byte comes first and is outside both checksums. The sequence field has six bits
    // above the LUN, so msgid 65 becomes 1 and goes out as 04h.
    Bytes send = {static_cast<unsigned char>(ipmb.channel & 0x0F), ipmb.slave_addr,
                  static_cast<unsigned char>(r.netfn << 2 | (ipmb.lun & 3)), 0, 0x20,
                  static_cast<unsigned char>(static_cast<unsigned char>(r.msgid & 0x3F) << 2), r.cmd};
    // The first checksum covers the slave address and NetFn/LUN only: 2Ch and 18h add up to 44h,
    // giving BCh. The second covers everything from the requester address 20h on.
    send[3] = static_cast<unsigned char>(-(send[1] + send[2]));
    send.insert(send.end(), r.data.begin(), r.data.end());
    unsigned char sum = 0;
    for (size_t i = 4; i < send.size(); ++i)
        sum = static_cast<unsigned char>(sum + send[i]);
    send.push_back(static_cast<unsigned char>(-sum));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIpmbAnswerMillis);
    // A device that does not take the message (a NAK) never answers: the time-out comes later.
    const bool bTaken = Exchange(d, 0x06, 0, 0x34, send, answer) && answer[2] == 0;
    // The deadline was set before the message went out, so the time already spent counts. Later
    // requests of this device wait behind the sleep.
    if (!bTaken)
        std::this_thread::sleep_until(deadline);
    while (bTaken && std::chrono::steady_clock::now() < deadline) {
        // The message is fetched only when bit 0 of the first data byte is set; otherwise the loop
        // asks again after 50 ms until the deadline.
        if (Exchange(d, 0x06, 0, 0x31, {}, answer) && answer[2] == 0 && answer.size() >= 4 && (answer[3] & 1)) {
            // Get Message: channel, NetFn/LUN, checksum, rsSA, rqSeq/LUN, command, cc, data, checksum.
            if (Exchange(d, 0x06, 0, 0x33, {}, answer) && answer[2] == 0 && answer.size() >= 3 + 8) {
                const unsigned char* m = answer.data() + 3;
                const size_t n = answer.size() - 3;
                a.netfn = m[1] >> 2;
                out.lun = m[4] & 3;
                a.cmd = m[5];
                // The data starts at the completion code and leaves out the closing checksum: of a
                // 10-byte message, bytes 6 to 8 are kept. The minimum of 8 leaves the completion
                // code alone.
                a.data.assign(m + 6, m + n - 1);
                return Deliver(d, a);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    a.data = {kTimeoutCode};
    Deliver(d, a);
}

void Run(Device* d)
{
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> g(d->lock);
            // Nothing signals the thread when the caller closes its descriptor, so it wakes every
            // 50 ms without work to look for a hang-up. With no events requested, poll still
            // reports POLLHUP and POLLERR.
            if (!d->cv.wait_for(g, std::chrono::milliseconds(50), [d] { return !d->requests.empty(); })) {
                g.unlock();
                pollfd p = {d->wake, 0, 0};
                if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
                    break;
                continue;
            }
            r = d->requests.front();
            d->requests.pop_front();
        }
        // This runs without the lock, so Send and Receive do not wait while an exchange is on the
        // wire.
        Handle(*d, r);
    }
    close(d->tcp);
    close(d->wake);
}

int Connect(const char* pszTarget)
{
    std::string s(pszTarget);
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(s.c_str() + colon + 1)));
    if (inet_pton(AF_INET, s.substr(0, colon).c_str(), &a.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

class CIpmiNode : public CDeviceNode {
public:
    const char* Path() const override { return "/dev/ipmi0"; }

    int Open(int) override
    {
        const char* pszTarget = getenv("ZQ_IPMI_SERIAL");
        if (pszTarget == nullptr || *pszTarget == '\0')
            return PASS_THROUGH;
        const int tcp = Connect(pszTarget);
        if (tcp < 0)
            return PASS_THROUGH;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            close(tcp);
            return -1;
        }
        Device* d = new Device;
        d->tcp = tcp;
        d->wake = sv[1];
        {
            std::lock_guard<std::mutex> g(MapLock());
            // The caller's end is the key by which Ioctl finds the device. Plain assignment lets a
            // descriptor number that the system hands out again lead to the new device.
            Devices()[sv[0]] = d;
        }
        std::thread(Run, d).detach();
        return sv[0];
    }

    int Ioctl(int fd, unsigned long ulRequest, void* pArg) override
    {
        Device* d = Find(fd);
        if (d == nullptr) {
            errno = EBADF;
            return -1;
        }
        switch (ulRequest) {
        case IPMICTL_SET_GETS_EVENTS_CMD:
            // Accepted without effect, since Receive hands out responses only.
            return 0;
        case IPMICTL_SEND_COMMAND:
            return Send(*d, static_cast<const ipmi_req*>(pArg));
        case IPMICTL_RECEIVE_MSG_TRUNC:
        case IPMICTL_RECEIVE_MSG:
            return Receive(*d, fd, static_cast<ipmi_recv*>(pArg));
        default:
            errno = ENOTTY;
            return -1;
        }
    }

private:
    static int Send(Device& d, const ipmi_req* req)
    {
        // The address must hold at least its type and must fit the copy below.
        if (req == nullptr || req->addr == nullptr || req->addr_len < sizeof(int) ||
            req->addr_len > sizeof(ipmi_addr) || req->msg.data_len > IPMI_MAX_MSG_LENGTH) {
            errno = EINVAL;
            return -1;
        }
        Request r;
        // Fields beyond a shorter address read as zero.
        memset(&r.addr, 0, sizeof(r.addr));
        memcpy(&r.addr, req->addr, req->addr_len);
        // Handle treats whatever is not a system-interface address as IPMB, so other types have to
        // stop here.
        if (r.addr.addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE && r.addr.addr_type != IPMI_IPMB_ADDR_TYPE) {
            errno = EINVAL;
            return -1;
        }
        r.addrLen = req->addr_len;
        r.msgid = req->msgid;
        r.netfn = req->msg.netfn;
        r.cmd = req->msg.cmd;
        if (req->msg.data_len > 0)
            r.data.assign(req->msg.data, req->msg.data + req->msg.data_len);
        {
            std::lock_guard<std::mutex> g(d.lock);
            d.requests.push_back(r);
        }
        d.cv.notify_one();
        // Success means queued; a failure on the wire shows up later as a completion code.
        return 0;
    }

    // A cut answer reports EMSGSIZE, as the driver's receive does.
    static int Receive(Device& d, int fd, ipmi_recv* recv)
    {
        if (recv == nullptr) {
            errno = EFAULT;
            return -1;
        }
        Answer a;
        {
            std::lock_guard<std::mutex> g(d.lock);
            if (d.answers.empty()) {
                errno = EAGAIN;
                return -1;
            }
            a = d.answers.front();
            // Checked before the pop, so the answer and its byte stay and the caller can try again
            // with a larger address buffer.
            if (recv->addr_len < a.addrLen) {
                errno = EINVAL;
                return -1;
            }
            d.answers.pop_front();
        }
        char token;
        (void)!::recv(fd, &token, 1, MSG_DONTWAIT);
        recv->recv_type = IPMI_RESPONSE_RECV_TYPE;
        memcpy(recv->addr, &a.addr, a.addrLen);
        recv->addr_len = a.addrLen;
        recv->msgid = a.msgid;
        recv->msg.netfn = a.netfn;
        recv->msg.cmd = a.cmd;
        const size_t room = recv->msg.data_len;
        // The caller's data_len gives the room: with 16, an answer of 20 bytes is copied up to 16
        // and reported as cut.
        const size_t n = a.data.size() < room ? a.data.size() : room;
        memcpy(recv->msg.data, a.data.data(), n);
        recv->msg.data_len = static_cast<unsigned short>(n);
        if (n < a.data.size()) {
            errno = EMSGSIZE;
            return -1;
        }
        return 0;
    }
};

} // namespace

CDeviceNode& IpmiNode()
{
    static CIpmiNode* s_node = new CIpmiNode;
    return *s_node;
}
