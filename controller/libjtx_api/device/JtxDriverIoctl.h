// I/O controls of the transfer driver node /dev/lf_jtx (type 'F') and the
// blocks they carry, in native byte order. The ioctl result is the number of
// bytes the driver delivered. The size bits of some codes do not match their
// blocks; the codes are the driver's and stay as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

const char kJtxDriverNode[] = "/dev/lf_jtx";
const char kJtxDriverName[] = "lf_jtx";

enum : uint32_t {
    IOCTL_JTX_GET_CHIP_ID = 0x80044601u,
    IOCTL_JTX_SET_QUEUE_PARAMS = 0x400C4602u,
    IOCTL_JTX_SEND_MSG = 0x4004460Au,
    IOCTL_JTX_RECEIVE_MSG = 0x8004460Bu,
    IOCTL_JTX_GET_H2B_STATUS = 0x8004460Cu,
    IOCTL_JTX_GET_B2H_STATUS = 0x8004460Du,
    IOCTL_JTX_SET_H2B_STATUS = 0x4004460Eu,
    IOCTL_JTX_SET_B2H_STATUS = 0x4004460Fu,
    IOCTL_JTX_READ_PKG_DATA = 0xC00C4614u,
    IOCTL_JTX_WRITE_PKG_DATA = 0xC00C4615u,
    IOCTL_JTX_READ_HD_DATA = 0x800C461Eu,
    IOCTL_JTX_WRITE_HD_DATA = 0x400C461Fu,
};

#pragma pack(push, 1)
struct JtxQueueParamsBlock {
    uint32_t sendOffset;
    uint32_t sendSize;
    uint32_t receiveOffset;
    uint32_t receiveSize;
};
// Head of the read and write blocks: an offset and a size, then size bytes.
struct JtxDataBlockHead {
    uint32_t offset;
    uint32_t size;
};
#pragma pack(pop)
static_assert(sizeof(JtxQueueParamsBlock) == 16, "queue parameter block");
static_assert(sizeof(JtxDataBlockHead) == 8, "data block head");
static_assert(offsetof(JtxDataBlockHead, size) == 4, "size behind the offset");
