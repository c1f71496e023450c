// Local kind: the OpenIPMI driver's device node.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "BmcOutput.h"
#include "CIPMI_INTERFACE.h"
#include "TraceMask.h"

namespace {
const char kDevice[] = "/dev/ipmi0";
const size_t kAddressRoom = 40;
const size_t kDataRoom = 64;
const long kIpmbWaitMicros = 250000;

// The two counters run apart, so a system request and an IPMB request can carry the same msgid;
// ReceiveFromDriver compares the address type as well for that reason. Both are shared by all
// CIPMI_INTERFACE objects.
long s_lSystemMsgId = 0;
long s_lIpmbMsgId = 0;

// Leaves the trace line open: one caller ends it with a newline, the IPMB caller first adds the
// target address. The data goes through IpmiTraceDataBytes, so that passwords come out as
// asterisks.
void TraceRequest(unsigned short netFnLun, unsigned short command, unsigned short requestLength,
                  const unsigned char* data)
{
    dprintf("S: N=%02X C=%02X D=", netFnLun, command);
    IpmiTraceDataBytes(netFnLun, command, data, requestLength);
}
}  // namespace

unsigned short CIPMI_INTERFACE::InitializeInterfaceOpenIPMI()
{
    dprintf("InitializeInterfaceOpenIPMI()\n");
    // A second call keeps the open descriptor; opening again would overwrite it without closing
    // it.
    if (m_iDriver >= 0)
        return IPMI_RET_OK;
    dprintf("  open(\"%s\")\n", kDevice);
    m_iDriver = open(kDevice, O_RDWR);
    dprintf("    FileDescriptor = %d, errno = %d\n", m_iDriver, m_iDriver < 0 ? errno : 0);
    if (m_iDriver < 0)
        return IPMI_RET_DRV_OPEN;
    dprintf("  ioctl(IPMICTL_SET_GETS_EVENTS_CMD)\n");
    // Zero turns off delivery of asynchronous events to this descriptor, so they do not mix with
    // the answers that ReceiveFromDriver reads.
    int iEvents = 0;
    int res = ioctl(m_iDriver, IPMICTL_SET_GETS_EVENTS_CMD, &iEvents);
    dprintf("    Res = %d, errno = %d\n", res, res < 0 ? errno : 0);
    return res < 0 ? IPMI_RET_DRV_EVENTS : IPMI_RET_OK;
}

void CIPMI_INTERFACE::ReleaseInterfaceOpenIPMI()
{
    if (m_iDriver >= 0)
        close(m_iDriver);
    // With -1 a repeated release skips close(), and both send methods return IPMI_RET_DRV_OPEN
    // until the device is opened again.
    m_iDriver = -1;
}

// Waits for and takes the response to msgid; responses to earlier requests (a late
// IPMB time-out answer) are dropped. bLimited: an IPMB request, at most 250 ms in all.
unsigned short CIPMI_INTERFACE::ReceiveFromDriver(int msgid, bool bLimited, unsigned short requestNetFnLun,
                                                  unsigned short requestCommand, unsigned short* responseLength,
                                                  unsigned char* data)
{
    // Must stay outside the loop: Linux select() writes the time still left back into it, so a
    // dropped answer does not restart the wait. If a stale answer comes after 100 ms, the next
    // round waits about 150 ms.
    timeval tvLeft = {0, kIpmbWaitMicros};
    for (;;) {
        dprintf("  select()\n");
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(m_iDriver, &fds);
        // A null time-out blocks until the driver has something to read, so only an IPMB request
        // can end with res == 0.
        int res = select(m_iDriver + 1, &fds, nullptr, nullptr, bLimited ? &tvLeft : nullptr);
        dprintf("    Res = %d, errno = %d\n", res, res < 0 ? errno : 0);
        if (res < 0)
            return IPMI_RET_DRV_SELECT;
        if (res == 0 || !FD_ISSET(m_iDriver, &fds))
            return IPMI_RET_DRV_NOT_READY;

        unsigned char abAddress[kAddressRoom] = {};
        unsigned char abData[kDataRoom] = {};
        ipmi_recv recv;
        memset(&recv, 0, sizeof(recv));
        recv.addr = abAddress;
        recv.addr_len = sizeof(abAddress);
        recv.msg.data = abData;
        recv.msg.data_len = sizeof(abData);
        dprintf("  ioctl(IPMICTL_RECEIVE_MSG_TRUNC)\n");
        res = ioctl(m_iDriver, IPMICTL_RECEIVE_MSG_TRUNC, &recv);
        // EMSGSIZE means the message was longer than abData. The TRUNC ioctl still delivers the
        // part that fits, so this case goes on like a success, with at most 63 data bytes behind
        // the completion code.
        if (res < 0 && errno != EMSGSIZE) {
            dprintf("    Res = %d, errno = %d\n", res, errno);
            return IPMI_RET_DRV_RECEIVE;
        }
        const ipmi_addr* pAddr = reinterpret_cast<const ipmi_addr*>(abAddress);
        dprintf("    recv_type = %d, addr_type = %d, channel = %u, addr = 0x%02X-0x%02X, addr_len = %u, msgid = %d\n",
                recv.recv_type, pAddr->addr_type, static_cast<unsigned>(pAddr->channel),
                static_cast<unsigned char>(pAddr->data[0]), static_cast<unsigned char>(pAddr->data[1]), recv.addr_len,
                static_cast<int>(recv.msgid));
        const int iExpectType = bLimited ? IPMI_IPMB_ADDR_TYPE : IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
        // Both must match. IPMB request 5 may be answered late, while system request 5 is waiting:
        // the msgid is equal, and only the address type tells them apart.
        if (recv.msgid != msgid || pAddr->addr_type != iExpectType) {
            dprintf("    stale response dropped\n");
            continue;
        }

        unsigned short lun = requestNetFnLun & 3;
        if (pAddr->addr_type == IPMI_SYSTEM_INTERFACE_ADDR_TYPE)
            lun = reinterpret_cast<const ipmi_system_interface_addr*>(abAddress)->lun & 3;
        else if (bLimited && pAddr->addr_type == IPMI_IPMB_ADDR_TYPE)
            lun = reinterpret_cast<const ipmi_ipmb_addr*>(abAddress)->lun & 3;
        // Packs network function and LUN into one value as the callers do: network function 0x07
        // with LUN 0 gives 0x1C, the answer to a request of 0x18.
        unsigned short responseNetFnLun = static_cast<unsigned short>(recv.msg.netfn << 2 | lun);

        size_t nReceived = recv.msg.data_len < kDataRoom ? recv.msg.data_len : kDataRoom;
        if (nReceived == 0)
            return IPMI_RET_DRV_EMPTY;
        unsigned short completionCode = abData[0];
        size_t nCopy = nReceived - 1;
        // *responseLength is the room on entry and the number of bytes copied on return. Of 16
        // bytes received, 15 are data behind the completion code; with room for 8 they are cut to
        // 8, and no error is set here.
        if (nCopy > *responseLength)
            nCopy = *responseLength;
        memcpy(data, abData + 1, nCopy);
        *responseLength = static_cast<unsigned short>(nCopy);
        dprintf("R: N=%02X C=%02X P=%02X D=", responseNetFnLun, recv.msg.cmd, completionCode);
        for (size_t i = 0; i < nCopy; ++i)
            dprintf("%02X ", data[i]);
        dprintf("\n");
        // Data and length are already stored at this point, so the caller's buffer is changed even
        // when CheckResponse returns an error.
        return CheckResponse(requestNetFnLun, requestCommand, responseNetFnLun, recv.msg.cmd, completionCode);
    }
}

unsigned short CIPMI_INTERFACE::SendRequestReceiveResponseMessageOpenIPMI(unsigned short netFnLun,
                                                                          unsigned short command,
                                                                          unsigned short requestLength,
                                                                          unsigned short* responseLength,
                                                                          unsigned char* data)
{
    if (responseLength == nullptr)
        return IPMI_RET_SHORT;
    if (m_iDriver < 0)
        return IPMI_RET_DRV_OPEN;
    TraceRequest(netFnLun, command, requestLength, data);
    dprintf("\n");

    ipmi_system_interface_addr addr;
    memset(&addr, 0, sizeof(addr));
    addr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    addr.channel = IPMI_BMC_CHANNEL;
    // The low two bits are the LUN, the rest is the network function: 0xB9 splits into 0x2E and
    // LUN 1.
    addr.lun = static_cast<unsigned char>(netFnLun & 3);
    ipmi_req req;
    memset(&req, 0, sizeof(req));
    req.addr = reinterpret_cast<unsigned char*>(&addr);
    req.addr_len = sizeof(addr);
    req.msgid = s_lSystemMsgId++;
    req.msg.netfn = static_cast<unsigned char>(netFnLun >> 2);
    req.msg.cmd = static_cast<unsigned char>(command);
    req.msg.data = data;
    req.msg.data_len = requestLength;

    dprintf("  ioctl(IPMICTL_SEND_COMMAND)\n");
    int res = ioctl(m_iDriver, IPMICTL_SEND_COMMAND, &req);
    dprintf("    Res = %d, errno = %d\n", res, res < 0 ? errno : 0);
    // The ioctl only hands the request over; the answer comes later and is found by its msgid.
    // After a failed send there is no answer to expect, and this wait has no time limit.
    unsigned short ret =
        res < 0 ? static_cast<unsigned short>(IPMI_RET_DRV_SEND)
                : ReceiveFromDriver(static_cast<int>(req.msgid), false, netFnLun, command, responseLength, data);
    if (ret != IPMI_RET_OK)
        dprintf("Ret = 0x%04X\n", ret);
    return ret;
}

unsigned short
CIPMI_INTERFACE::SendRequestReceiveResponseMessageOpenIPMB(unsigned short slaveAddress, unsigned short netFnLun,
                                                           unsigned short command, unsigned short requestLength,
                                                           unsigned short* responseLength, unsigned char* data)
{
    if (responseLength == nullptr)
        return IPMI_RET_SHORT;
    if (m_iDriver < 0)
        return IPMI_RET_DRV_OPEN;
    TraceRequest(netFnLun, command, requestLength, data);
    dprintf(" {%02X}\n", slaveAddress);

    ipmi_ipmb_addr addr;
    memset(&addr, 0, sizeof(addr));
    addr.addr_type = IPMI_IPMB_ADDR_TYPE;
    addr.channel = 0;
    addr.slave_addr = static_cast<unsigned char>(slaveAddress);
    addr.lun = static_cast<unsigned char>(netFnLun & 3);
    ipmi_req req;
    memset(&req, 0, sizeof(req));
    req.addr = reinterpret_cast<unsigned char*>(&addr);
    req.addr_len = sizeof(addr);
    req.msgid = s_lIpmbMsgId++;
    req.msg.netfn = static_cast<unsigned char>(netFnLun >> 2);
    req.msg.cmd = static_cast<unsigned char>(command);
    req.msg.data = data;
    req.msg.data_len = requestLength;

    dprintf("  ioctl(IPMICTL_SEND_COMMAND)\n");
    int res = ioctl(m_iDriver, IPMICTL_SEND_COMMAND, &req);
    dprintf("    Res = %d, errno = %d\n", res, res < 0 ? errno : 0);
    // Here the wait is limited, since an absent target may never answer. An answer that comes too
    // late is read and dropped by a later call.
    unsigned short ret =
        res < 0 ? static_cast<unsigned short>(IPMI_RET_DRV_SEND)
                : ReceiveFromDriver(static_cast<int>(req.msgid), true, netFnLun, command, responseLength, data);
    if (ret != IPMI_RET_OK)
        dprintf("Ret = 0x%04X\n", ret);
    return ret;
}
