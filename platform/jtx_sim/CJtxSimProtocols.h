// Payload handlers of the simulated controller: IPMI (ipmi_sim behind its
// serial port when one is named, else a table-driven responder), FTRANS (a
// file store in a folder), TKMP (scripted answers).
// ECHO and the test protocols are the controller's own.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

#include "CJtxSimController.h"
#include "IpmiVmSerial.h"

namespace jtxsim {

class CJtxSimProtocols {
public:
    explicit CJtxSimProtocols(CJtxSimController& controller);

    // Further IPMI commands in front of the table: 0 not taken, 1 answered
    // (answer holds NetFn/LUN and command, the extension adds the rest), 2 no answer,
    // 3 answered but held until the control "release".
    typedef std::function<int(const Bytes& request, Bytes& answer)> IpmiExtension;
    void SetIpmiExtension(IpmiExtension extension) { m_IpmiExtension = extension; }

private:
    void Ipmi(const SimMessage& in, std::vector<SimMessage>& out);
    void Ftrans(const SimMessage& in, std::vector<SimMessage>& out);
    void Tkmp(const SimMessage& in, std::vector<SimMessage>& out);
    bool Control(const std::string& command, std::istream& args, std::string& reply);
    SimMessage Answer(const SimMessage& in, const Bytes& data) const;

    CJtxSimController& m_Controller;

    // IPMI responder: scripted changes of the next answers.
    int m_iIpmiCompletion = -1;     // completion code of the next answer
    int m_iIpmiStatus = 0;          // packet status of the next answers
    int m_iIpmiLength = -1;         // cut the next answer to this length
    uint32_t m_u32IpmiDelayMs = 0;
    bool m_bIpmiSilent = false;
    uint32_t m_u32SelTime = 0x5F5E1000;
    std::map<uint16_t, Bytes> m_IpmiTable;  // NetFn << 8 | command -> answer data behind the completion code
    Bytes m_LastIpmiRequest;
    zqtest::IpmiVmSerial m_IpmiPeer;  // ipmi_sim's system interface, when connected
    IpmiExtension m_IpmiExtension;

    // File store.
    std::string m_Store;
    struct OpenFile {
        int fd;
        std::string path;
        uint32_t writes;
        uint8_t session;  // only the session that opened the file may use it
    };
    std::map<uint32_t, OpenFile> m_Files;
    uint32_t m_u32NextDescriptor = 0x10;
    int m_iOpenStatus = 0;
    int m_iWriteErrorAfter = -1;
    int m_iWriteErrorStatus = 0x21;
    bool m_bShortAnswers = false;
    int m_iReadHeaderByte0 = 9;
    int m_iReadDescriptorDelta = 0;
    uint64_t m_u64BytesWritten = 0;
    bool m_bStaleClose = false;  // the next close answer comes again before the next file answer
    std::vector<SimMessage> m_Stale;

    // TKMP.
    std::string m_TkmpAnswer = "{\"result\":\"ok\"}";
    Bytes m_TkmpRaw;
    bool m_bTkmpRaw = false;
    std::string m_LastTkmp;

    // Answers held until "release".
    std::vector<SimMessage> m_Held;
    bool m_bHoldOpen = false;  // the next file open answer is held
};

}  // namespace jtxsim
