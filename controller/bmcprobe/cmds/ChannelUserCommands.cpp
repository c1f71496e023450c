// Channels, users and the LAN, serial, PEF and boot configuration parameters.
#include <cstring>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"

namespace {
const unsigned short kCmdSetChannelAccess = 0x40;
const unsigned short kCmdGetChannelAccess = 0x41;
const unsigned short kCmdGetChannelInfo = 0x42;
const unsigned short kCmdSetUserAccess = 0x43;
const unsigned short kCmdGetUserAccess = 0x44;
const unsigned short kCmdSetUserName = 0x45;
const unsigned short kCmdGetUserName = 0x46;
const unsigned short kCmdSetUserPassword = 0x47;
const unsigned short kUsers = 63;

unsigned short GetConfigParm(CIPMI_COMM& comm, unsigned short command, unsigned short channel, unsigned short selector,
                             unsigned short setSelector, unsigned short* length, unsigned char* data)
{
    unsigned char abData[21] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(selector),
                                static_cast<unsigned char>(setSelector), 0x00};
    unsigned short wLength = sizeof(abData);
    unsigned short ret = comm.ExecuteCommand(IPMI_NETFN_TRANSPORT, command, 4, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 1)
        return IPMI_RET_SHORT;
    unsigned short n = static_cast<unsigned short>(wLength - 1);
    if (n > *length)
        n = *length;
    memcpy(data, abData + 1, n);
    *length = n;
    return IPMI_RET_OK;
}

unsigned short SetWithHead(CIPMI_COMM& comm, unsigned short netFnLun, unsigned short command,
                           const unsigned char* head, unsigned short nHead, unsigned short length,
                           const unsigned char* data, unsigned short limit)
{
    if (length > limit)
        return IPMI_RET_SHORT;
    unsigned char abData[2 + 21];
    memcpy(abData, head, nHead);
    if (length > 0)
        memcpy(abData + nHead, data, length);
    unsigned short wLength = 0;
    return comm.ExecuteCommand(netFnLun, command, static_cast<unsigned short>(nHead + length), &wLength, abData);
}
} // namespace

unsigned short CIPMI_COMM::GetChannelInfo()
{
    m_wChannelCount = 0;
    if (m_pChannelList == nullptr) {
        m_pChannelList = new (std::nothrow) unsigned char[8][9]();
        if (m_pChannelList == nullptr)
            return IPMI_RET_MEMORY;
    }
    for (unsigned char channel = 0; channel < 8; ++channel) {
        dprintf("GetChannelInfo(ChannelNumber=%u)\n", channel);
        unsigned char abData[9] = {channel};
        unsigned short wLength = 9;
        if (ExecuteCommand(IPMI_NETFN_APP, kCmdGetChannelInfo, 1, &wLength, abData) != IPMI_RET_OK)
            continue;
        memset(m_pChannelList[m_wChannelCount], 0, 9);
        memcpy(m_pChannelList[m_wChannelCount], abData, wLength < 9 ? wLength : 9);
        ++m_wChannelCount;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::GetChannelAccess(unsigned short channel, unsigned short volatileSetting,
                                            unsigned short* access)
{
    unsigned char abData[2] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(volatileSetting ? 0x80 : 0x40)};
    unsigned short wLength = 2;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kCmdGetChannelAccess, 2, &wLength, abData);
    if (access != nullptr)
        *access = static_cast<unsigned short>(abData[0] | abData[1] << 8);
    return ret;
}

unsigned short CIPMI_COMM::SetChannelAccess(unsigned short channel, unsigned short access)
{
    unsigned char abData[3] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(access),
                               static_cast<unsigned char>(access >> 8)};
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_APP, kCmdSetChannelAccess, 3, &wLength, abData);
}

unsigned short CIPMI_COMM::GetUserNames()
{
    m_wUserCount = 0;
    if (m_pUserNames == nullptr) {
        m_pUserNames = new (std::nothrow) char[kUsers][17]();
        if (m_pUserNames == nullptr)
            return IPMI_RET_MEMORY;
    }
    for (unsigned short id = 1; id <= kUsers; ++id) {
        unsigned char abData[16] = {static_cast<unsigned char>(id)};
        unsigned short wLength = 16;
        unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kCmdGetUserName, 1, &wLength, abData);
        char* entry = m_pUserNames[id - 1];
        if (ret == IPMI_RET_OK || ret == 0x131) {
            memset(entry, 0, 17);
            memcpy(entry, abData, ret == IPMI_RET_OK && wLength < 16 ? wLength : 16);
        } else if (ret == 0x132 || ret == 0x1CC) {
            memset(entry, ' ', 16);
        } else {
            break;
        }
        if (id == 1 && entry[0] == 0)
            strcpy(entry, "<null user>");
        entry[16] = 0;
        ++m_wUserCount;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::SetUserConfiguration(unsigned short userId, char* name, char* password,
                                                unsigned short enable)
{
    unsigned short wLength = 0;
    unsigned short ret;
    if (userId != 1) {
        unsigned char abName[17] = {static_cast<unsigned char>(userId)};
        if (name != nullptr)
            memcpy(abName + 1, name, strnlen(name, 16));
        ret = ExecuteCommand(IPMI_NETFN_APP, kCmdSetUserName, 17, &wLength, abName);
        if (ret != IPMI_RET_OK && ret != 0x1CC)
            return ret;
    }
    const size_t n = password != nullptr ? strlen(password) : 0;
    const bool bLong = n > 16;
    unsigned char abPassword[22] = {static_cast<unsigned char>(userId | (bLong ? 0x80 : 0)), 0x02};
    if (n > 0)
        memcpy(abPassword + 2, password, n < 20 ? n : 20);
    ret = ExecuteCommand(IPMI_NETFN_APP, kCmdSetUserPassword, bLong ? 22 : 18, &wLength, abPassword);
    if (ret == IPMI_RET_OK) {
        abPassword[0] = static_cast<unsigned char>(userId);
        abPassword[1] = (enable & 1) ? 0x01 : 0x00;
        ret = ExecuteCommand(IPMI_NETFN_APP, kCmdSetUserPassword, 18, &wLength, abPassword);
    }
    memset(abPassword, 0, sizeof(abPassword));
    return ret;
}

unsigned short CIPMI_COMM::GetUserAccess(unsigned short userId, unsigned short channel, IPMI_USER_ACCESS* access)
{
    unsigned char abData[4] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(userId)};
    unsigned short wLength = 4;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kCmdGetUserAccess, 2, &wLength, abData);
    if (ret == 0x131 || ret == 0x132) {
        *access = IPMI_USER_ACCESS();
        return IPMI_RET_OK;
    }
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 4)
        return IPMI_RET_SHORT;
    access->wPrivilegeLimit = abData[3] & 0x0F;
    access->wIpmiMessaging = (abData[3] >> 4) & 1;
    access->wLinkAuthentication = (abData[3] >> 5) & 1;
    access->wCallbackOnly = (abData[3] >> 6) & 1;
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::SetUserAccess(unsigned short userId, unsigned short channel, IPMI_USER_ACCESS* access)
{
    const unsigned char head = static_cast<unsigned char>(0x80 | (access->wCallbackOnly & 1) << 6 |
                                                          (access->wLinkAuthentication & 1) << 5 |
                                                          (access->wIpmiMessaging & 1) << 4 | (channel & 0x0F));
    unsigned char abData[4] = {head, static_cast<unsigned char>(userId),
                               static_cast<unsigned char>(access->wPrivilegeLimit), 0x00};
    unsigned short wLength = 0;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kCmdSetUserAccess, 3, &wLength, abData);
    if (ret == 0x1C7) {
        unsigned char abFull[4] = {head, static_cast<unsigned char>(userId),
                                   static_cast<unsigned char>(access->wPrivilegeLimit), 0x00};
        wLength = 0;
        ret = ExecuteCommand(IPMI_NETFN_APP, kCmdSetUserAccess, 4, &wLength, abFull);
    }
    return ret;
}

unsigned short CIPMI_COMM::GetLANConfigParm(unsigned short channel, unsigned short selector,
                                            unsigned short setSelector, unsigned short* length, unsigned char* data)
{
    dprintf("GetLANConfigParm(Channel=%u, ParmSelector=%u)\n", channel, selector);
    return GetConfigParm(*this, 0x02, channel, selector, setSelector, length, data);
}

unsigned short CIPMI_COMM::SetLANConfigParm(unsigned short channel, unsigned short selector, unsigned short length,
                                            unsigned char* data)
{
    dprintf("SetLANConfigParm(Channel=%u, ParmSelector=%u)\n", channel, selector);
    const unsigned char head[2] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_TRANSPORT, 0x01, head, 2, length, data, 20);
}

unsigned short CIPMI_COMM::GetSerialConfigParm(unsigned short channel, unsigned short selector,
                                               unsigned short setSelector, unsigned short* length, unsigned char* data)
{
    return GetConfigParm(*this, 0x11, channel, selector, setSelector, length, data);
}

unsigned short CIPMI_COMM::SetSerialConfigParm(unsigned short channel, unsigned short selector, unsigned short length,
                                               unsigned char* data)
{
    const unsigned char head[2] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_TRANSPORT, 0x10, head, 2, length, data, 20);
}

unsigned short CIPMI_COMM::SetPEFConfigParm(unsigned short selector, unsigned short length, unsigned char* data)
{
    const unsigned char head[1] = {static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_SENSOR, 0x12, head, 1, length, data, 21);
}

unsigned short CIPMI_COMM::SetSystemBootOptions(unsigned short selector, unsigned short length, unsigned char* data)
{
    dprintf("SetSystemBootOptions(ParmSelector=%u)\n", selector);
    const unsigned char head[1] = {static_cast<unsigned char>(selector)};
    return SetWithHead(*this, IPMI_NETFN_CHASSIS, 0x08, head, 1, length, data, 20);
}
