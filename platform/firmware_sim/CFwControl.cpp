/*
 * Carries requests to the firmware model while counting and logging them, and lets a test alter
 * the outcome of chosen ones. Execute logs a request, works out which queued injections are due,
 * lets the model answer or leaves it out, and then overwrites single answer fields; Completed logs
 * and counts what went back. Command is the text side: it queues the injections that Execute uses
 * up, hands out the log and counters that both fill, and changes the state of the model.
 */
#include "CFwControl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "FwBytes.h"
#include "FwPasswords.h"

namespace fwsim {

namespace {

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 0x10 is 16 and 010 is 8; text
// that is no number gives 0.
uint64_t Number(const std::string& s) { return strtoull(s.c_str(), nullptr, 0); }

void Text(Bytes& reply, const std::string& s) { reply.assign(s.begin(), s.end()); }

}  // namespace

void CFwControl::Log(uint8_t ucDirection, const Bytes& data, uint32_t ulLength, int nErrno)
{
    Record r;
    r.ucDirection = ucDirection;
    r.ulLength = ulLength;
    r.nErrno = nErrno;
    // The kept bytes are cut but ulLength stays full, so a cut request shows in the log as a
    // length above the byte count.
    r.data.assign(data.begin(), data.begin() + std::min<size_t>(data.size(), LOG_CUT));
    m_log.push_back(std::move(r));
}

void CFwControl::Execute(TyxoCall& call)
{
    ++m_ullRequests;
    m_ullRequestBytes += call.userRequest.size();
    Log(0, call.userRequest, static_cast<uint32_t>(call.userRequest.size()), 0);

    // An injected failure (a status other than success, or an ioctl error) stands for a
    // request the firmware did not carry out; other fields change a carried-out answer.
    const uint16_t usCategory = Get16(call.request, AT_CATEGORY);
    const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
    std::vector<std::pair<std::string, uint64_t>> fields;
    for (auto it = m_injections.begin(); it != m_injections.end();) {
        // The order of the tests matters: the countdown runs just for a matching category and
        // function. With K = 3 the first two matches leave 2 and 1 and are passed over; the third
        // reaches 0, so the injection fires once and is erased.
        if (it->usCategory != usCategory || it->usFunction != usFunction || --it->uRemaining > 0) {
            ++it;
            continue;
        }
        // Several injections can fall due on one request. Their fields are joined in queue order
        // and applied in that order, so the later value of a repeated field wins.
        fields.insert(fields.end(), it->fields.begin(), it->fields.end());
        it = m_injections.erase(it);
    }
    bool fCarriedOut = true;
    for (const auto& f : fields)
        if ((f.first == "status" && f.second != 1) || f.first == "errno")
            fCarriedOut = false;
    if (fCarriedOut) {
        m_model.Execute(call);
    } else {
        // Without the model the response gets the request's own head, up to the length field and
        // bounded by the shorter of the two buffers.
        const size_t nHead = std::min<size_t>(AT_LENGTH, std::min(call.request.size(), call.response.size()));
        std::copy(call.request.begin(), call.request.begin() + nHead, call.response.begin());
    }
    // This has to follow the model's run, which could otherwise overwrite the injected values.
    for (const auto& f : fields) {
        if (f.first == "status")
            Set16(call.response, AT_STATUS, static_cast<uint16_t>(f.second));
        else if (f.first == "error")
            Set16(call.response, AT_ERROR, static_cast<uint16_t>(f.second));
        else if (f.first == "progress")
            Set16(call.response, AT_PROGRESS_CODE, static_cast<uint16_t>(f.second));
        else if (f.first == "action")
            Set16(call.response, AT_ACTION, static_cast<uint16_t>(f.second));
        else if (f.first == "length")
            Set16(call.response, AT_LENGTH, static_cast<uint16_t>(f.second));
        else if (f.first == "datasize")
            Set64(call.response, AT_DATA_SIZE, f.second);
        else if (f.first == "handle")
            Set32(call.response, AT_HANDLE, static_cast<uint32_t>(f.second));
        else if (f.first == "produced") {
            call.fProducedInjected = true;
            call.ulInjectedProduced = static_cast<uint32_t>(f.second);
        } else if (f.first == "errno")
            call.nInjectedErrno = static_cast<int>(f.second);
    }
}

void CFwControl::Completed(const TyxoCall&, const Bytes& userResponse, uint32_t ulProduced, int nErrno)
{
    // The counter takes the bytes passed in here, while the log record carries the produced
    // length, which is a separate value.
    m_ullResponseBytes += userResponse.size();
    Log(1, userResponse, ulProduced, nErrno);
}

int CFwControl::Command(const std::string& sLine, Bytes& reply)
{
    std::istringstream ss(sLine);
    std::vector<std::string> args;
    for (std::string s; ss >> s;)
        args.push_back(s);
    reply.clear();
    if (args.empty()) {
        Text(reply, "empty command");
        return 1;
    }
    const std::string& sCmd = args[0];
    if (sCmd == "inject" && args.size() >= 4) {
        Injection inj;
        inj.usCategory = static_cast<uint16_t>(Number(args[1]));
        inj.usFunction = static_cast<uint16_t>(Number(args[2]));
        inj.uRemaining = static_cast<unsigned>(Number(args[3]));
        // Execute decrements before it compares, so a count of 0 would wrap to the largest
        // unsigned value instead of firing; it is taken as 1.
        if (inj.uRemaining == 0)
            inj.uRemaining = 1;
        for (size_t i = 4; i < args.size(); ++i) {
            const size_t eq = args[i].find('=');
            // Returning before the push_back below means that one bad field leaves nothing of the
            // command queued.
            if (eq == std::string::npos) {
                Text(reply, "bad field " + args[i]);
                return 1;
            }
            inj.fields.emplace_back(args[i].substr(0, eq), Number(args[i].substr(eq + 1)));
        }
        m_injections.push_back(inj);
        return 0;
    }
    if (sCmd == "log") {
        for (const Record& r : m_log) {
            // A record is 13 bytes of head and then its data: the direction, then length, errno
            // and kept byte count as 32-bit little-endian values. A length of 256 goes out as 00
            // 01 00 00.
            reply.push_back(r.ucDirection);
            for (uint32_t v : {r.ulLength, static_cast<uint32_t>(r.nErrno), static_cast<uint32_t>(r.data.size())})
                for (int i = 0; i < 4; ++i)
                    reply.push_back(static_cast<uint8_t>(v >> (8 * i)));
            reply.insert(reply.end(), r.data.begin(), r.data.end());
        }
        return 0;
    }
    if (sCmd == "count") {
        char sz[160];
        snprintf(sz, sizeof(sz), "requests=%llu request_bytes=%llu response_bytes=%llu",
                 static_cast<unsigned long long>(m_ullRequests), static_cast<unsigned long long>(m_ullRequestBytes),
                 static_cast<unsigned long long>(m_ullResponseBytes));
        Text(reply, sz);
        return 0;
    }
    if (sCmd == "clear") {
        m_injections.clear();
        m_log.clear();
        m_ullRequests = m_ullRequestBytes = m_ullResponseBytes = 0;
        return 0;
    }
    if (sCmd == "reboot") {
        m_model.Reboot();
        return 0;
    }
    if (sCmd == "session") {
        char sz[64];
        snprintf(sz, sizeof(sz), "category=0x%04x handle=0x%08x", m_model.SessionCategory(), m_model.SessionHandle());
        Text(reply, sz);
        return 0;
    }
    if (sCmd == "set" && args.size() >= 2) {
        // The value's words are joined again with single blanks, so runs of blanks collapse;
        // without a value the key is set to an empty string.
        std::string sValue = args.size() > 2 ? args[2] : "";
        for (size_t i = 3; i < args.size(); ++i)
            sValue += " " + args[i];
        std::string sKey = args[1];
        // The words after "category" are number, availability, response buffer size, major and
        // minor. With another word count "category" is stored as a plain key.
        if (sKey == "category" && args.size() == 7) {
            CategoryInfo info;
            info.fAvailable = Number(args[3]) != 0;
            info.ulResponseBufferSize = static_cast<uint32_t>(Number(args[4]));
            info.ucMajor = static_cast<uint8_t>(Number(args[5]));
            info.ucMinor = static_cast<uint8_t>(Number(args[6]));
            m_model.State().CategorySet(static_cast<uint16_t>(Number(args[2])), info);
        } else {
            m_model.State().Set(sKey, sValue);
        }
        if (!m_model.State().Save()) {
            Text(reply, "cannot save the state");
            return 1;
        }
        return 0;
    }
    if (sCmd == "get" && args.size() == 2) {
        Text(reply, m_model.State().Get(args[1]));
        return 0;
    }
    // Whether the kept password of KEY is TEXT, every character compared.
    if (sCmd == "password" && args.size() >= 2) {
        const std::string sText = args.size() > 2 ? args[2] : "";
        Text(reply, FwPasswordMatches(m_model.State().Get(args[1]), sText, 2) ? "match" : "differs");
        return 0;
    }
    // m_pDriver refers to the caller's pointer, so the driver may come into being after this
    // object; while it is null the command is answered as unknown.
    if (sCmd == "firmwareonly" && args.size() == 2 && m_pDriver != nullptr) {
        m_pDriver->FirmwareOnlySet(Number(args[1]) != 0);
        return 0;
    }
    Text(reply, "unknown command: " + sLine);
    return 1;
}

}  // namespace fwsim
