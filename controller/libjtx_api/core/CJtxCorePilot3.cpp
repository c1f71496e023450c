/*
 * Runs the host side of a link to a BMC over shared memory and a queue of 32-bit message words.
 * Detect and Open choose and prepare the device; SendInitializeShm and SendConnect start the
 * handshake, whose replies arrive in QueueHandler. Packet data travels through two ring queues,
 * and message words announce each packet's offset and acknowledge it. The connection status, where
 * 0 means connected, gates data traffic and Disconnect. QueueHandler must have run once before the
 * handshake may start, and the queue sizes are usable only after CheckShmemGlobalHeader has
 * accepted the headers.
 */
#include "CJtxCorePilot3.h"

#include <stdarg.h>
#include <string.h>

#include <algorithm>

#include "CDebug.h"
#include "CDeviceJtxDriver.h"
#include "CDeviceJtxMemMap.h"
#include "IpmiMask.h"
#include "JtxClock.h"
#include "JtxErrors.h"
#include "JtxStrings.h"

using namespace jtxshm;

namespace {

// Pause kept around accesses to the global header. Connecting spends it three times, 300 ms in
// all: once in SendConnect and twice in WriteHostInfo.
const uint32_t kHeaderWaitMs = 100;

// Rounds up to a whole number of dwords: 5 becomes 8, and 8 stays 8.
uint32_t Up4(uint32_t n) { return (n + 3) & ~3u; }

// Message traces go to level 1 when the message bit of TraceFlags is set.
uint32_t MessageLevel() { return (Debug.TraceFlags & 0x4) ? 1 : 5; }

}  // namespace

// Before C++17 a static constexpr array needs this definition outside the class once its address
// is used, as happens when it is passed to Lock.
constexpr char CJtxCorePilot3::kLockPath[];

CJtxCorePilot3::CJtxCorePilot3()
{
    // Zeroed queue headers have a data size of 0, so ReceiveDataPacket refuses every offset until
    // real headers have been read.
    memset(&m_Global, 0, sizeof m_Global);
    memset(&m_Bmc2Host, 0, sizeof m_Bmc2Host);
    memset(&m_Host2Bmc, 0, sizeof m_Host2Bmc);
    EventCreate(&m_BmcConnected, false, false, "BmcConnected");
}

// The order matters: Disconnect still needs the device to send its messages, and the application
// lock is given up only after this object has let go of the device.
CJtxCorePilot3::~CJtxCorePilot3()
{
    Disconnect();
    m_pDevice.reset();
    m_AppLock.Unlock();
    EventRelease(&m_BmcConnected);
}

// These default bodies do nothing. ReceivePacket is called for failed packets too, so code put
// here has to look at Valid first, and the hooks run inside the method that calls them, mostly on
// the thread that runs QueueHandler.
void CJtxCorePilot3::ReceivePacket(JtxPacket&) {}
void CJtxCorePilot3::OnBmcError(uint32_t, uint8_t) {}
void CJtxCorePilot3::OnPingResponse(uint32_t) {}
void CJtxCorePilot3::OnShmemInitAck(uint32_t, uint8_t) {}
void CJtxCorePilot3::OnBmcConnected(uint32_t) {}
void CJtxCorePilot3::OnBmcProtoRdy(uint16_t, bool) {}

// Discards the message and returns 0. The callers pass 0 for information, 1 for warnings and 2 for
// errors as the first argument.
int CJtxCorePilot3::ReportMessage(uint32_t, const char*, ...) { return 0; }

// Puts the object back to its state before a connection but keeps a device that was already
// detected. The BMC is not told, so a live connection has to be ended with Disconnect beforehand.
void CJtxCorePilot3::ResetState(const char* appName)
{
    m_u32Status = JTX_ERR_NOT_CONNECTED;
    m_bShuttingDown = false;
    m_bBmcProtocolReady = m_bBmcTkmpFragmentation = m_bBmcTkmpEvents = false;
    // The device outlives the reset, so its kind is worked out again from the object itself;
    // without a device the flag is false.
    m_bDeviceIsDriver = m_pDevice && dynamic_cast<CDeviceJtxDriver*>(m_pDevice.get()) != nullptr;
    m_u32ChipId = 0;
    m_u32SendWrite = m_u32SendRead = 0;
    memset(&m_Global, 0, sizeof m_Global);
    memset(&m_Bmc2Host, 0, sizeof m_Bmc2Host);
    memset(&m_Host2Bmc, 0, sizeof m_Host2Bmc);
    m_ChipName.clear();
    // A signal left from an earlier attempt would wake WaitForBmcConnected at once with an
    // outdated result.
    EventReset(&m_BmcConnected);
    m_bShmInitialized = false;
    // Blocks SendInitializeShm and SendConnect until QueueHandler has made another pass.
    m_bHandlerHasRun = false;
    m_i64LastMessage = 0;
    StringFromCString(m_AppName, appName);
}

// Tries an existing device object first, then the driver, then memory mapped access, and keeps the
// first that answers. Returns 0 on success; otherwise the code comes from the memory mapped
// attempt, as the driver's own code is only traced.
uint32_t CJtxCorePilot3::Detect()
{
    m_bShmInitialized = false;
    JTX_TRACE(3, "\nJtxCorePilot        : Detect JTX device...");
    if (m_pDevice) {
        JTX_TRACE(1, "\nJtxCorePilot        : ## WARNING! JTX device class already existing on Detect()!");
        if (m_pDevice->Detect() == 0) {
            ReportMessage(0, "JTX device detected (using %s)", "");
            return 0;
        }
        JTX_TRACE(1, "\nJtxCorePilot        : -> JTX driver not detected; delete class instance and try again");
        // An object that no longer detects its device is dropped, and the search starts afresh
        // with new objects below.
        m_pDevice.reset();
    }
    std::unique_ptr<CDeviceJtx> driver(new CDeviceJtxDriver);
    uint32_t r = driver->Detect();
    if (r == 0) {
        m_pDevice = std::move(driver);
        m_bDeviceIsDriver = true;
        ReportMessage(0, "JTX device detected (using %s)", "JTX device driver");
        return 0;
    }
    JTX_TRACE(1, r == JTX_ERR_NOT_AVAILABLE ? "\nJtxCorePilot        : -> JTX device (by driver) not detected"
                                            : "\nJtxCorePilot        : -> JTX detection error");
    // The driver object is destroyed before the memory mapped access is tried, so the two never
    // exist side by side.
    driver.reset();
    JTX_TRACE(3, "\nJtxCorePilot        :   try using memory mapped JTX access...");
    std::unique_ptr<CDeviceJtx> mapped(new CDeviceJtxMemMap(1));
    r = mapped->Detect();
    if (r == 0) {
        m_pDevice = std::move(mapped);
        m_bDeviceIsDriver = false;
        ReportMessage(0, "JTX device detected (using %s)", "memory mapped I/O");
        return 0;
    }
    // A device that is simply absent is reported as information; any other code is a real
    // detection error and is reported with its number.
    if (r == JTX_ERR_NOT_AVAILABLE) {
        ReportMessage(0, "JTX device not detected");
        JTX_TRACE(2, "\nJtxCorePilot        : ## JTX device not detected");
    } else {
        ReportMessage(2, "Error 0x%02X while detecting JTX device (using %s)", r, "");
    }
    return r;
}

// Needs a successful Detect first. Shared memory stays marked as uninitialized here, since only
// the header check after the BMC's reply can clear it for use.
bool CJtxCorePilot3::Open()
{
    if (!m_pDevice) {
        JTX_TRACE(
            1,
            "\n\nJtxCorePilot (Open) : ## FATAL ERROR! Try to open JTX device but JTX was not detected - fix this!!\n");
        return false;
    }
    m_bShmInitialized = false;
    if (!m_pDevice->Open()) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Open) : ## ERROR! Failed to open JTX device!\n");
        ReportMessage(2, "JTX device detected but device cannot be opened");
        return false;
    }
    // Neither a failed query nor an unknown chip id stops the opening; both are only reported. The
    // id matters later, because packets for a Pilot-4 carry extra dummy bytes.
    if (m_pDevice->GetChipId(m_u32ChipId)) {
        switch (m_u32ChipId) {
        case 4: m_ChipName = "Pilot-4"; break;
        case 6: m_ChipName = "AST2600"; break;
        case 3: m_ChipName = "Pilot-3"; break;
        default: m_ChipName = "<<UNKNOWN>>"; break;
        }
        // Only the fallback name starts with '<', so this one character tells unsupported chips
        // from the named ones.
        if (m_ChipName[0] == '<')
            ReportMessage(2, "JTX device detected but BMC chip id (%d) is not supported", m_u32ChipId);
        else
            ReportMessage(0, "BMC chip name: \"%s\"", m_ChipName.c_str());
    } else {
        ReportMessage(2, "JTX device detected but failed to query BMC chip id (old JTX driver?)");
    }
    if (!m_pDevice->SetStatusHost2Bmc(kStatusHostInitialMask)) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Open) : ## ERROR! Failed to set Host2Bmc message queue interrupt mask!\n");
        ReportMessage(2, "Failed to set Host2Bmc message queue interrupt mask");
        // Without this a caller that sees false would be left with an open device.
        m_pDevice->Close();
        return false;
    }
    return true;
}

// A failure to reset the mask is traced but does not stop the closing, and the result is that of
// the device's Close alone. Clearing the initialized flag makes the send queue report no free
// space.
bool CJtxCorePilot3::Close()
{
    if (!m_pDevice)
        return false;
    if (!m_pDevice->SetStatusHost2Bmc(0))
        JTX_TRACE(1, "\n\nJtxCorePilot (Close): ## ERROR! Failed to reset Host2Bmc message queue interrupt mask!\n");
    bool ok = m_pDevice->Close();
    m_bShmInitialized = false;
    JTX_TRACE(3, "\nJtxCorePilot (Close): JTX device %s closed", ok ? "successfully" : "NOT");
    return ok;
}

// Makes a single attempt, as the timeout is 0. On failure ownerText receives what the lock file
// says about its holder, and is empty if nothing could be read.
bool CJtxCorePilot3::ApplyApplicationLock(const char* appName, std::string& ownerText)
{
    JTX_TRACE(2, "\nJtxCorePilot        : Apply JTX application lock");
    if (m_AppLock.Lock(kLockPath, appName ? appName : "", 0)) {
        JTX_TRACE(3, "\nJtxCorePilot        : -> JTX is free and now will be locked by this application (%s)",
                  appName ? appName : "");
        return true;
    }
    ownerText = m_AppLock.OwnerText();
    std::string tokens[3];
    size_t n = 0;
    std::string current;
    // The appended '#' closes the last token, which would otherwise be lost. "a@b##c" gives "a",
    // "b" and "c": empty parts are skipped, and a fourth part would be dropped.
    for (char c : ownerText + "#") {
        if (c == '#' || c == '@') {
            if (!current.empty() && n < 3)
                tokens[n++] = current;
            current.clear();
        } else {
            current += c;
        }
    }
    JTX_TRACE(1,
              "\n\nJtxCorePilot        : ## ERROR! JTX is already locked by other process \"%s\" (thread id %s, "
              "process id %s)\n",
              tokens[0].c_str(), tokens[1].c_str(), tokens[2].c_str());
    ReportMessage(2, "JTX is locked by other process \"%s\" (thread id %s, process id %s)", tokens[0].c_str(),
                  tokens[1].c_str(), tokens[2].c_str());
    return false;
}

// Returns true when no lock is held, so it may be called without a successful
// ApplyApplicationLock.
bool CJtxCorePilot3::RemoveApplicationLock()
{
    if (!m_AppLock.IsLocked())
        return true;
    JTX_TRACE(2, "\nJtxCorePilot        : Remove JTX application lock");
    return m_AppLock.Unlock();
}

// Blocks until OnConnectAck sets the event. That happens inside QueueHandler, so the thread that
// runs QueueHandler must not wait here: unless the event is already set, it could only time out. A
// result of 0 means connected.
uint32_t CJtxCorePilot3::WaitForBmcConnected(uint32_t seconds)
{
    int r = EventWait(&m_BmcConnected, seconds * 1000u);
    JTX_TRACE(5, "\nJtxCorePilot        : BMC connected event wakeup, ret = 0x%02X", static_cast<unsigned>(r));
    if (r == kEventSignalled)
        return m_u32ConnectResult;
    if (r == kEventTimedOut)
        return JTX_ERR_TIMEOUT;
    JTX_TRACE(1,
              "\n\nJtxCorePilot        : ## FATAL ERROR! Wait for BMC connected event returned with unexpected return "
              "code 0x%02X!\n",
              static_cast<unsigned>(r));
    return JTX_ERR_INTERNAL;
}

bool CJtxCorePilot3::GetDriverInfo(std::string& name, std::string& version)
{
    return m_pDevice && m_pDevice->GetDriverInfo(name, version);
}

// Succeeds only when exactly the requested number of bytes came back. The callers rely on this
// when they copy fixed-size structures out of the buffer without a further check.
bool CJtxCorePilot3::ReadShm(uint32_t offset, uint32_t size, JtxBytes& out)
{
    return m_pDevice && m_pDevice->ReadShmem(out, offset, size) && out.size() == size;
}

// Leaves value untouched on failure, so callers set it beforehand if they print it afterwards, as
// Disconnect does.
bool CJtxCorePilot3::ReadShmDword(uint32_t offset, uint32_t& value)
{
    JtxBytes b;
    if (!ReadShm(offset, 4, b))
        return false;
    memcpy(&value, b.data(), 4);
    return true;
}

bool CJtxCorePilot3::WriteShm(uint32_t offset, const uint8_t* data, uint32_t size)
{
    JTX_TRACE(5, "\nJtxCorePilot (WrShm): write 0x%08X bytes to shared memory at offset 0x%04X...", size, offset);
    return m_pDevice && m_pDevice->WriteShmem(data, offset, size);
}

// The four bytes go out in the byte order of the host, the same way ReadShmDword takes them in.
bool CJtxCorePilot3::WriteShmDword(uint32_t offset, uint32_t value)
{
    JTX_TRACE(5, "\nJtxCorePilot (WrShm): write DWORD 0x%08X to shared memory at offset 0x%04X...", value, offset);
    uint8_t b[4];
    memcpy(b, &value, 4);
    return m_pDevice && m_pDevice->WriteShmem(b, offset, 4);
}

void CJtxCorePilot3::DumpDwords(uint32_t level, const char* caption, const void* data, uint32_t size)
{
    // Tested before any text is built, so a dump that would not be shown costs almost nothing.
    if (!Debug.m_bOn || level > Debug.Level())
        return;
    std::string text = caption;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Prints whole dwords only, four to a row; one to three bytes left at the end are not shown.
    for (uint32_t off = 0; off + 4 <= size; off += 4) {
        if (off % 16 == 0)
            StringAppendHexOffset(text.append("\n"), off);
        uint32_t v;
        memcpy(&v, p + off, 4);
        std::string word;
        StringPrintf(word, "0x%08X ", v);
        text += word;
    }
    // The finished text is passed as an argument and not as the format, so a percent sign in it is
    // not interpreted.
    Debug.Trace(level, "%s", text.c_str());
}

// Reads the global header and then both queue headers, and checks each value before a later step
// relies on it. Returns 0 only when all checks have passed and the device has accepted the queue
// positions; m_bShmInitialized is set to true at that point and nowhere else.
uint32_t CJtxCorePilot3::CheckShmemGlobalHeader()
{
    if (!m_pDevice) {
        JTX_TRACE(1, "\nJtxCorePilot (Init) : ## FATAL ERROR! CheckShmemGlobalHeader() called though JTX device not "
                     "available - fix this!!\n");
        return JTX_ERR_NOT_AVAILABLE;
    }
    JtxBytes raw;
    if (!ReadShm(0, kGlobalHeaderSize, raw)) {
        JTX_TRACE(1, "\nJtxCorePilot (Init) : ## ERROR! Failed to read JTX shared memory header!\n");
        return JTX_ERR_DRIVER_CALL;
    }
    memcpy(&m_Global, raw.data(), sizeof m_Global);
    DumpDwords(4, "\n\nJtxCorePilot (Init) : Dump of global header:\n", &m_Global, sizeof m_Global);
    const GlobalHeader& g = m_Global;
    if (g.magic != kMagicGlobal) {
        JTX_TRACE(1,
                  "\nJtxCorePilot (Init) : ## ERROR! JTX shared memory found but global header magic number (0x%08X) "
                  "is wrong\n",
                  g.magic);
        ReportMessage(2, "JTX shared memory found but global header magic number (0x%08X) is wrong", g.magic);
        return JTX_ERR_SHM;
    }
    // An intact header, with its checksum field included, gives 0.
    if (HeaderChecksum(g) != 0) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Init) : ## ERROR! Shared memory global header checksum error!");
        ReportMessage(2, "JTX shared memory global header checksum error!");
        return JTX_ERR_SHM;
    }
    // Only a newer layout is refused; an equal or older one passes.
    if (g.layoutVersion > kMaxLayoutVersion) {
        JTX_TRACE(1,
                  "\n\nJtxCorePilot (Init) : ## ERROR! Shared memory layout version of Obmx (%d) is newer than version "
                  "of this software (%d) - use latest software!!\n",
                  g.layoutVersion, kMaxLayoutVersion);
        ReportMessage(2,
                      "Shared memory layout version of Obmx (%d) is newer than version of this software (%d) - use "
                      "latest software!!",
                      g.layoutVersion, kMaxLayoutVersion);
        return JTX_ERR_LAYOUT_VERSION;
    }
    // This has to come before the offset checks, because they use the reported size as their upper
    // limit.
    if (g.sharedMemorySize > kMaxSharedMemorySize) {
        JTX_TRACE(
            1, "\n\nJtxCorePilot (Init) : ## ERROR! Total shared memory size (0x%08X) seems to be totally incorrect!\n",
            g.sharedMemorySize);
        return JTX_ERR_SHM;
    }
    // Both queue headers must lie wholly inside the shared memory.
    const uint64_t size = g.sharedMemorySize;
    // The lower limit keeps the queue header clear of the global header. The sum is made in 64
    // bits, so a huge offset cannot wrap round to a small number and pass.
    if (g.h2bqOffset < kGlobalHeaderSize || g.h2bqOffset + uint64_t(kQueueHeaderSize) > size) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Init) : ## ERROR! Host2Bmc queue offset (0x%04X) is out of bounds!\n",
                  g.h2bqOffset);
        ReportMessage(2, "Host2Bmc queue offset (0x%04X) is out of bounds!", g.h2bqOffset);
        return JTX_ERR_UNKNOWN;
    }
    if (g.b2hqOffset < kGlobalHeaderSize || g.b2hqOffset + uint64_t(kQueueHeaderSize) > size) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Init) : ## ERROR! Bmc2Host queue offset (0x%04X) is out of bounds!\n",
                  g.b2hqOffset);
        ReportMessage(2, "Bmc2Host queue offset (0x%04X) is out of bounds!", g.b2hqOffset);
        return JTX_ERR_UNKNOWN;
    }
    m_bBmcProtocolReady = (g.bmcCapabilities & kCapProtocolReady) != 0;
    m_bBmcTkmpFragmentation = (g.bmcCapabilities & kCapTkmpFragmentation) != 0;
    m_bBmcTkmpEvents = (g.bmcCapabilities & kCapTkmpEvents) != 0;
    // Unknown capability bits are only a warning; the known ones have already been taken over.
    if (uint8_t unknown = g.bmcCapabilities & ~kCapKnown) {
        JTX_TRACE(1,
                  "\n\nJtxCorePilot (Init) : ## WARNING! Unhandled BMC capability bit(s) detected (0x%02X) - "
                  "capabilities = 0x%02X",
                  unknown, g.bmcCapabilities);
        if (Debug.m_bOn)
            ReportMessage(1, "Unhandled BMC capability bit(s) detected (0x%02X) - capabilities = 0x%02X", unknown,
                          g.bmcCapabilities);
    }
    if (!m_bBmcProtocolReady)
        JTX_TRACE(2, "\nJTX (Start)         : ## ProtocolReady not supported - ready to send and receive requests when "
                     "BMC is connected!");
    if (Debug.m_bOn) {
        // One byte longer than the field, because a name that fills all 16 bytes has no terminator
        // of its own.
        char app[kApplicationNameSize + 1] = {0};
        memcpy(app, g.connectedApplication, kApplicationNameSize);
        Debug.Trace(
            4, "\nJtxCorePilot (Init) :   host version %d, capabilities 0x%02X, BIOS version %d, capabilities 0x%02X",
            g.hostVersion, g.hostCapabilities, g.biosVersion, g.biosCapabilities);
        Debug.Trace(4,
                    "\nJtxCorePilot (Init) :   connected application \"%s\", magic 0x%08X, header size %u, shared "
                    "memory size 0x%X",
                    app, g.magic, g.headerSize, g.sharedMemorySize);
        Debug.Trace(4, "\nJtxCorePilot (Init) :   layout version %d, BMC capabilities 0x%02X, flags 0x%08X%s%s%s%s%s",
                    g.layoutVersion, g.bmcCapabilities, g.flags, g.flags & kFlagInitialized ? " SHMEM initialized" : "",
                    g.flags & kFlagConnected ? " SHMEM connected" : "", g.flags & kFlagPingLost ? " PING lost" : "",
                    g.flags & kFlagInterfaceCorrupt ? " Interface corrupt" : "",
                    g.flags & kFlagBmcRestarted ? " BMC restarted" : "");
        Debug.Trace(4,
                    "\nJtxCorePilot (Init) :   H2BQ 0x%04X, B2HQ 0x%04X, S2BQ 0x%04X, B2SQ 0x%04X, max payload file "
                    "transfer %u, other %u",
                    g.h2bqOffset, g.b2hqOffset, g.s2bqOffset, g.b2sqOffset, g.maxPayloadFileTransfer,
                    g.maxPayloadOther);
    }

    // A queue's data area must lie inside the shared memory and be addressable with 24 bits.
    auto areaFits = [&](uint32_t queueOffset, const QueueHeader& q) {
        // The data offset counts from the queue header, not from the start of shared memory. A
        // queue at 0x100 with data offset 0x20 and size 0x1000 covers 0x120 up to 0x1120, so the
        // shared memory must be at least 0x1120 bytes long.
        uint64_t start = uint64_t(queueOffset) + q.dataOffset;
        // An empty area is refused, since offsets are later taken modulo its size. The size limit
        // exists because queue offsets travel as the parameter of a message word.
        return q.dataSize > 0 && q.dataSize % 4 == 0 && start % 4 == 0 && q.dataSize <= kMaxQueueOffset &&
               start + q.dataSize <= size;
    };
    if (!ReadShm(g.h2bqOffset, kQueueHeaderSize, raw)) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Init) : ## ERROR! Failed to read JTX shared memory send queue header!\n");
        return JTX_ERR_UNKNOWN;
    }
    memcpy(&m_Host2Bmc, raw.data(), sizeof m_Host2Bmc);
    DumpDwords(5, "\n\nJtxCorePilot (Init) : Dump of Host2Bmc queue header:\n", &m_Host2Bmc, sizeof m_Host2Bmc);
    if (m_Host2Bmc.magic != kMagicHost2Bmc) {
        ReportMessage(2, "JTX shared memory Host2Bmc queue header magic number (0x%04X) is wrong (should be 0x%04X)",
                      m_Host2Bmc.magic, kMagicHost2Bmc);
        return JTX_ERR_UNKNOWN;
    }
    if (m_Host2Bmc.headerLength < kQueueHeaderSize) {
        ReportMessage(2, "Host2Bmc queue header length (0x%04X) is out of bounds", m_Host2Bmc.headerLength);
        return JTX_ERR_UNKNOWN;
    }
    if (!areaFits(g.h2bqOffset, m_Host2Bmc)) {
        ReportMessage(2, "Host2Bmc queue data area (offset 0x%04X, size 0x%04X) is out of bounds",
                      m_Host2Bmc.dataOffset, m_Host2Bmc.dataSize);
        return JTX_ERR_UNKNOWN;
    }
    // Both send offsets start again at the beginning of the queue. They are kept on this side only
    // and are not read from the queue header.
    m_u32SendWrite = m_u32SendRead = 0;
    if (!ReadShm(g.b2hqOffset, kQueueHeaderSize, raw)) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Init) : ## ERROR! Failed to read JTX shared memory receive queue header!\n");
        return JTX_ERR_UNKNOWN;
    }
    memcpy(&m_Bmc2Host, raw.data(), sizeof m_Bmc2Host);
    DumpDwords(5, "\n\nJtxCorePilot (Init) : Dump of Bmc2Host queue header:\n", &m_Bmc2Host, sizeof m_Bmc2Host);
    if (m_Bmc2Host.magic != kMagicBmc2Host) {
        ReportMessage(2, "JTX shared memory BmcHost queue header magic number (0x%04X) is wrong (should be 0x%04X)",
                      m_Bmc2Host.magic, kMagicBmc2Host);
        return JTX_ERR_UNKNOWN;
    }
    if (m_Bmc2Host.headerLength < kQueueHeaderSize) {
        ReportMessage(2, "BmcHost queue header length (0x%04X) is out of bounds", m_Bmc2Host.headerLength);
        return JTX_ERR_UNKNOWN;
    }
    if (!areaFits(g.b2hqOffset, m_Bmc2Host)) {
        ReportMessage(2, "BmcHost queue data area (offset 0x%04X, size 0x%04X) is out of bounds", m_Bmc2Host.dataOffset,
                      m_Bmc2Host.dataSize);
        return JTX_ERR_UNKNOWN;
    }
    // The device is given positions from the start of shared memory, so each queue's own offset is
    // added to its data offset.
    if (!m_pDevice->SetQueueParams(g.h2bqOffset + m_Host2Bmc.dataOffset, m_Host2Bmc.dataSize,
                                   g.b2hqOffset + m_Bmc2Host.dataOffset, m_Bmc2Host.dataSize)) {
        ReportMessage(2, "Failed to set the queue parameters of the JTX device");
        return JTX_ERR_SHM;
    }
    JTX_TRACE(3, "\n\nJtxCorePilot (Init) : Shared memory post init finished successfully");
    m_bShmInitialized = true;
    return 0;
}

// Second step of the handshake: a non-zero status ends the attempt, while 0 means the headers can
// now be read and checked.
void CJtxCorePilot3::OnInitShmemAck(uint8_t status, uint8_t version)
{
    if (status != 0) {
        JTX_TRACE(1,
                  "\n\nJtxCorePilot        : ## ERROR! PCIeMsgCmdInitializeShm message returned failure, error code = "
                  "0x%02X, BMC shmem version = 0x%02X\n",
                  status, version);
        // Leaving the "in progress" state lets SendInitializeShm send the message again.
        m_u32Status = JTX_ERR_NOT_CONNECTED;
        OnShmemInitAck(status, version);
        return;
    }
    uint32_t r = CheckShmemGlobalHeader();
    if (r != 0) {
        JTX_TRACE(1, "\nJtxCorePilot        : -> Failed to initialize Obmx JTX shared memory, abort init process");
        // A bad header ends the attempt as a refused connection would: the code is stored as
        // status and the waiter is woken. After a good header the status stays "in progress" until
        // the BMC answers the connect message.
        OnConnectAck(r);
    }
    OnShmemInitAck(r, version);
}

void CJtxCorePilot3::OnConnectAck(uint32_t status)
{
    JTX_TRACE(3, "\nJtxCorePilot        : ## \"ConnectAck\" message received - error code = 0x%02X", status);
    // Set before the hook and the event, so both the hook and a woken waiter find the new status.
    // The value 0 is what SendData, OnDataSent, OnDataAck and Disconnect test for.
    m_u32Status = status;
    OnBmcConnected(status);
    // The waiter gets this attempt's status, even when the dispatcher has
    // moved on to the next attempt by the time it wakes.
    m_u32ConnectResult = status;
    EventSet(&m_BmcConnected);
}

bool CJtxCorePilot3::SendMessage(uint32_t word)
{
    JTX_TRACE(MessageLevel(), "\nJtxCorePilot        : ** %s: 0x%08X", "Send message to BMC", word);
    return m_pDevice && m_pDevice->SendMessage(word);
}

// Starts the handshake. The reply can only be seen by QueueHandler, so the message is refused
// until that has run at least once.
bool CJtxCorePilot3::SendInitializeShm()
{
    if (!m_bHandlerHasRun) {
        JTX_TRACE(1, "\n\nJtxCorePilot        : ## FATAL ERROR! ShmemInitialize message should be sent but no "
                     "maintenance handler is running - fix this!\n");
        return false;
    }
    // A second call during a running attempt counts as success without sending another word.
    if (m_u32Status == JTX_ERR_CONNECT_IN_PROGRESS) {
        JTX_TRACE(3,
                  "\nJtxCorePilot        : \"InitializeShm\" message already in progress - no need to send it again");
        return true;
    }
    // Set before sending, because the reply may be handled on another thread at once and its
    // status must not be overwritten afterwards.
    m_u32Status = JTX_ERR_CONNECT_IN_PROGRESS;
    return SendMessage(kMsgInitializeShm);
}

// Sends the connect word after the host information is in place, so that the BMC finds it when the
// word arrives.
bool CJtxCorePilot3::SendConnect(uint8_t parameter)
{
    if (!m_bHandlerHasRun) {
        JTX_TRACE(1, "\n\nJtxCorePilot        : ## FATAL ERROR! Connect message should be sent but no maintenance "
                     "handler is running - fix this!\n");
        return false;
    }
    SleepMs(kHeaderWaitMs);
    uint32_t flags = 0;
    // A connected flag that is already set is only traced; the connect goes ahead. A failed read
    // is treated as not connected.
    if (ReadShmDword(kOffsetFlags, flags) && (flags & kFlagConnected))
        JTX_TRACE(1, "\n\nJtxCorePilot        : ## ERROR! BMC is already connected - fix this!\n");
    WriteHostInfo(m_AppName.c_str());
    return SendMessage(MakeWord(kMsgConnect, parameter));
}

// A null name writes only the host dword and leaves the name field as it was; an empty name clears
// the field.
void CJtxCorePilot3::WriteHostInfo(const char* appName)
{
    SleepMs(kHeaderWaitMs);
    WriteShmDword(kOffsetHostInfo, kHostInfoDword);
    if (appName) {
        // Cut or padded to 16 bytes; a long name fills the field without terminator.
        uint8_t name[kApplicationNameSize] = {0};
        memcpy(name, appName, std::min<size_t>(strlen(appName), sizeof name));
        WriteShm(kOffsetApplication, name, sizeof name);
        SleepMs(kHeaderWaitMs);
    }
}

// Counterpart of WriteHostInfo: zeroes the host dword and all 16 bytes of the name.
void CJtxCorePilot3::ClearHostInfo()
{
    SleepMs(kHeaderWaitMs);
    WriteShmDword(kOffsetHostInfo, 0);
    uint8_t zero[kApplicationNameSize] = {0};
    WriteShm(kOffsetApplication, zero, sizeof zero);
    SleepMs(kHeaderWaitMs);
}

// Does nothing unless the status is 0, so it can be called again or on an object that never
// connected; the destructor relies on this.
void CJtxCorePilot3::Disconnect()
{
    JTX_TRACE(2, "\nJtxCorePilot        : Disconnect from BMC...");
    if (m_u32Status != 0) {
        JTX_TRACE(2, "\nJtxCorePilot        :   BMC not connected - ignored");
        return;
    }
    SleepMs(kHeaderWaitMs);
    uint32_t magic = 0;
    // The header is written only while its magic number still reads correctly. Otherwise the
    // memory is left alone, but the two messages below are sent all the same, because they do not
    // go through shared memory.
    if (ReadShmDword(kOffsetMagic, magic) && magic == kMagicGlobal) {
        ClearHostInfo();
    } else {
        JTX_TRACE(1,
                  "\n\nJtxCorePilot        : ## FATAL ERROR! No valid magic number (0x%08X) in shared memory global "
                  "header during disconnect attempt - do not access shared memory any longer!\n",
                  magic);
        ReportMessage(2,
                      "No valid magic number (0x%08X) in shared memory global header during disconnect attempt - do "
                      "not access shared memory any longer",
                      magic);
    }
    // Interrupts are switched off while the BMC still regards the host as connected; the
    // disconnect word follows.
    SendCfgHostInterrupts(false);
    SendMessage(kMsgDisconnect);
    SleepMs(kHeaderWaitMs);
    m_u32Status = JTX_ERR_NOT_CONNECTED;
    OnBmcConnected(JTX_ERR_NOT_CONNECTED);
}

// Takes the waiting message words and passes each to its handler on the calling thread. Returns
// true if at least one word was taken, so a caller can tell an idle pass from a busy one.
bool CJtxCorePilot3::QueueHandler()
{
    bool taken = false;
    uint32_t count = 0;
    uint32_t word = 0;
    // A bounded pass: a controller that keeps sending cannot hold the
    // dispatcher here for ever.
    while (count < kMaxWordsPerPass && m_pDevice && m_pDevice->GetMessage(word)) {
        ++count;
        taken = true;
        JTX_TRACE(MessageLevel(), "\nJtxCorePilot        : ** %s: 0x%08X", "Received message from BMC", word);
        // A monotonic clock is used so that a change of the system time does not distort the age
        // of the last message.
        m_i64LastMessage = MonotonicSeconds();
        const uint32_t p = WordParameter(word);
        switch (WordCode(word)) {
        // The low byte is the status and the next one the version: parameter 0x0200 means status 0
        // and version 2.
        case kMsgInitShmemAck: OnInitShmemAck(static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)); break;
        case kMsgConnectAck: OnConnectAck(p & 0xFF); break;
        case kMsgPingResponse: OnPingResponse(p); break;
        case kMsgCmdDataSent: OnDataSent(p); break;
        case kMsgCmdDataAck: OnDataAck(p); break;
        case kMsgShmemCorrupt:
            JTX_TRACE(1, "\n\nJTX (QueueHandler)  : ## FATAL ERROR! Shared memory corrupt!");
            // While a connection is being set up the message is reported but not passed on as an
            // error, so it cannot break off the attempt.
            if (m_u32Status == JTX_ERR_CONNECT_IN_PROGRESS)
                ReportMessage(1, "BMC reported \"interface corrupt\" during shared memory initialization - ignored.");
            else
                OnBmcError(JTX_ERR_SHM, 0);
            break;
        case kMsgCmdStatus: {
            // Parameter 0x030201 splits into status 0x01, command 0x02 and session 0x03.
            const uint8_t status = static_cast<uint8_t>(p), cmd = static_cast<uint8_t>(p >> 8),
                          session = static_cast<uint8_t>(p >> 16);
            JTX_TRACE(2, "\nJTX (QueueHandler)  : ## Command status message, status=0x%02X, cmd=0x%02X, session=0x%02X",
                      status, cmd, session);
            // Errors during setup are only reported. For a failed data packet the handler gets a
            // fixed code in place of the status byte; for other commands it gets the byte itself.
            if (m_u32Status == JTX_ERR_CONNECT_IN_PROGRESS)
                ReportMessage(1, "BMC reported error 0x%02X during shared memory initialization - ignored.", status);
            else if (cmd == kMsgCmdDataSent)
                OnBmcError(JTX_ERR_DATA_SENT, session);
            else
                OnBmcError(status, session);
            break;
        }
        case kMsgProtocolReady: OnBmcProtoRdy(static_cast<uint16_t>((p >> 8) & 0xFF), (p & 0xFF) != 0); break;
        default:
            JTX_TRACE(2, "\n\nJTX (QueueHandler)  : ## ERROR! Unhandled message from BMC: 0x%08X", word);
            ReportMessage(2, "Unhandled message from BMC: 0x%08X", word);
            break;
        }
    }
    // Set even when no word was waiting, since it only shows that someone is serving the queue.
    m_bHandlerHasRun = true;
    if (!taken)
        JTX_TRACE(6, "\nJTX (QueueHandler)  :   no message received - nothing to do here");
    // A pass that reached its limit probably left words behind; the short sleep gives other
    // threads a chance before the next one.
    if (count == kMaxWordsPerPass)
        SleepMs(1);
    return taken;
}

// A failed ping is reported and returned as false, but the connection status stays as it is;
// reacting is up to the caller.
bool CJtxCorePilot3::SendPing(uint32_t value)
{
    if (SendMessage(MakeWord(kMsgPing, value)))
        return true;
    JTX_TRACE(1, "\n\nJTX (SendPing)      : ## ERROR! Could not send PING message (msg queue full?)!\n");
    ReportMessage(2, "Could not send PING message (msg queue full?)!");
    return false;
}

bool CJtxCorePilot3::SendCfgHostInterrupts(bool enable)
{
    JTX_TRACE(3, "\nJtxCorePilot        : %s interrupts from BMC (send PCIeMsgCmdCfgHostInterrupts message)",
              enable ? "Enable" : "Disable");
    return SendMessage(enable ? kWordCfgInterruptsOn : kWordCfgInterruptsOff);
}

bool CJtxCorePilot3::SendProtocolReady(uint8_t protocol, uint8_t enable)
{
    // The enable byte goes before the protocol byte, the reverse of this method's own parameter
    // order.
    return SendMessage(MakeWordBytes(kMsgProtocolReady, enable, protocol));
}

bool CJtxCorePilot3::SendMessageBytes(uint8_t code, uint8_t b1, uint8_t b2)
{
    return SendMessage(MakeWordBytes(code, b1, b2));
}

// With no device or an unreadable status register the queue counts as full, so callers hold back
// and do not send blindly.
bool CJtxCorePilot3::IsMsgQueueHost2BmcFull()
{
    uint32_t status = 0;
    if (!m_pDevice || !m_pDevice->GetStatusHost2Bmc(status))
        return true;
    JTX_TRACE(
        5,
        "\nJtxCorePilot (Qfull): IsMsgQueueHost2BmcFull():  REG QueueStatusHost2Bmc = 0x%08X, QueueFullMask = 0x%08X",
        status, kStatusQueueFull);
    if (status & kStatusQueueFull) {
        JTX_TRACE(3, "\nJtxCorePilot (Qfull): -> H2B message queue is full");
        return true;
    }
    JTX_TRACE(5, "\nJtxCorePilot (Qfull): -> H2B message queue is not full");
    return false;
}

// Discarded words reach no handler: a lost data acknowledgement does not move the send read
// offset, and a lost connect reply wakes no one. The loop is bounded like QueueHandler, so a very
// busy queue may not be empty afterwards.
void CJtxCorePilot3::ClearMsgQueue()
{
    JTX_TRACE(3, "\nJTX (ClearMsgQueue) : Clear BMC message queue...");
    uint32_t word;
    for (uint32_t n = 0; n < kMaxWordsPerPass && m_pDevice && m_pDevice->GetMessage(word); ++n)
        JTX_TRACE(3, "\nJTX (ClearMsgQueue) :   BMC message 0x%08X discarded", word);
}

// Writes one packet into the send queue and announces it with a message word. Returns 0 when the
// packet was written; JTX_ERR_QUEUE_FULL means nothing was sent, alreadySent is unchanged and the
// same call may be repeated later.
uint32_t CJtxCorePilot3::SendData(const uint8_t* payload, uint32_t totalSize, uint32_t toSend, uint64_t& alreadySent,
                                  uint8_t protocol, uint8_t session, uint8_t packetType)
{
    if (m_u32Status != 0) {
        JTX_TRACE(1, "\nJtxCorePilot (send) : ## ERROR! BMC not connected while trying to send data!\n");
        ReportMessage(2, "BMC not connected while trying to send data");
        return JTX_ERR_NOT_CONNECTED;
    }
    // Checked before the packet is copied, because each packet also needs a free slot for the word
    // that announces it.
    if (IsMsgQueueHost2BmcFull()) {
        JTX_TRACE(3, "\nJtxCorePilot (send) :   message queue h2b full -> retry next time");
        return JTX_ERR_QUEUE_FULL;
    }
    // Works on a copy, so a failed attempt leaves the real write offset where it was.
    uint32_t write = m_u32SendWrite;
    uint32_t r = SendDataPacket(payload, totalSize, toSend, alreadySent, write, protocol, session, packetType);
    if (r == 0 && !m_bShuttingDown) {
        // The word carries the offset at which the packet begins, so it is built before the member
        // moves on. If the packet began at 0x100 and ended at 0x140, 0x100 is announced and 0x140
        // is kept for the next one.
        SendMessage(MakeWord(kMsgCmdDataSent, m_u32SendWrite));
        m_u32SendWrite = write;
    }
    return r;
}

// Sends one piece of a possibly longer message. payload must point at the current piece, since
// alreadySent is not used to move it; totalSize covers the whole message. alreadySent and
// writeOffset are changed only once the device has taken the packet.
uint32_t CJtxCorePilot3::SendDataPacket(const uint8_t* payload, uint32_t totalSize, uint32_t toSend,
                                        uint64_t& alreadySent, uint32_t& writeOffset, uint8_t protocol, uint8_t session,
                                        uint8_t packetType)
{
    if (toSend == 0 || totalSize == 0) {
        JTX_TRACE(2, "\nJtxCorePilot (Send) : ## WARNING: SendDataPacket() called with no data - call ignored!");
        ReportMessage(1, "SendDataPacket() called with no data - call ignored!");
        return JTX_ERR_INTERNAL;
    }
    if (totalSize < toSend) {
        ReportMessage(2, "Send data size (0x%04X) > total data size (0x%04X)", toSend, totalSize);
        return JTX_ERR_SHM;
    }
    // Also stops a caller that carries on after the last piece, when both numbers are equal.
    if (alreadySent >= totalSize) {
        ReportMessage(2, "Number of bytes already sent (0x%04X) > total data size (0x%04X)",
                      static_cast<unsigned>(alreadySent), totalSize);
        return JTX_ERR_SHM;
    }
    const bool pilot4 = m_u32ChipId == kPilot4ChipId;
    // 100 payload bytes need 124 bytes, plus the dummy bytes on a Pilot-4. HasRoomForPacket does
    // the same sum, so the two have to be changed together. The 64-bit type keeps a large size
    // from wrapping.
    uint64_t needed = uint64_t(toSend) + 24 + (pilot4 ? kDummyBytes : 0);
    if (pilot4)
        JTX_TRACE(5, "\nJtxCorePilot (Send) :   -> add %d DWORDs of unused dummy data at the end (Pilot-4 bug)", 8);
    if (needed > GetFreeBytesInSendQueue()) {
        JTX_TRACE(3, "\nJtxCorePilot (Send) :   not enough space in queue for sending data packet -> retry next time");
        return JTX_ERR_QUEUE_FULL;
    }
    // With 1000 bytes in pieces of 400, the first two calls compare 1000 with 400 and 800 and set
    // the flag; the last one, 200 bytes after 800, compares 1000 with 1000 and clears it.
    const bool more = totalSize > alreadySent + toSend;
    JtxBytes packet = BuildPacket(payload, toSend, totalSize, more, packetType, protocol, session, pilot4);
    // The dummy bytes at the end are left out of the trace, as they carry no data.
    TracePacket("Send packet to BMC", packet.data(), static_cast<uint32_t>(packet.size() - (pilot4 ? kDummyBytes : 0)),
                writeOffset);
    if (!m_pDevice || !m_pDevice->SendPacket(packet, writeOffset))
        return JTX_ERR_DATA_SENT;
    // Counted only after a successful send, so a retry offers the same piece again.
    alreadySent += toSend;
    const uint32_t size = m_Host2Bmc.dataSize;
    // Valid offsets run from 0 to size - 1. The queue is a ring, so an offset equal to its size is
    // the same place as 0.
    if (writeOffset == size) {
        JTX_TRACE(2, "\nJtxCorePilot (Send) : ## WARNING! JTX driver bug workaround: write offset is at queue end(+1) "
                     "after packet sent - reset to 0!");
        ReportMessage(1, "JTX driver bug workaround: write offset is at queue end(+1) after packet sent - reset to 0!");
        writeOffset = 0;
    } else if (writeOffset > size) {
        JTX_TRACE(
            1, "\n\nJtxCorePilot (Send) : ## ERROR! Write offset is beyond queue end after packet sent - fix this!!\n");
        ReportMessage(2, "Write offset is beyond queue end after packet sent!");
        writeOffset = 0;
    }
    return 0;
}

uint32_t CJtxCorePilot3::GetFreeBytesInSendQueue()
{
    // Returning 0 makes each space check fail, so no packet is placed in a queue whose size is not
    // yet known.
    if (!m_bShmInitialized) {
        JTX_TRACE(1, "\n\nJtxCorePilot (free) : ## ERROR! GetFreeBytesInSendQueue() called but shared memory not "
                     "initialized - fix this!!\n");
        return 0;
    }
    return QueueFreeBytes(m_u32SendWrite, m_u32SendRead, m_Host2Bmc.dataSize);
}

// Needs both a free message slot and enough queue space. The answer holds only until the next
// packet is sent.
bool CJtxCorePilot3::CanSendPacket(uint32_t payloadSize)
{
    return !IsMsgQueueHost2BmcFull() && HasRoomForPacket(payloadSize);
}

bool CJtxCorePilot3::HasRoomForPacket(uint32_t payloadSize)
{
    // The dummy dwords of a Pilot-4 take queue space too.
    uint64_t needed = uint64_t(payloadSize) + 24 + (m_u32ChipId == kPilot4ChipId ? kDummyBytes : 0);
    return GetFreeBytesInSendQueue() >= needed;
}

// Tells whether a message would have to be split although the BMC cannot put it together again.
// With a limit of 0x1000, a size of 0x1000 passes for any protocol; 0x1001 passes only for file
// transfer, or for TKMP when the BMC has announced fragmentation.
bool CJtxCorePilot3::IsPacketTooLarge(uint32_t payloadSize, uint8_t protocol)
{
    if (protocol == kProtoFtrans) {
        JTX_TRACE(4, "\nJtxCorePilot        :   packet fragmentation for file transfer always supported");
        return false;
    }
    if (payloadSize <= m_Global.maxPayloadOther)
        return false;
    if (protocol == kProtoTkmp) {
        if (m_bBmcTkmpFragmentation)
            return false;
        JTX_TRACE(4,
                  "\nJtxCorePilot        :   packet fragmentation for TKMP not supported and data size (0x%04X) > max "
                  "payload size (0x%04X) - too large!",
                  payloadSize, m_Global.maxPayloadOther);
        return true;
    }
    JTX_TRACE(4,
              "\nJtxCorePilot        :   packet fragmentation for protocol %s not supported and data size (0x%04X) > "
              "max payload size (0x%04X) - too large!",
              ProtocolName(protocol), payloadSize, m_Global.maxPayloadOther);
    return true;
}

// The BMC reports how far it has read, which frees that part of the send queue. Without these
// messages the read offset stands still and SendDataPacket ends up returning JTX_ERR_QUEUE_FULL.
void CJtxCorePilot3::OnDataAck(uint32_t offset)
{
    if (m_u32Status != 0) {
        JTX_TRACE(3, "\nJtxCorePilot (send) : Receive data packet ACK received but BMC not connected - ignored!");
        return;
    }
    const uint32_t size = m_Host2Bmc.dataSize;
    // Offsets below the queue size are taken as they are; any other becomes 0, so the stored value
    // always lies inside the queue.
    if (offset < size) {
        m_u32SendRead = offset;
    } else if (offset == size) {
        JTX_TRACE(2, "\nJtxCorePilot (send) : ## WARNING! BMC bug workaround: DataAck read offset is at queue end(+1) "
                     "- reset to 0!");
        ReportMessage(1, "BMC bug workaround: DataAck message read offset is at queue end(+1) - reset to 0!");
        m_u32SendRead = 0;
    } else {
        JTX_TRACE(1, "\n\nJtxCorePilot (send) : ## ERROR! DataAck message received with read offset beyond queue end "
                     "(reset to 0) - fix this!!\n");
        ReportMessage(2, "DataAck message received with read offset beyond queue end (reset to 0)");
        m_u32SendRead = 0;
    }
}

// Fetches the packet that starts at the announced offset and answers with one word: an
// acknowledgement holding the new read offset, or an error status. When not connected, nothing is
// read or answered.
void CJtxCorePilot3::OnDataSent(uint32_t offset)
{
    if (m_u32Status != 0) {
        JTX_TRACE(
            3, "\nJtxCorePilot (recv) : Receive data packet message received but BMC not connected - packet ignored!");
        return;
    }
    JtxPacket packet;
    // Goes in as the start of the packet and comes back as the position behind it, which is what
    // the BMC is told.
    uint32_t read = offset;
    bool ok = ReceiveDataPacket(packet, read);
    if (ok) {
        const uint32_t size = m_Bmc2Host.dataSize;
        if (read == size) {
            JTX_TRACE(
                1, "\nJtxCorePilot (recv) : ## WARNING! Bmc2Host queue read offset is at queue end(+1) - reset to 0!");
            ReportMessage(1, "Bmc2Host queue read offset is at queue end(+1) - reset to 0!");
            read = 0;
        } else if (read > size) {
            JTX_TRACE(1, "\n\nJtxCorePilot (recv) : ## FATAL ERROR! Try to send a DataAck message with Bmc2Host queue "
                         "read offset beyond queue end (reset to 0) - fix this!!\n");
            ReportMessage(
                2, "Try to send a DataAck message with Bmc2Host queue read offset beyond queue end (reset to 0)");
            read = 0;
        }
        SendMessage(MakeWord(kMsgCmdDataAck, read));
    } else {
        SendMessage(kWordShmemError);
        ReportMessage(2,
                      "Error while reading a data packet from BMC. Sent \"CmdStatus\" message \"ShmemError\" to BMC.");
    }
    // Called after a failed read too, with Valid set to false, so the receiver has to test that
    // first. The answer has already gone out by then; the packet holds its own copy of the data,
    // so the BMC may reuse the queue space.
    ReceivePacket(packet);
}

// Reads the header, checks it, then reads the payload and the ending magic number in a second
// step. Only after all checks is the packet filled in and marked valid; readOffset is then the
// position behind the packet.
bool CJtxCorePilot3::ReceiveDataPacket(JtxPacket& packet, uint32_t& readOffset)
{
    // Cleared first, so that each early return below leaves an invalid packet.
    packet.Valid = false;
    JTX_TRACE(4, "\n\nJtxCorePilot (Recv) : Receive data packet from BMC receive queue offset 0x%04X", readOffset);
    const uint32_t size = m_Bmc2Host.dataSize;
    const uint32_t start = readOffset;
    // The announced offset must name a dword inside the queue; nothing is read otherwise.
    if (!m_pDevice || start >= size || start % 4) {
        ReportMessage(2, "Announced packet offset 0x%04X is outside the receive queue (size 0x%04X) or not aligned",
                      start, size);
        return false;
    }
    JtxBytes buffer;
    // On this chip a dummy read comes before the real one. It works on a copy of the offset, so
    // the real read still starts at the header, and the buffer is emptied because ReadPacket adds
    // to what it holds.
    if (m_u32ChipId == kPilot4ChipId) {
        uint32_t copy = readOffset;
        if (!m_pDevice->ReadPacket(buffer, copy, kDummyBytes)) {
            JTX_TRACE(1,
                      "\n\nJtxCorePilot (Recv) :   : ## ERROR! Failed to read 4 dummy DWORDs (Pilot-4 bug) from read "
                      "offset 0x%04X\n",
                      readOffset);
            return false;
        }
        buffer.clear();
    }
    if (!m_pDevice->ReadPacket(buffer, readOffset, kPacketHeaderSize) || buffer.size() != kPacketHeaderSize) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Recv) :   : ## ERROR! Failed to read packet header from read offset 0x%04X\n",
                  start);
        return false;
    }
    // Position size is the same place as 0, and the comparison with the expected offset below
    // needs the wrapped form.
    if (readOffset == size) {
        ReportMessage(
            1, "JTX driver bug workaround: read offset after packet header read is at queue end(+1) - reset to 0!");
        readOffset = 0;
    }
    PacketHeader h;
    memcpy(&h, buffer.data(), sizeof h);
    // The header comes from the other side, so its sizes are checked before any of them is used to
    // work out a length or position.
    switch (CheckPacketHeader(h, size)) {
    case PacketCheck::Ok: break;
    case PacketCheck::BeginMagic:
        ReportMessage(2, "Wrong begin magic number 0x%08X in packet at read offset 0x%04X - not a valid queue packet!",
                      h.beginMagic, start);
        return false;
    case PacketCheck::DataSize:
        ReportMessage(2, "Packet header is invalid (packet data size 0x%04X is 0 or larger than queue size)!",
                      h.packetDataSize);
        return false;
    case PacketCheck::DataOffset:
        ReportMessage(2, "Data offset (0x%04X) in packet at offset 0x%04X points back into packet header!",
                      h.dataOffset, start);
        return false;
    case PacketCheck::TotalSize:
        ReportMessage(2, "Total data size (0x%04X) in packet at offset 0x%04X smaller than packet size (0x%04X)!",
                      h.totalDataSize, start, h.packetDataSize);
        return false;
    case PacketCheck::FragmentFlag:
        ReportMessage(
            2, "Data fragmented in packet at offset 0x%04X but total data size equal to packet data size (0x%04X)!",
            start, h.packetDataSize);
        return false;
    }
    // The payload must start on a dword inside the queue (positions wrap at its end).
    uint64_t position = uint64_t(start) + h.dataOffset;
    // The offset counts from the start of the packet. The sum is kept in 64 bits and is allowed to
    // pass the queue end, as the next step wraps it.
    if (h.dataOffset >= size || position % 4) {
        ReportMessage(2, "Data offset (0x%04X) in packet at offset 0x%04X is outside the queue or not aligned",
                      h.dataOffset, start);
        return false;
    }
    // In a queue of 0x1000 bytes, a packet at 0xFF0 with data offset 0x20 gives position 0x1010,
    // which wraps to 0x10.
    const uint32_t expected = static_cast<uint32_t>(position % size);
    if (expected != readOffset)
        ReportMessage(2,
                      "Calculated packet read data offset (0x%04X) is different from returned data offset after "
                      "reading packet header (0x%04X)!\n",
                      expected, readOffset);
    // The offset worked out from the header wins; a differing one from the device is only
    // reported.
    readOffset = expected;
    // The payload is padded to whole dwords and followed by the 4-byte ending magic number: 5 data
    // bytes mean 8 + 4 = 12 bytes to read.
    const uint32_t toRead = Up4(h.packetDataSize) + 4;
    // The new bytes are added behind the header already in the buffer, hence the expected length
    // of header plus this read.
    if (!m_pDevice->ReadPacket(buffer, readOffset, toRead) || buffer.size() != kPacketHeaderSize + toRead) {
        JTX_TRACE(1, "\n\nJtxCorePilot (Recv) :   : ## ERROR! Failed to read packet data from read offset 0x%04X\n",
                  expected);
        return false;
    }
    if (readOffset == size) {
        ReportMessage(
            1, "JTX driver bug workaround: read offset after packet data read is at queue end(+1) - reset to 0!");
        readOffset = 0;
    }
    TracePacket("Received packet from BMC", buffer.data(), static_cast<uint32_t>(buffer.size()), start);
    uint32_t end;
    // The ending magic number is the last dword read. Checking it shows that the packet is
    // complete and that its stated length was right.
    memcpy(&end, &buffer[buffer.size() - 4], 4);
    if (end != kMagicEnd) {
        ReportMessage(2,
                      "Wrong packet ending magic number from packet at read offset 0x%04X - this does not seem to be a "
                      "valid queue packet!",
                      start);
        return false;
    }
    packet.Protocol = h.protocol;
    packet.SessionId = h.sessionId;
    packet.PacketType = static_cast<uint8_t>(h.flags >> kPacketTypeShift);
    packet.Status = h.status;
    packet.IsLastFragment = !(h.flags & kPacketMoreFragments);
    // Takes the stated data size only, so padding and the ending magic number stay behind: of the
    // 12 bytes read for a 5-byte payload, 5 are copied. The payload lies directly after the header
    // here, whatever its data offset in the queue was.
    packet.Data.assign(buffer.begin() + kPacketHeaderSize, buffer.begin() + kPacketHeaderSize + h.packetDataSize);
    packet.TotalSize = h.totalDataSize;
    packet.Valid = true;
    JTX_TRACE(4, "\nJtxCorePilot (Recv) :   -> 0x%04X data bytes successfully read from packet, new read offset=0x%04X",
              h.packetDataSize, readOffset);
    return true;
}

// Prints a summary of the header and, if wanted, a hex dump. raw must begin with a packet header;
// anything shorter is ignored. TraceFlags bit 0x1 raises the summary to level 1, 0x2 does so for
// the dump, and 0x8 prints long packets in full.
void CJtxCorePilot3::TracePacket(const char* caption, const uint8_t* raw, uint32_t size, uint32_t queueOffset)
{
    if (!Debug.m_bOn || size < kPacketHeaderSize)
        return;
    const uint32_t flags = Debug.TraceFlags;
    PacketHeader h;
    memcpy(&h, raw, sizeof h);
    // Secrets of IPMI messages (passwords, LAN keys) never reach the dump.
    JtxBytes masked(raw, raw + size);
    const uint8_t* bytes = masked.data();
    // Limited to the bytes really present, so a wrong size in the header cannot lead the masking
    // past the buffer.
    const uint32_t payload = std::min<uint32_t>(h.packetDataSize, size - kPacketHeaderSize);
    if (h.protocol == kProtoIpmi && IpmiIsSensitive(raw + kPacketHeaderSize, payload)) {
        // The first two payload bytes stay readable and the rest become '*', with the length
        // unchanged.
        for (uint32_t i = 2; i < payload; ++i)
            masked[kPacketHeaderSize + i] = '*';
    }
    const uint32_t headerLevel = (flags & 0x1) ? 1 : 4;
    Debug.Trace(headerLevel, "\nJtxCorePilot        : ** %s:", caption);
    Debug.Trace(headerLevel, "\n                    :   type=%s, protocol=%s, sessionId=%d, status=0x%02X",
                PacketTypeName(static_cast<uint8_t>(h.flags >> kPacketTypeShift)), ProtocolName(h.protocol),
                h.sessionId, h.status);
    Debug.Trace(headerLevel, "\n                    :   size=0x%04X", h.packetDataSize);
    const uint32_t dumpLevel = (flags & 0x2) ? 1 : 5;
    if (dumpLevel > Debug.Level())
        return;
    Debug.Trace(dumpLevel, "\n\nJtxCorePilot        : ** %s, queue offset = 0x%04X, packet size = 0x%04X:", caption,
                queueOffset, size);
    const bool full = (flags & 0x8) != 0;
    // Start of the last rows of a shortened dump, always a multiple of 16. For 200 bytes it is 200
    // - 32 - 8 = 160, so rows 0 to 80 and 160 to 192 are printed with "..." between them.
    const uint32_t tail = size > 128 ? size - 32 - (size % 16) : 0;
    for (uint32_t off = 0; off < size; off += 16) {
        if (!full && size > 128 && off >= 96 && off < tail) {
            Debug.Trace(dumpLevel, "\n                    : ...");
            // The loop adds 16 after continue, so the next row is exactly tail.
            off = tail - 16;
            continue;
        }
        std::string hex, text;
        for (uint32_t i = 0; i < 16; ++i) {
            if (off + i < size) {
                StringAppendHexByte(hex, bytes[off + i]);
                uint8_t c = bytes[off + i];
                text += (c < 32 || c >= 128) ? '.' : static_cast<char>(c);
            } else {
                // Blanks stand in for the missing bytes of a short last row, so its text column
                // lines up with the rows above.
                hex += "   ";
                text += ' ';
            }
        }
        Debug.Trace(dumpLevel, "\n                    : %04X: %s '%s'", off, hex.c_str(), text.c_str());
    }
}
