// The system's identify and error LEDs and the component status signals.
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiSdr.h"

namespace {
// Talks to the controller through the one OEM command kOemCommandF5, whose first body byte picks
// the sub-command. The public methods check the system id before they send, so an unsupported
// system costs no request. GetLed and SendBody carry the simple exchanges and hand the command
// layer's return code straight back. The signal list is a chain: each answer names the next index,
// and the walk goes on until that index is kLastSignal, the caller's array is full or the
// controller refuses the index.
const unsigned short kLastSignal = 0xFFFF;

// Writes *state after a complete answer, so on an error the caller's old value stays in place.
unsigned short GetLed(CIPMI_COMM& comm, uint8_t sub, unsigned short* state)
{
    OEM_SUB_BODY body = {sub};
    OEM_BYTE_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    const unsigned short ret = comm.ExecuteOemCommand(kOemCommandF5, &body.bSub, sizeof(body), &wAnswer,
                                                      reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    // A good completion code does not prove that the value byte arrived, so the length is checked
    // before bValue is used.
    if (wAnswer < sizeof(answer))
        return IPMI_RET_SHORT;
    *state = answer.bValue;
    return IPMI_RET_OK;
}

// The caller's body must already start with the sub-command byte. The answer has no data to hand
// back, so the return code is the whole result.
unsigned short SendBody(CIPMI_COMM& comm, const void* body, unsigned short length)
{
    OEM_EMPTY_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    return comm.ExecuteOemCommand(kOemCommandF5, static_cast<const unsigned char*>(body), length, &wAnswer,
                                  reinterpret_cast<unsigned char*>(&answer));
}
}  // namespace

// The known texts are padded to 17 characters, the length of PrefailureWarning. The text for an
// unknown state is a bare question mark.
const char* IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL::sSignalStatus() const
{
    switch (bState) {
    case 0x00: return "Ok               ";
    case 0x01: return "Identify         ";
    case 0x02: return "PrefailureWarning";
    case 0x03: return "Failure          ";
    case kSignalNotPresent: return "NotPresent       ";
    default: return "?";
    }
}

// With index FFFFh no field is read, so the heading can be printed from a record that was never
// filled.
void IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL::Dump(unsigned short index) const
{
    if (index == 0xFFFF) {
        printf("Num EntityID/Instance          SensorType              Name             LED CSS Status\n");
        printf("--- -------------------------- ----------------------- ---------------- --- --- ------\n");
        return;
    }
    // The precision in %-16.16s stops the read at 16 characters, so acName needs no terminating
    // zero. The status is cut to 10 characters: PrefailureWarning prints as Prefailure. Flags 80h
    // give No for LED and Yes for CSS, flags 81h give Yes for both.
    printf("%3u %02X/%02X %-20.20s %02X %-20.20s %-16.16s %s %s %-10.10s\n", index, bEntityId, bEntityInstance,
           IPMI_SDR::sEntityID(bEntityId), bSensorType, IPMI_SDR::sSensorType(bSensorType), acName,
           (bFlags & 0x7F) ? "Yes" : "No ", (bFlags & 0x80) ? "Yes" : "No ", sSignalStatus());
}

// The table covers states 0 to 2, and the range check keeps larger values from indexing past it.
const char* CIPMI_COMM::sVumiLEDStatus(unsigned short state)
{
    static const char* const s_texts[] = {"Off", "On", "Blink"};
    return state < 3 ? s_texts[state] : "?";
}

unsigned short CIPMI_COMM::VumiGetLEDStatus(unsigned short* identify, unsigned short* error)
{
    // Id 19 is absent here although the signal methods below accept it.
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("GetIdentifyLED()\n");
    // The identify LED is read first. If it fails the error LED is not asked for; if the second
    // read fails, *identify already holds its new value.
    unsigned short ret = GetLed(*this, kOemSubGetIdentifyLed, identify);
    if (ret != IPMI_RET_OK)
        return ret;
    dprintf("GetErrorLED()\n");
    return GetLed(*this, kOemSubGetErrorLed, error);
}

unsigned short CIPMI_COMM::VumiSetLEDStatus(unsigned short identify, unsigned short error)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("SetIdentifyLED()\n");
    // The cast sends the low byte, so 0102h would go out as 02h. The two LEDs are set by separate
    // requests, and a failure of the second leaves the first one changed.
    OEM_SUB_BYTE_BODY body = {kOemSubSetIdentifyLed, static_cast<uint8_t>(identify)};
    unsigned short ret = SendBody(*this, &body, sizeof(body));
    if (ret != IPMI_RET_OK)
        return ret;
    dprintf("SetErrorLED()\n");
    body = {kOemSubSetErrorLed, static_cast<uint8_t>(error)};
    return SendBody(*this, &body, sizeof(body));
}

// On entry *count is the room in signals, on success the number of records filled. An error return
// leaves *count as it was, though some records may already have been written.
unsigned short CIPMI_COMM::VumiGetComponentStatusSignals(unsigned short* count,
                                                         IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL* signals)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    const unsigned short capacity = *count;
    unsigned short i = 0;
    unsigned short next = 0;
    // With a capacity of 0 no request is sent and the result is success with a count of 0.
    while (i < capacity && next != kLastSignal) {
        dprintf("AvailableComponentStatusSignals(Signal = %u)\n", i);
        OEM_CSS_LIST_BODY body = {kOemSubCssList, {}, 0x01};
        IpmiPut16(body.abIndex, next);
        OEM_CSS_LIST_ANSWER answer = {};
        unsigned short wAnswer = sizeof(answer);
        // System id 19 gets the list body one byte shorter, without its last byte.
        const unsigned short nBody = IsSysId(19, 0) ? sizeof(body) - 1 : sizeof(body);
        unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), nBody,
                                               &wAnswer, reinterpret_cast<unsigned char*>(&answer));
        // Completion code 01h carries no next index: the list ends there.
        if (ret == IPMI_RET_CC_BASE + 0x01)
            break;
        if (ret != IPMI_RET_OK)
            return ret;
        // The next index must have arrived in full. A signal record that is cut short is accepted,
        // and its missing bytes read as 0 because the answer was cleared beforehand.
        if (wAnswer < offsetof(OEM_CSS_LIST_ANSWER, abSignal))
            return IPMI_RET_SHORT;
        IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL& s = signals[i];
        memset(&s, 0, sizeof(s));
        next = IpmiGet16(answer.abNextIndex);
        memcpy(&s, answer.abSignal, kCssSignalWire);

        dprintf("ComponentStatusSignalRead(EntityID=0x%02X, EntityInstance=0x%02X, SensorType=0x%02X)\n", s.bEntityId,
                s.bEntityInstance, s.bSensorType);
        // The body is sent up to but not including bState, since a read passes just the three
        // bytes that identify the signal.
        OEM_CSS_SIGNAL_BODY read = {kOemSubCssRead, s.bEntityId, s.bEntityInstance, s.bSensorType, 0};
        unsigned char abRead[kCssReadRoom];
        wAnswer = sizeof(abRead);
        ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&read),
                                offsetof(OEM_CSS_SIGNAL_BODY, bState), &wAnswer, abRead);
        // Completion codes 01h and 02h describe this one signal, so it stays in the list as not
        // present. Other errors end the whole walk.
        if (ret == IPMI_RET_CC_BASE + 0x01 || ret == IPMI_RET_CC_BASE + 0x02)
            s.bState = kSignalNotPresent;
        else if (ret != IPMI_RET_OK)
            return ret;

        unsigned short presence = SENSOR_NOT_READ;
        // Clearing bit 0 of the controller address turns 21h into 20h.
        ret = CheckEntityPresence(static_cast<unsigned short>(IpmiInterface.m_wBmcAddress & ~1u), s.bEntityId,
                                  s.bEntityInstance, &presence);
        if (ret != IPMI_RET_OK)
            return ret;
        if (presence != SENSOR_NOT_READ)
            s.bState = kSignalNotPresent;
        // A record counts once its list, read and presence steps have all passed.
        ++i;
    }
    *count = i;
    return IPMI_RET_OK;
}

// The three identifying bytes and bState are sent; flags and name are ignored, so a record from
// the list can be changed in bState and passed back.
unsigned short CIPMI_COMM::VumiSetComponentStatusSignal(IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL* signal)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    dprintf("ComponentStatusSignalSet()\n");
    OEM_CSS_SIGNAL_BODY body = {kOemSubCssSet, signal->bEntityId, signal->bEntityInstance, signal->bSensorType,
                                signal->bState};
    return SendBody(*this, &body, sizeof(body));
}

unsigned short CIPMI_COMM::VumiSetResetCSSTestmode(unsigned short mode)
{
    // Test mode starts at id 8: ids 6, 7 and 19 are refused here although the signal methods
    // accept them.
    if (!IsSysId(8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("Set/ResetCSSTestmode()\n");
    OEM_SUB_BYTE_BODY body = {kOemSubCssTestMode, static_cast<uint8_t>(mode)};
    return SendBody(*this, &body, sizeof(body));
}
