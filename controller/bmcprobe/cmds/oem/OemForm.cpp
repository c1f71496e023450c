// The maker's OEM command form (NetFn 2Eh, IANA number first) and the configuration space.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiSdr.h"

namespace {
// Sends the maker's own commands and uses them to read and write the configuration space.
// ExecuteOemCommand puts the IANA number in front of a body and hands both to ExecuteCommand;
// VumiReadConfigSpace and VumiWriteConfigSpace build their bodies and go through it, and
// OstrelGetFirmwareBuild joins three such reads into one text. A length passed by pointer carries
// the buffer's room in and the byte count out. The SDRR version lookup instead searches the
// records that Sdr() gives.
const unsigned short kFirmwareBuildValue = 0x2150;
const unsigned short kFirmwareBuildPart = 64;
}  // namespace

const char* CIPMI_COMM::sOtSensorType(unsigned short type) { return OtSensorTypeName(type); }

// body: the request bytes behind the IANA number; answer: the whole answer, IANA included.
unsigned short CIPMI_COMM::ExecuteOemCommand(unsigned short command, const unsigned char* body,
                                             unsigned short bodyLength, unsigned short* answerLength,
                                             unsigned char* answer)
{
    // One buffer serves request and answer, so it takes the larger of the two sizes. The caller's
    // answer buffer must hold the *answerLength bytes given on entry; it is written only on
    // success.
    const size_t nRoom = (*answerLength > bodyLength + kOemIanaBytes) ? *answerLength : bodyLength + kOemIanaBytes;
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[nRoom]);
    if (!pBuffer)
        return IPMI_RET_MEMORY;
    OemPutIana(pBuffer.get(), BmcMakerIana());
    if (bodyLength > 0)
        memcpy(pBuffer.get() + kOemIanaBytes, body, bodyLength);
    unsigned short ret = ExecuteCommand(
        IPMI_NETFN_OEM, command, static_cast<unsigned short>(bodyLength + kOemIanaBytes), answerLength, pBuffer.get());
    if (ret == IPMI_RET_OK)
        memcpy(answer, pBuffer.get(), *answerLength);
    // Cleared on success and failure alike, so that request and answer bytes do not stay behind in
    // freed heap memory.
    memset(pBuffer.get(), 0, nRoom);
    return ret;
}

unsigned short CIPMI_COMM::VumiReadConfigSpace(unsigned short valueId, unsigned short objectIndex,
                                               unsigned short* length, unsigned char* data)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    if (length == nullptr)
        return IPMI_RET_MEMORY;
    const unsigned short kHead = offsetof(OEM_CONFIG_READ_ANSWER, abData);
    std::unique_ptr<unsigned char[]> pAnswer(new (std::nothrow) unsigned char[*length + 7u]);
    if (!pAnswer)
        return IPMI_RET_MEMORY;
    dprintf("ReadConfigurationSpace(ValueID = 0x%04X, ObjectIndex = %u)\n", valueId, objectIndex);
    OEM_CONFIG_READ_BODY body = {kOemSubConfigRead, static_cast<uint8_t>(objectIndex), {}};
    IpmiPut16(body.abValueId, valueId);
    unsigned short wAnswer = static_cast<unsigned short>(*length + kHead);
    unsigned short ret = ExecuteOemCommand(kOemCommandConfigSpace, reinterpret_cast<const unsigned char*>(&body),
                                           sizeof(body), &wAnswer, pAnswer.get());
    if (ret != IPMI_RET_OK)
        return ret;
    if (wAnswer < kHead)
        return IPMI_RET_SHORT;
    const OEM_CONFIG_READ_ANSWER* answer = reinterpret_cast<const OEM_CONFIG_READ_ANSWER*>(pAnswer.get());
    unsigned short n = *length;
    // The count becomes the smallest of the caller's room, the bytes that arrived and the length
    // the answer declares: room 64, 20 data bytes received and a declared 12 give 12. Without
    // these limits the copy could pass on bytes the controller did not send.
    if (wAnswer - kHead < n)
        n = static_cast<unsigned short>(wAnswer - kHead);
    if (answer->bLength < n)
        n = answer->bLength;
    memcpy(data, pAnswer.get() + kHead, n);
    *length = n;
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::VumiWriteConfigSpace(unsigned short valueId, unsigned short objectIndex,
                                                unsigned short length, unsigned char* data)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    // The length travels in a single byte of the head, so 256 or more could not be expressed.
    if (length > 0xFF)
        return IPMI_RET_TOO_MUCH;
    const unsigned short kHead = sizeof(OEM_CONFIG_WRITE_HEAD);
    std::unique_ptr<unsigned char[]> pBody(new (std::nothrow) unsigned char[length + 8u]);
    if (!pBody)
        return IPMI_RET_MEMORY;
    dprintf("WriteConfigurationSpace(ValueID = 0x%04X, ObjectIndex = %u)\n", valueId, objectIndex);
    OEM_CONFIG_WRITE_HEAD* head = reinterpret_cast<OEM_CONFIG_WRITE_HEAD*>(pBody.get());
    head->bSub = kOemSubConfigWrite;
    head->bObjectIndex = static_cast<uint8_t>(objectIndex);
    IpmiPut16(head->abValueId, valueId);
    head->bLength = static_cast<uint8_t>(length);
    if (length > 0)
        memcpy(pBody.get() + kHead, data, length);
    unsigned char abAnswer[8];
    unsigned short wAnswer = kOemIanaBytes;
    unsigned short ret = ExecuteOemCommand(kOemCommandConfigSpace, pBody.get(),
                                           static_cast<unsigned short>(length + kHead), &wAnswer, abAnswer);
    memset(pBody.get(), 0, length + 8u);
    return ret;
}

// Returns a static buffer that the next call overwrites, or null for a system id outside 15 to 18.
const char* CIPMI_COMM::OstrelGetFirmwareBuild()
{
    static char s_sz[200];
    if (!IsSysId(15, 16, 17, 18, 0))
        return nullptr;
    memset(s_sz, 0, 199);
    static const unsigned short s_objects[3] = {1, 0, 2};
    size_t at = 0;
    // Three parts of at most 64 bytes and two separators come to 3 * 64 + 2 * 3 = 198, which
    // leaves room for the null in s_sz[200]. A part that cannot be read stays empty, but its
    // separator is still written.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            memcpy(s_sz + at, " - ", 3);
            at += 3;
        }
        unsigned short n = kFirmwareBuildPart;
        if (VumiReadConfigSpace(kFirmwareBuildValue, s_objects[i], &n, reinterpret_cast<unsigned char*>(s_sz + at)) ==
            IPMI_RET_OK)
            at += strnlen(s_sz + at, n);
    }
    // Ends the text behind the last counted character, since a part may have left bytes behind its
    // own null.
    s_sz[at] = 0;
    return s_sz;
}

const char* CIPMI_COMM::sConfPowerControlMode(unsigned short mode)
{
    static const char* const s_texts[] = {"Disabled",  "BestPerformance", "MinimumPower", "Automatic",
                                          "Scheduled", "Limitiation",     "LowNoiseMode"};
    return mode < sizeof(s_texts) / sizeof(s_texts[0]) ? s_texts[mode] : "?";
}

IPMI_SDR_TYPE_C0H_22H_SDR_VERSION* CIPMI_COMM::VumiGetSDRRVersion()
{
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        // The cast comes before the tests, so the fields of this type mean something only once all
        // three tests pass. The first match wins; no match gives null.
        auto* r = static_cast<IPMI_SDR_TYPE_C0H_22H_SDR_VERSION*>(Sdr(i));
        if (r->IsMakers() && r->Byte(8) == 0x01 && r->Subtype() == 0x22)
            return r;
    }
    return nullptr;
}
