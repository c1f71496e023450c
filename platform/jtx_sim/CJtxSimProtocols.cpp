/*
 * Answers IPMI, FTRANS and TKMP messages for the simulated controller, and lets text controls bend
 * those answers. The constructor hooks one handler per protocol and the control parser into the
 * controller. Each handler builds its bytes, wraps them through Answer so that protocol and
 * session match the request, and appends them to the output list. Controls only set members that
 * the handlers read on a later message; some of these switches clear themselves after one use,
 * others last until changed. IPMI and FTRANS share one list of held answers, which "release"
 * queues to the host.
 */
#include "CJtxSimProtocols.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace jtxsim {

namespace {

// Gives 0 when fewer than four bytes are left at the offset. Ftrans relies on this: a request too
// short to hold a descriptor reads as descriptor 0, while numbering starts at 0x10. The top byte
// is widened before its shift so that it cannot run into the sign bit of an int.
uint32_t Le32(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? (b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24) : 0;
}

void PutLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Takes whole pairs only, so an odd last digit is dropped: "2C1" gives the single byte 0x2C. A
// pair that is not hexadecimal becomes 0 instead of an error.
Bytes FromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return b;
}

std::string ToHex(const Bytes& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// NetFn 0x06 with command 0x01 gives the key 0x0601.
uint16_t IpmiKey(uint8_t netFn, uint8_t command)
{
    return static_cast<uint16_t>(netFn << 8 | command);
}

}  // namespace

// The callbacks capture this object, so it must outlive any message or control the controller may
// still pass to them.
CJtxSimProtocols::CJtxSimProtocols(CJtxSimController& c) : m_Controller(c)
{
    // Get Device ID: id, revision, firmware 9.80, IPMI 2.0, support, manufacturer, product, aux 9 80 0 'A'.
    m_IpmiTable[IpmiKey(0x06, 0x01)] = {0x20, 0x81, 0x09, 0x80, 0x02, 0xBF, 0x2C, 0x1A, 0x00, 0x34, 0x12, 9, 80, 0, 'A'};
    m_IpmiTable[IpmiKey(0x00, 0x01)] = {0x01, 0x00, 0x40};  // Chassis Status: power on
    c.SetHandler(kSimProtoIpmi, [this](const SimMessage& in, std::vector<SimMessage>& out) { Ipmi(in, out); });
    c.SetHandler(kSimProtoFtrans, [this](const SimMessage& in, std::vector<SimMessage>& out) { Ftrans(in, out); });
    c.SetHandler(kSimProtoTkmp, [this](const SimMessage& in, std::vector<SimMessage>& out) { Tkmp(in, out); });
    c.AddControl([this](const std::string& cmd, std::istream& args, std::string& reply) {
        return Control(cmd, args, reply);
    });
}

SimMessage CJtxSimProtocols::Answer(const SimMessage& in, const Bytes& data) const
{
    SimMessage m;
    m.protocol = in.protocol;
    m.session = in.session;
    m.type = 2;
    m.data = data;
    return m;
}

// The sources of an answer are tried in a fixed order: the connected peer, the extension, the SEL
// time, the table, the built-in resets, and last "invalid command". An "ipmi-answer" entry for a
// reset command therefore also stops the built-in restart.
void CJtxSimProtocols::Ipmi(const SimMessage& in, std::vector<SimMessage>& out)
{
    m_LastIpmiRequest = in.data;
    if (in.data.size() < 2 || m_bIpmiSilent)
        return;
    // The first byte holds NetFn in its upper six bits and the LUN in the lower two; the answer
    // uses the next odd NetFn. Request byte 0x18 is NetFn 6, LUN 0, and is answered with 0x1C.
    const uint8_t netFn = in.data[0] >> 2, lun = in.data[0] & 3, command = in.data[1];
    Bytes answer = {static_cast<uint8_t>((netFn | 1) << 2 | lun), command};
    auto it = m_IpmiTable.find(IpmiKey(netFn, command));
    if (m_IpmiPeer.IsOpen()) {
        // The BMC's own answer; a peer that does not answer is an unspecified error.
        Bytes peer;
        if (m_IpmiPeer.Exchange(in.data, peer))
            answer = peer;
        else
            answer.push_back(0xFF);
        // A reset that the peer accepted must restart the simulated controller as well, since the
        // peer only resets itself.
        if (netFn == 0x06 && (command == 0x02 || command == 0x03) && answer[2] == 0)
            m_Controller.Restart(300);
    } else if (int taken = m_IpmiExtension ? m_IpmiExtension(in.data, answer) : 0) {
        // Result 1 falls through to the scripted changes below. Results 2 and 3 return before
        // them, so an armed completion code or length stays armed for a later answer.
        if (taken == 2)
            return;
        if (taken == 3) {
            m_Held.push_back(Answer(in, answer));
            return;
        }
    } else if (netFn == 0x0A && command == 0x48) {
        answer.push_back(0);
        PutLe32(answer, m_u32SelTime);
    } else if (it != m_IpmiTable.end()) {
        answer.push_back(0);
        answer.insert(answer.end(), it->second.begin(), it->second.end());
    } else if (netFn == 0x06 && (command == 0x02 || command == 0x03)) {
        answer.push_back(0);  // cold or warm reset: answered, then the controller restarts
        m_Controller.Restart(300);
    } else {
        answer.push_back(0xC1);  // invalid command
    }
    // Used once: the data is cut away and only NetFn/LUN, command and the given code remain.
    if (m_iIpmiCompletion >= 0) {
        answer[2] = static_cast<uint8_t>(m_iIpmiCompletion);
        answer.resize(3);
        m_iIpmiCompletion = -1;
    }
    // Runs after the completion code, so both can shape the same answer. A length of 2 removes
    // even the completion code, and a length beyond the answer pads it with zeros.
    if (m_iIpmiLength >= 0) {
        answer.resize(static_cast<size_t>(m_iIpmiLength));
        m_iIpmiLength = -1;
    }
    SimMessage m = Answer(in, answer);
    m.status = static_cast<uint8_t>(m_iIpmiStatus);
    if (m_u32IpmiDelayMs)
        m_Controller.QueueToHostLater(m, m_u32IpmiDelayMs);
    else
        out.push_back(m);
}

void CJtxSimProtocols::Tkmp(const SimMessage& in, std::vector<SimMessage>& out)
{
    // The final NUL is checked first because the text from offset 4 is then copied as a C string
    // and must end inside the message.
    if (in.data.size() >= 5 && in.data[0] == 3 && in.data[1] == 1 && in.data.back() == 0)
        m_LastTkmp.assign(reinterpret_cast<const char*>(in.data.data() + 4));
    else
        m_LastTkmp = "<bad:" + ToHex(in.data) + ">";
    if (m_bTkmpRaw) {
        out.push_back(Answer(in, m_TkmpRaw));
        return;
    }
    // The zero fill supplies the two unused header bytes and the closing NUL. The default answer
    // has 15 characters and so makes a message of 20 bytes.
    Bytes answer(4 + m_TkmpAnswer.size() + 1, 0);
    answer[0] = 3;
    answer[1] = 1;
    std::copy(m_TkmpAnswer.begin(), m_TkmpAnswer.end(), answer.begin() + 4);
    out.push_back(Answer(in, answer));
}

void CJtxSimProtocols::Ftrans(const SimMessage& in, std::vector<SimMessage>& out)
{
    const Bytes& d = in.data;
    if (d.empty())
        return;
    const uint8_t command = d[0];
    const uint32_t descriptor = Le32(d, 4);
    // A descriptor belongs to the session that opened it; another session's use is a bad descriptor.
    auto open_ = m_Files.find(descriptor);
    // Command 2 is exempt because its bytes from offset 4 are a file name, which could look like a
    // descriptor by chance.
    if (open_ != m_Files.end() && open_->second.session != in.session && command != 2) {
        Bytes a = {command, 9, 0, 0};
        PutLe32(a, descriptor);
        if (command == 8)
            a[0] = static_cast<uint8_t>(m_iReadHeaderByte0);
        // Keeps the usual length of each answer: 16 bytes for the size query, which carries a
        // 64-bit size, and 8 for the rest.
        a.resize(command == 6 ? 16 : 8, 0);
        out.push_back(Answer(in, a));
        return;
    }
    // A write normally has no answer, so the repeated close answer waits for a command that does.
    if (command != 10 && !m_Stale.empty()) {
        out.insert(out.end(), m_Stale.begin(), m_Stale.end());
        m_Stale.clear();
    }
    // Pads to at least the 8 header bytes, or cuts to 6 while "ftrans-short" is on, which leaves
    // only half the descriptor.
    auto reply = [&](uint8_t status, size_t size, uint32_t desc) {
        Bytes a = {command, status, 0, 0};
        PutLe32(a, desc);
        a.resize(m_bShortAnswers ? 6 : std::max<size_t>(size, 8), 0);
        out.push_back(Answer(in, a));
    };
    switch (command) {
    case 2: {
        std::string name(d.size() > 4 ? reinterpret_cast<const char*>(d.data() + 4) : "");
        // Only the last path component counts: "/tmp/a.bin" is stored as "a.bin". With "." and
        // ".." refused below, the name stays directly in the store folder.
        name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (m_iOpenStatus) {
            reply(static_cast<uint8_t>(m_iOpenStatus), 8, 0);
            return;
        }
        if (m_Store.empty() || name.empty() || name == "." || name == "..") {
            reply(2, 8, 0);
            return;
        }
        std::string path = m_Store + "/" + name;
        // Mode 2 creates or empties the file; any other mode opens it for reading. A symbolic link
        // as the last component is refused.
        int fd = d[1] == 2 ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                           : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            reply(static_cast<uint8_t>(errno), 8, 0);
            return;
        }
        uint32_t desc = m_u32NextDescriptor++;
        m_Files[desc] = {fd, path, 0, in.session};
        reply(0, 8, desc);
        // The file is already open and counted while its answer is held, so a client that gives up
        // leaves the descriptor behind.
        if (m_bHoldOpen) {
            m_Held.push_back(out.back());
            out.pop_back();
            m_bHoldOpen = false;
        }
        return;
    }
    case 4: {
        auto it = m_Files.find(descriptor);
        if (it == m_Files.end()) {
            reply(9, 8, descriptor);
            return;
        }
        close(it->second.fd);
        m_Files.erase(it);
        reply(0, 8, descriptor);
        // The answer is copied, not moved: the client gets it now and once more later.
        if (m_bStaleClose) {
            m_Stale.push_back(out.back());
            m_bStaleClose = false;
        }
        return;
    }
    case 6: {
        auto it = m_Files.find(descriptor);
        Bytes a = {command, static_cast<uint8_t>(it == m_Files.end() ? 9 : 0), 0, 0};
        PutLe32(a, descriptor);
        // Seeking to the end does not disturb the other commands: writes run sequentially from an
        // emptied file, so they continue at the end anyway, and a read rewinds first.
        uint64_t size = it == m_Files.end() ? 0 : static_cast<uint64_t>(lseek(it->second.fd, 0, SEEK_END));
        for (int i = 0; i < 8; ++i)
            a.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.push_back(Answer(in, a));
        return;
    }
    case 10: {
        auto it = m_Files.find(descriptor);
        if (it == m_Files.end()) {
            reply(9, 8, descriptor);
            return;
        }
        // Writes are counted per open file. With a limit of 2, the third write on a descriptor
        // fails, and the fault then disarms itself.
        if (m_iWriteErrorAfter >= 0 && it->second.writes >= static_cast<uint32_t>(m_iWriteErrorAfter)) {
            m_iWriteErrorAfter = -1;
            reply(static_cast<uint8_t>(m_iWriteErrorStatus), 8, descriptor);
            return;
        }
        ++it->second.writes;
        // Cannot underflow: a request below 8 bytes reads as descriptor 0 and was refused above.
        size_t n = d.size() - 8;
        if (write(it->second.fd, d.data() + 8, n) != static_cast<ssize_t>(n))
            reply(28, 8, descriptor);
        m_u64BytesWritten += n;
        return;  // no answer on success
    }
    case 8: {
        auto it = m_Files.find(descriptor);
        Bytes a = {static_cast<uint8_t>(m_iReadHeaderByte0), static_cast<uint8_t>(it == m_Files.end() ? 9 : 0), 0, 0};
        PutLe32(a, descriptor + static_cast<uint32_t>(m_iReadDescriptorDelta));
        if (it != m_Files.end()) {
            char buf[65536];
            // Returns the whole file in one answer on each call, whatever was read or measured
            // before.
            lseek(it->second.fd, 0, SEEK_SET);
            for (ssize_t n; (n = read(it->second.fd, buf, sizeof buf)) > 0;)
                a.insert(a.end(), buf, buf + n);
        }
        out.push_back(Answer(in, a));
        return;
    }
    default:
        reply(22, 8, descriptor);
        return;
    }
}

bool CJtxSimProtocols::Control(const std::string& cmd, std::istream& in, std::string& reply)
{
    std::string a, b;
    // Base 0 accepts both 0xC1 and 193; text that is not a number gives 0.
    auto number = [](const std::string& s) { return static_cast<int>(strtol(s.c_str(), nullptr, 0)); };
    if (cmd == "ipmi-cc") {
        in >> a;
        m_iIpmiCompletion = number(a);
    } else if (cmd == "ipmi-status") {
        in >> a;
        m_iIpmiStatus = number(a);
    } else if (cmd == "ipmi-length") {
        in >> a;
        m_iIpmiLength = number(a);
    } else if (cmd == "ipmi-delay") {
        in >> a;
        m_u32IpmiDelayMs = static_cast<uint32_t>(number(a));
    } else if (cmd == "ipmi-silent") {
        in >> a;
        m_bIpmiSilent = a == "on";
    } else if (cmd == "ipmi-answer") {
        // ipmi-answer NETFN CMD HEX: data behind the completion code
        std::string hex;
        in >> a >> b >> hex;
        // Replaces the whole entry, but a connected peer or the extension still comes before the
        // table.
        m_IpmiTable[IpmiKey(static_cast<uint8_t>(number(a)), static_cast<uint8_t>(number(b)))] = FromHex(hex);
    } else if (cmd == "ipmi-serial") {
        in >> a;  // ADDRESS:PORT of ipmi_sim's serial port (codec VM)
        if (!m_IpmiPeer.Connect(a))
            reply = "error cannot reach " + a;
    } else if (cmd == "ipmi-last") {
        reply = "ok " + ToHex(m_LastIpmiRequest);
    } else if (cmd == "store") {
        in >> m_Store;
    } else if (cmd == "ftrans-open-status") {
        in >> a;
        m_iOpenStatus = number(a);
    } else if (cmd == "ftrans-write-error") {
        in >> a >> b;  // after N writes, the status
        m_iWriteErrorAfter = number(a);
        m_iWriteErrorStatus = b.empty() ? 0x21 : number(b);
    } else if (cmd == "ftrans-short") {
        in >> a;
        m_bShortAnswers = a == "on";
    } else if (cmd == "ftrans-read-byte0") {
        in >> a;
        m_iReadHeaderByte0 = number(a);
    } else if (cmd == "ftrans-read-descriptor-delta") {
        in >> a;
        m_iReadDescriptorDelta = number(a);
    } else if (cmd == "ftrans-hold-open") {
        m_bHoldOpen = true;
    } else if (cmd == "held") {
        reply = "ok " + std::to_string(m_Held.size());
    } else if (cmd == "release") {
        // Delivers in the order of holding, through the controller's queue, because no request is
        // being handled here that could carry the answers.
        for (const SimMessage& m : m_Held)
            m_Controller.QueueToHostLater(m, 0);
        m_Held.clear();
    } else if (cmd == "ftrans-stale-close") {
        m_bStaleClose = true;
    } else if (cmd == "ftrans-state") {
        reply = "ok open=" + std::to_string(m_Files.size()) + " written=" + std::to_string(m_u64BytesWritten);
    } else if (cmd == "tkmp-answer") {
        // Takes the rest of the line, so JSON with blanks stays whole.
        std::getline(in >> std::ws, m_TkmpAnswer);
        m_bTkmpRaw = false;
    } else if (cmd == "tkmp-raw") {
        in >> a;
        m_TkmpRaw = FromHex(a);
        m_bTkmpRaw = true;
    } else if (cmd == "tkmp-last") {
        reply = "ok " + m_LastTkmp;
    } else {
        // Tells the controller that the command is not one of these.
        return false;
    }
    return true;
}

}  // namespace jtxsim
