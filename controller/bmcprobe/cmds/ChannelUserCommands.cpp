// Channels, users and the LAN, serial, PEF and boot configuration parameters.
#include <cstddef>
#include <cstring>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

using namespace ipmicmd;

namespace {
// User ids run from 1 to 63; id 0 is not asked for, and the name table has one row for each id.
const unsigned short kUsers = 63;
// Channels 0 to 7 are probed, so the channel list can never need more than eight rows.
const unsigned short kChannels = 8;

// Shared by the LAN and serial getters. On entry length holds the room in data, on success the
// bytes copied; a failed call leaves it unchanged. The answer opens with a revision byte that
// callers do not receive. With *length at 4 and an answer of 5 bytes, wLength - 1 gives 4 and four
// bytes are copied; with *length at 2 only the first two are.
unsigned short GetConfigParm(CIPMI_COMM& comm, unsigned short command, unsigned short channel, unsigned short selector,
                             unsigned short setSelector, unsigned short* length, unsigned char* data)
{
    IPMI_GET_CONFIG_PARM parm = {};
    parm.Request.bChannel = static_cast<uint8_t>(channel);
    parm.Request.bSelector = static_cast<uint8_t>(selector);
    parm.Request.bSetSelector = static_cast<uint8_t>(setSelector);
    parm.Request.bBlockSelector = 0x00;
    // This is the room for the answer, so it takes the 21 bytes of the whole union and not the 4
    // of the request.
    unsigned short wLength = sizeof(parm);
    unsigned short ret = comm.ExecuteCommand(IPMI_NETFN_TRANSPORT, command, sizeof(parm.Request), &wLength,
                                             reinterpret_cast<unsigned char*>(&parm));
    if (ret != IPMI_RET_OK)
        return ret;
    // An answer without even the revision byte must stop here, since 0 - 1 would become 65535 in
    // the unsigned short below.
    if (wLength < 1)
        return IPMI_RET_SHORT;
    unsigned short n = static_cast<unsigned short>(wLength - 1);
    if (n > *length)
        n = *length;
    memcpy(data, parm.Answer.abData, n);
    *length = n;
    return IPMI_RET_OK;
}

// Joins head and data into one request, and sends nothing when length exceeds limit. The limit
// keeps both copies inside the 23 bytes of abHeadAndData: the largest callers need 2 + 20 and 1 +
// 21, both 22. A new caller must keep nHead + limit within 23.
unsigned short SetWithHead(CIPMI_COMM& comm, unsigned short netFnLun, unsigned short command, const unsigned char* head,
                           unsigned short nHead, unsigned short length, const unsigned char* data, unsigned short limit)
{
    if (length > limit)
        return IPMI_RET_SHORT;
    IPMI_SET_CONFIG_PARM parm;
    memcpy(parm.abHeadAndData, head, nHead);
    // With length 0 data is not touched, so it may be null and the head goes out alone.
    if (length > 0)
        memcpy(parm.abHeadAndData + nHead, data, length);
    unsigned short wLength = 0;
    return comm.ExecuteCommand(netFnLun, command, static_cast<unsigned short>(nHead + length), &wLength,
                               parm.abHeadAndData);
}
}  // namespace

// Rebuilds the list of channels that answer. A channel that fails is skipped and the next one
// takes its row, so a row index is not a channel number: if only channels 0 and 2 answer, the
// count is 2 and row 1 describes channel 2. The result is IPMI_RET_OK even when no channel
// answers. The rows are allocated on the first call and reused later.
unsigned short CIPMI_COMM::GetChannelInfo()
{
    m_wChannelCount = 0;
    if (m_pChannelList == nullptr) {
        m_pChannelList = new (std::nothrow) unsigned char[kChannels][kChannelInfoSize]();
        if (m_pChannelList == nullptr)
            return IPMI_RET_MEMORY;
    }
    for (unsigned char channel = 0; channel < kChannels; ++channel) {
        dprintf("GetChannelInfo(ChannelNumber=%u)\n", channel);
        unsigned char abData[kChannelInfoSize] = {channel};
        unsigned short wLength = kChannelInfoSize;
        if (ExecuteCommand(IPMI_NETFN_APP, kGetChannelInfo, 1, &wLength, abData) != IPMI_RET_OK)
            continue;
        // The row may hold data of an earlier call, which a shorter answer would not fully
        // overwrite.
        memset(m_pChannelList[m_wChannelCount], 0, kChannelInfoSize);
        memcpy(m_pChannelList[m_wChannelCount], abData, wLength < kChannelInfoSize ? wLength : kChannelInfoSize);
        ++m_wChannelCount;
    }
    return IPMI_RET_OK;
}

// Any non-zero volatileSetting asks for the active setting, zero for the stored one. A caller
// interested only in the return code may pass null for access.
unsigned short CIPMI_COMM::GetChannelAccess(unsigned short channel, unsigned short volatileSetting,
                                            unsigned short* access)
{
    IPMI_GET_CHANNEL_ACCESS get = {};
    get.Request.bChannel = static_cast<uint8_t>(channel);
    get.Request.bWhich = static_cast<uint8_t>(volatileSetting ? 0x80 : 0x40);
    unsigned short wLength = sizeof(get.Answer);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kGetChannelAccess, sizeof(get.Request), &wLength,
                                        reinterpret_cast<unsigned char*>(&get));
    if (access != nullptr)
        *access = IpmiGet16(get.Answer.abAccess);
    return ret;
}

// The low byte of access travels first, matching the order in which GetChannelAccess assembles it:
// 0x4482 goes out as 82h, 44h.
unsigned short CIPMI_COMM::SetChannelAccess(unsigned short channel, unsigned short access)
{
    IPMI_SET_CHANNEL_ACCESS_REQUEST request;
    request.bChannel = static_cast<uint8_t>(channel);
    IpmiPut16(request.abAccess, access);
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_APP, kSetChannelAccess, sizeof(request), &wLength,
                          reinterpret_cast<unsigned char*>(&request));
}

// Reads names from id 1 upward until an id fails with an unexpected code, which ends the list
// without an error. Unlike the channel list, no id is skipped, so row id - 1 belongs to that id:
// if id 11 ends the loop, m_wUserCount is 10 and rows 0 to 9 are valid.
unsigned short CIPMI_COMM::GetUserNames()
{
    m_wUserCount = 0;
    if (m_pUserNames == nullptr) {
        m_pUserNames = new (std::nothrow) char[kUsers][kUserNameSize + 1]();
        if (m_pUserNames == nullptr)
            return IPMI_RET_MEMORY;
    }
    for (unsigned short id = 1; id <= kUsers; ++id) {
        unsigned char abData[kUserNameSize] = {static_cast<unsigned char>(id)};
        unsigned short wLength = kUserNameSize;
        unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kGetUserName, 1, &wLength, abData);
        char* entry = m_pUserNames[id - 1];
        if (ret == IPMI_RET_OK || ret == 0x131) {
            memset(entry, 0, kUserNameSize + 1);
            memcpy(entry, abData, ret == IPMI_RET_OK && wLength < kUserNameSize ? wLength : kUserNameSize);
        } else if (ret == 0x132 || ret == 0x1CC) {
            // These two codes still take up a row, filled with blanks, because dropping it would
            // shift the names of later ids.
            memset(entry, ' ', kUserNameSize);
        } else {
            break;
        }
        // Only id 1 gets a substitute for an empty name; the 11 characters and their zero fit the
        // 17-byte row.
        if (id == 1 && entry[0] == 0)
            strcpy(entry, "<null user>");
        // A name of 16 characters or a row of blanks fills the row up to here, so the terminator
        // needs the extra byte.
        entry[kUserNameSize] = 0;
        ++m_wUserCount;
    }
    return IPMI_RET_OK;
}

// Sets the name, then the password, then the enabled state, and stops at the first step that
// fails, so earlier steps stay in effect. A null name or password is sent as zero bytes. Only bit
// 0 of enable counts: 1 and 3 enable the user, 0 and 2 disable it.
unsigned short CIPMI_COMM::SetUserConfiguration(unsigned short userId, char* name, char* password,
                                                unsigned short enable)
{
    unsigned short wLength = 0;
    unsigned short ret;
    // The name of user 1 is never sent; its password and enabled state are still set.
    if (userId != 1) {
        IPMI_SET_USER_NAME_REQUEST request = {static_cast<uint8_t>(userId), {}};
        if (name != nullptr)
            memcpy(request.abName, name, strnlen(name, kUserNameSize));
        ret = ExecuteCommand(IPMI_NETFN_APP, kSetUserName, sizeof(request), &wLength,
                             reinterpret_cast<unsigned char*>(&request));
        // 0x1CC from the name command is tolerated, and the password step still runs.
        if (ret != IPMI_RET_OK && ret != 0x1CC)
            return ret;
    }
    const size_t n = password != nullptr ? strlen(password) : 0;
    const bool bLong = n > 16;
    // The short form is 2 + 16 = 18 bytes. A password of 16 characters uses it; one of 17 sets bit
    // 7 of the id byte and sends all 22 bytes, and characters past the 20th are cut off.
    const unsigned short wShort = offsetof(IPMI_SET_USER_PASSWORD_REQUEST, abPassword) + 16;
    IPMI_SET_USER_PASSWORD_REQUEST request = {
        static_cast<uint8_t>(userId | (bLong ? kPasswordLong : 0)), kPasswordSet, {}};
    if (n > 0)
        memcpy(request.abPassword, password, n < sizeof(request.abPassword) ? n : sizeof(request.abPassword));
    unsigned char* abPassword = reinterpret_cast<unsigned char*>(&request);
    ret = ExecuteCommand(IPMI_NETFN_APP, kSetUserPassword, bLong ? sizeof(request) : wShort, &wLength, abPassword);
    if (ret == IPMI_RET_OK) {
        // The id is written again without the long-password bit, because this second request
        // always has the 18-byte length.
        request.bUserId = static_cast<uint8_t>(userId);
        request.bOperation = (enable & 1) ? kPasswordEnable : kPasswordDisable;
        ret = ExecuteCommand(IPMI_NETFN_APP, kSetUserPassword, wShort, &wLength, abPassword);
    }
    memset(&request, 0, sizeof(request));
    return ret;
}

// Splits the access byte into the fields that SetUserAccess takes, so a caller can read, change
// and write back one structure. For example 0x34 gives privilege limit 4, messaging 1, link
// authentication 1 and callback only 0.
unsigned short CIPMI_COMM::GetUserAccess(unsigned short userId, unsigned short channel, IPMI_USER_ACCESS* access)
{
    IPMI_GET_USER_ACCESS get = {};
    get.Request.bChannel = static_cast<uint8_t>(channel);
    get.Request.bUserId = static_cast<uint8_t>(userId);
    unsigned short wLength = sizeof(get.Answer);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kGetUserAccess, sizeof(get.Request), &wLength,
                                        reinterpret_cast<unsigned char*>(&get));
    // These two codes count as a user without any access: the caller gets a zeroed structure and
    // success.
    if (ret == 0x131 || ret == 0x132) {
        *access = IPMI_USER_ACCESS();
        return IPMI_RET_OK;
    }
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < sizeof(get.Answer))
        return IPMI_RET_SHORT;
    const uint8_t bits = get.Answer.bAccess;
    access->wPrivilegeLimit = bits & 0x0F;
    access->wIpmiMessaging = (bits >> 4) & 1;
    access->wLinkAuthentication = (bits >> 5) & 1;
    access->wCallbackOnly = (bits >> 6) & 1;
    return IPMI_RET_OK;
}

// Packs the flags and the channel into the first byte: messaging 1, link authentication 1,
// callback 0 on channel 1 give 80h + 20h + 10h + 01h = B1h. The three-byte form is tried first and
// the four-byte form only if the controller objects to the length.
unsigned short CIPMI_COMM::SetUserAccess(unsigned short userId, unsigned short channel, IPMI_USER_ACCESS* access)
{
    const unsigned char head =
        static_cast<unsigned char>(0x80 | (access->wCallbackOnly & 1) << 6 | (access->wLinkAuthentication & 1) << 5 |
                                   (access->wIpmiMessaging & 1) << 4 | (channel & 0x0F));
    const IPMI_SET_USER_ACCESS_REQUEST request = {head, static_cast<uint8_t>(userId),
                                                  static_cast<uint8_t>(access->wPrivilegeLimit), 0x00};
    // The answer may overwrite the buffer that is sent, so request stays untouched as the source
    // for a second attempt.
    IPMI_SET_USER_ACCESS_REQUEST sent = request;
    unsigned short wLength = 0;
    unsigned short ret =
        ExecuteCommand(IPMI_NETFN_APP, kSetUserAccess, offsetof(IPMI_SET_USER_ACCESS_REQUEST, bSessionLimit), &wLength,
                       reinterpret_cast<unsigned char*>(&sent));
    // 0x1C7 carries completion code C7h; the repeat adds the session limit byte, which is 0.
    if (ret == 0x1C7) {
        sent = request;
        wLength = 0;
        ret = ExecuteCommand(IPMI_NETFN_APP, kSetUserAccess, sizeof(sent), &wLength,
                             reinterpret_cast<unsigned char*>(&sent));
    }
    return ret;
}

unsigned short CIPMI_COMM::GetLANConfigParm(unsigned short channel, unsigned short selector, unsigned short setSelector,
                                            unsigned short* length, unsigned char* data)
{
    dprintf("GetLANConfigParm(Channel=%u, ParmSelector=%u)\n", channel, selector);
    return GetConfigParm(*this, kGetLanConfigParm, channel, selector, setSelector, length, data);
}

unsigned short CIPMI_COMM::SetLANConfigParm(unsigned short channel, unsigned short selector, unsigned short length,
                                            unsigned char* data)
{
    dprintf("SetLANConfigParm(Channel=%u, ParmSelector=%u)\n", channel, selector);
    const unsigned char head[2] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_TRANSPORT, kSetLanConfigParm, head, 2, length, data, 20);
}

unsigned short CIPMI_COMM::GetSerialConfigParm(unsigned short channel, unsigned short selector,
                                               unsigned short setSelector, unsigned short* length, unsigned char* data)
{
    return GetConfigParm(*this, kGetSerialConfigParm, channel, selector, setSelector, length, data);
}

unsigned short CIPMI_COMM::SetSerialConfigParm(unsigned short channel, unsigned short selector, unsigned short length,
                                               unsigned char* data)
{
    const unsigned char head[2] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_TRANSPORT, kSetSerialConfigParm, head, 2, length, data, 20);
}

// There is no channel byte, so the head is one byte and the data may be 21 bytes long, one more
// than for the other setters.
unsigned short CIPMI_COMM::SetPEFConfigParm(unsigned short selector, unsigned short length, unsigned char* data)
{
    const unsigned char head[1] = {static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_SENSOR, kSetPefConfigParm, head, 1, length, data, 21);
}

unsigned short CIPMI_COMM::SetSystemBootOptions(unsigned short selector, unsigned short length, unsigned char* data)
{
    dprintf("SetSystemBootOptions(ParmSelector=%u)\n", selector);
    const unsigned char head[1] = {static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_CHASSIS, kSetSystemBootOptions, head, 1, length, data, 20);
}
