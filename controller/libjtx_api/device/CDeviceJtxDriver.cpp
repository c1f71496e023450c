/*
 * Carries out the transfer interface by sending I/O controls to the driver node through m_Io,
 * which runs in shared-handle mode. Open has to succeed before the controls work; Detect and
 * GetDriverInfo need no open node, as they look only at the file system. Words and status values
 * travel as plain 4-byte buffers, shared memory and packets as an offset and size head followed by
 * the data. Replies that carry data are checked against the expected byte count before they are
 * used.
 */
#include "CDeviceJtxDriver.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "CDebug.h"
#include "JtxDriverIoctl.h"
#include "JtxStrings.h"

namespace {

const uint32_t kShareReadWrite = 3;
const uint32_t kOpenAppend = 3;
const uint32_t kFlagsNormal = 0x80;

// Builds the head and payload as one contiguous buffer, so 24 data bytes make a 32-byte block.
// With size 0 the data pointer is not touched and may be null.
JtxBytes DataBlock(uint32_t offset, const uint8_t* data, uint32_t size)
{
    JtxBytes block(sizeof(JtxDataBlockHead) + size);
    JtxDataBlockHead head = {offset, size};
    memcpy(block.data(), &head, sizeof head);
    if (size)
        memcpy(block.data() + sizeof head, data, size);
    return block;
}

}  // namespace

// Uses stat alone, so the node is neither opened nor are its permissions tried. Any stat failure
// gives 19, not only a missing node.
uint32_t CDeviceJtxDriver::Detect()
{
    JTX_TRACE(4, "\nCDeviceIo           : Check whether device \"%s\" exists...", kJtxDriverNode);
    struct stat st;
    if (stat(kJtxDriverNode, &st) == 0) {
        JTX_TRACE(4, "\nCDeviceIo           :   -> device exists");
        return 0;
    }
    JTX_TRACE(4, "\nCDeviceIo           :   -> device does NOT exist");
    return 19;
}

bool CDeviceJtxDriver::Open()
{
    JTX_TRACE(4, "\nDevJtxDrv           : Open JTX device driver...");
    // This disposition adds O_APPEND but not O_CREAT, so a missing node makes Open fail instead of
    // leaving a regular file in its place. Calling Open again on an open device returns true with
    // the same handle.
    bool ok =
        m_Io.Open(kJtxDriverNode, kDeviceAccessRead | kDeviceAccessWrite, kShareReadWrite, kOpenAppend, kFlagsNormal);
    if (ok) {
        JTX_TRACE(4, "\nDevJtxDrv           :   device driver successfully opened");
        return true;
    }
    JTX_TRACE(1, "\n\nDevJtxDrv           : ## ERROR! Failed to open JTX device (0x%08X)!", m_Io.LastError());
    return false;
}

bool CDeviceJtxDriver::Close()
{
    JTX_TRACE(4, "\nDevJtxDrv           : Close device driver connection");
    return m_Io.Close();
}

bool CDeviceJtxDriver::GetChipId(uint32_t& chip)
{
    chip = 0;
    uint32_t returned = 0;
    JTX_TRACE(4, "\nDevJtxDrv           : IOCTL_JTX_GET_CHIP_ID - read chip id");
    if (!m_Io.IoControl(IOCTL_JTX_GET_CHIP_ID, &returned, nullptr, 0, &chip, sizeof chip))
        return false;
    // Only a short reply is refused here; ReadStatus wants the exact size. The answer goes
    // straight into chip, so after a short delivery of 2 bytes chip may already have changed
    // although the result is false.
    if (returned < sizeof chip) {
        JTX_TRACE(1, "\n\nDevJtxDrv (GetChip) : ## ERROR! Unsufficient reply data (%d) in IOCTL_JTX_GET_CHIP_ID!\n",
                  static_cast<int>(returned));
        return false;
    }
    return true;
}

// The name is set only once the version file under /sys/module/lf_jtx has been read, so on failure
// the caller's name is unchanged.
bool CDeviceJtxDriver::GetDriverInfo(std::string& name, std::string& version)
{
    std::string path = std::string("/sys/module/") + kJtxDriverName + "/version";
    if (!ReadTextFile(version, path.c_str()))
        return false;
    name = kJtxDriverName;
    return true;
}

bool CDeviceJtxDriver::SetQueueParams(uint32_t sendOffset, uint32_t sendSize, uint32_t receiveOffset,
                                      uint32_t receiveSize)
{
    JTX_TRACE(3, "\n\nDevJtxMM (SetQParam): Set important JTX queue parameters");
    JTX_TRACE(3, "\nDevJtxMM (SetQParam):   send queue    - offset = 0x%04X, size = 0x%04X", sendOffset, sendSize);
    JTX_TRACE(3, "\nDevJtxMM (SetQParam):   receive queue - offset = 0x%04X, size = 0x%04X", receiveOffset,
              receiveSize);
    // The field order is the layout the driver receives: send offset and size, then receive offset
    // and size, 16 bytes in all. No data comes back, so the result of the control alone decides.
    JtxQueueParamsBlock block = {sendOffset, sendSize, receiveOffset, receiveSize};
    bool ok = m_Io.IoControl(IOCTL_JTX_SET_QUEUE_PARAMS, nullptr, &block, sizeof block, nullptr, 0);
    JTX_TRACE(3, "\n\nDevJtxMM (SetQParam): -> set parameters %s", ok ? "successfully done" : "FAILED!");
    return ok;
}

bool CDeviceJtxDriver::SendMessage(uint32_t word)
{
    JTX_TRACE(4, "\nDevJtxDrv           : IOCTL_JTX_SEND_MSG - sending message 0x%08X", word);
    return m_Io.IoControl(IOCTL_JTX_SEND_MSG, nullptr, &word, sizeof word, nullptr, 0);
}

// Returns false for an empty queue as well as for an error; only the trace tells them apart. word
// is written only when a whole message arrived.
bool CDeviceJtxDriver::GetMessage(uint32_t& word)
{
    uint32_t value = 0, returned = 0;
    if (!m_Io.IoControl(IOCTL_JTX_RECEIVE_MSG, &returned, nullptr, 0, &value, sizeof value)) {
        JTX_TRACE(1, "\n\nDevJtxDrv (GetMsg)  : ## ERROR! IOCTL_JTX_RECEIVE_MSG failed!");
        return false;
    }
    // Tested before the size check, because 0 also differs from 4 and an idle queue would be
    // traced as a fatal error on each poll.
    if (returned == 0) {
        JTX_TRACE(5, "\nDevJtxDrv (GetMsg)  :   -> no message available");
        return false;
    }
    if (returned != sizeof value) {
        JTX_TRACE(1,
                  "\n\nDevJtxDrv (GetMsg)  : ## FATAL ERROR! Received message size %d is not sizeof unsigned int - fix "
                  "this!!",
                  static_cast<int>(returned));
        return false;
    }
    word = value;
    return true;
}

// Reads into a local, so value keeps its old content on failure. Unlike in GetMessage, 0 delivered
// bytes are an error here: a status register has no empty state. name serves the trace only.
bool CDeviceJtxDriver::ReadStatus(uint32_t code, const char* name, uint32_t& value)
{
    uint32_t v = 0, returned = 0;
    if (!m_Io.IoControl(code, &returned, nullptr, 0, &v, sizeof v)) {
        JTX_TRACE(1, "\n\nDevJtxDrv           : ## ERROR! IOCTL_JTX_GET_%s_STATUS failed!", name);
        return false;
    }
    if (returned != sizeof v) {
        JTX_TRACE(1,
                  "\n\nDevJtxDrv           : ## FATAL ERROR! Received %s status size %d is not sizeof unsigned int - "
                  "fix this!!",
                  name, static_cast<int>(returned));
        return false;
    }
    value = v;
    return true;
}

bool CDeviceJtxDriver::WriteStatus(uint32_t code, const char* name, uint32_t value)
{
    if (!m_Io.IoControl(code, nullptr, &value, sizeof value, nullptr, 0)) {
        JTX_TRACE(1, "\n\nDevJtxDrv           : ## ERROR! IOCTL_JTX_SET_%s_STATUS failed!", name);
        return false;
    }
    JTX_TRACE(5, "\nDevJtxDrv           :   %s status successfully set", name);
    return true;
}

bool CDeviceJtxDriver::GetStatusHost2Bmc(uint32_t& value) { return ReadStatus(IOCTL_JTX_GET_H2B_STATUS, "H2B", value); }

bool CDeviceJtxDriver::GetStatusBmc2Host(uint32_t& value) { return ReadStatus(IOCTL_JTX_GET_B2H_STATUS, "B2H", value); }

bool CDeviceJtxDriver::SetStatusHost2Bmc(uint32_t value) { return WriteStatus(IOCTL_JTX_SET_H2B_STATUS, "H2B", value); }

bool CDeviceJtxDriver::SetStatusBmc2Host(uint32_t value) { return WriteStatus(IOCTL_JTX_SET_B2H_STATUS, "B2H", value); }

// The offset travels in the block's head, so head and data reach the driver in a single control.
// The size is not compared with the window here; a refusal has to come from the driver.
bool CDeviceJtxDriver::WriteShmem(const uint8_t* data, uint32_t offset, uint32_t size)
{
    JTX_TRACE(4, "\nDevJtxDrv (WrShmem) : IOCTL_JTX_WRITE_HD_DATA - write %d bytes to shared memory at 0x%04X",
              static_cast<int>(size), offset);
    JtxBytes block = DataBlock(offset, data, size);
    return m_Io.IoControl(IOCTL_JTX_WRITE_HD_DATA, nullptr, block.data(), static_cast<uint32_t>(block.size()), nullptr,
                          0);
}

bool CDeviceJtxDriver::ReadShmem(JtxBytes& out, uint32_t offset, uint32_t size)
{
    JTX_TRACE(4, "\nDevJtxDrv (RdShmem) : IOCTL_JTX_READ_HD_DATA - read %d bytes from shared memory at 0x%04X",
              static_cast<int>(size), offset);
    JtxDataBlockHead request = {offset, size};
    // The reply repeats the head in front of the data. Reading 16 bytes sends 8 and expects 24
    // back.
    JtxBytes reply(sizeof(JtxDataBlockHead) + size);
    uint32_t returned = 0;
    if (!m_Io.IoControl(IOCTL_JTX_READ_HD_DATA, &returned, &request, sizeof request, reply.data(),
                        static_cast<uint32_t>(reply.size()))) {
        // A failed control empties out, while the size mismatch below leaves it as it was. Callers
        // should go by the result, not by the vector.
        out.clear();
        return false;
    }
    JtxDataBlockHead head;
    memcpy(&head, reply.data(), sizeof head);
    // The delivered size field must be the one asked for: more would read
    // beyond the reply, less would hand out bytes the driver never wrote.
    if (returned != reply.size() || head.size != size) {
        // Traces whichever value was wrong. With 8 bytes asked for and a size field of 12, it
        // reports 12 + 8 = 20 against the expected 16.
        JTX_TRACE(1,
                  "\n\nDevJtxDrv (RdShmem) : ## ERROR! Unexpected read data size (returns %d, expected %d) for "
                  "IOCTL_JTX_READ_HD_DATA!",
                  static_cast<int>(returned != reply.size() ? returned : head.size + sizeof head),
                  static_cast<int>(reply.size()));
        return false;
    }
    out.assign(reply.begin() + sizeof head, reply.end());
    return true;
}

bool CDeviceJtxDriver::SendPacket(const JtxBytes& packet, uint32_t& writeOffset)
{
    JTX_TRACE(4,
              "\nDevJtxDrv (SendPack): IOCTL_JTX_WRITE_PKG_DATA - write packet data with 0x%02X (%d) bytes to shared "
              "memory at queue offset 0x%04X",
              static_cast<unsigned>(packet.size()), static_cast<int>(packet.size()), writeOffset);
    // Sends the head and the whole packet but takes back only an 8-byte head, whose offset is the
    // next write position. The driver works out the wrap: 24 bytes at 0x30 in a 0x40 ring come
    // back as 0x08. On failure writeOffset stays, so the caller can retry from the same place.
    JtxBytes block = DataBlock(writeOffset, packet.data(), static_cast<uint32_t>(packet.size()));
    JtxDataBlockHead reply = {};
    if (!m_Io.IoControl(IOCTL_JTX_WRITE_PKG_DATA, nullptr, block.data(), static_cast<uint32_t>(block.size()), &reply,
                        sizeof reply)) {
        JTX_TRACE(1, "\n\nDevJtxDrv (SendPack): ## ERROR! IOCTL_JTX_WRITE_PKG_DATA failed (0x%08X)!\n",
                  static_cast<unsigned>(errno));
        return false;
    }
    writeOffset = reply.offset;
    return true;
}

bool CDeviceJtxDriver::ReadPacket(JtxBytes& out, uint32_t& readOffset, uint32_t size)
{
    JTX_TRACE(4,
              "\nDevJtxDrv (ReadPack): IOCTL_JTX_READ_PKG_DATA - read packet data with 0x%02X (%d) bytes from shared "
              "memory at queue offset 0x%04X",
              size, static_cast<int>(size), readOffset);
    JtxDataBlockHead request = {readOffset, size};
    JtxBytes reply(sizeof(JtxDataBlockHead) + size);
    uint32_t returned = 0;
    if (!m_Io.IoControl(IOCTL_JTX_READ_PKG_DATA, &returned, &request, sizeof request, reply.data(),
                        static_cast<uint32_t>(reply.size()))) {
        // Drops everything in out, including data that earlier calls appended.
        out.clear();
        return false;
    }
    JtxDataBlockHead head;
    memcpy(&head, reply.data(), sizeof head);
    if (returned != reply.size() || head.size != size) {
        JTX_TRACE(1,
                  "\n\nDevJtxDrv (ReadPack): ## ERROR! Unexpected IOCTL return data size (returns %d, expected %d) for "
                  "IOCTL_JTX_READ_PKG_DATA!",
                  static_cast<int>(returned != reply.size() ? returned : head.size + sizeof head),
                  static_cast<int>(reply.size()));
        return false;
    }
    // Moved only after both size checks, so a rejected reply leaves the read position and out
    // unchanged.
    readOffset = head.offset;
    // Appends where ReadShmem replaces, which lets a caller collect a packet over several reads. 8
    // bytes read at 0x3C in a 0x40 ring are added in order and leave readOffset at 4.
    out.insert(out.end(), reply.begin() + sizeof head, reply.end());
    return true;
}
