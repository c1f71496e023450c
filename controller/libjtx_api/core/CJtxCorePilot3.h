// Protocol core between the transfer engine and a transfer device: detection,
// device, application lock, shared-memory initialisation and connection,
// message dispatch, and packets through the two queue rings.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "CDeviceJtx.h"
#include "CFileLock.h"
#include "JtxEvent.h"
#include "JtxPacket.h"
#include "JtxShmFormat.h"

// Keeps the host's end of the link to the controller chip: one owned device, an application lock,
// cached global and queue headers, and the write and read offsets of the send ring. A single
// status word decides whether the link counts as up. Traffic takes two forms, 32-bit message words
// and framed packets, and virtual hooks let a derived class react to what comes in. The inline
// accessors return cached members without asking the device.
class CJtxCorePilot3 {
public:
    static constexpr char kLockPath[] = "/var/lock/JtxOccupied";
    static constexpr uint32_t kMaxWordsPerPass = 1024;

    CJtxCorePilot3();
    // Once this body runs the derived part is already gone, so a hook called from here reaches
    // this class's version, not the override.
    virtual ~CJtxCorePilot3();
    // Declaring the copy operations, even as deleted, also suppresses the implicit moves, so an
    // instance stays at one address for life.
    CJtxCorePilot3(const CJtxCorePilot3&) = delete;
    CJtxCorePilot3& operator=(const CJtxCorePilot3&) = delete;

    // Hooks; the base does nothing.
    virtual void ReceivePacket(JtxPacket& packet);
    virtual void OnBmcError(uint32_t code, uint8_t session);
    virtual void OnPingResponse(uint32_t value);
    virtual void OnShmemInitAck(uint32_t code, uint8_t version);
    virtual void OnBmcConnected(uint32_t code);
    virtual void OnBmcProtoRdy(uint16_t protocol, bool enable);
    // The attribute counts the hidden this as argument 1, hence format is 3 and the checked
    // arguments start at 4.
    virtual int ReportMessage(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Detection, device and lock.
    void ResetState(const char* appName);
    uint32_t Detect();
    bool Open();
    bool Close();
    bool ApplyApplicationLock(const char* appName, std::string& ownerText);
    bool RemoveApplicationLock();
    uint32_t WaitForBmcConnected(uint32_t seconds);
    // Compares the stored status only, so the answer is as fresh as the last update of that
    // member.
    bool IsConnected() const { return m_u32Status == 0; }
    bool GetDriverInfo(std::string& name, std::string& version);
    int64_t GetLastMessageTime() const { return m_i64LastMessage; }

    // Initialisation, connection and messages.
    uint32_t CheckShmemGlobalHeader();
    bool SendInitializeShm();
    bool SendConnect(uint8_t parameter);
    void Disconnect();
    void WriteHostInfo(const char* appName);
    void ClearHostInfo();
    bool QueueHandler();
    void OnInitShmemAck(uint8_t status, uint8_t version);
    void OnConnectAck(uint32_t status);
    // A word has its code in bits 0-7 and 24 parameter bits above: MakeWord(kMsgCmdDataSent,
    // 0x120) gives 0x00012008.
    bool SendMessage(uint32_t word);
    bool SendPing(uint32_t value);
    bool SendCfgHostInterrupts(bool enable);
    bool SendProtocolReady(uint8_t protocol, uint8_t enable);
    bool SendMessageBytes(uint8_t code, uint8_t b1, uint8_t b2);
    bool IsMsgQueueHost2BmcFull();
    void ClearMsgQueue();

    // Packets.
    uint32_t SendData(const uint8_t* payload, uint32_t totalSize, uint32_t toSend, uint64_t& alreadySent,
                      uint8_t protocol, uint8_t session, uint8_t packetType);
    uint32_t SendDataPacket(const uint8_t* payload, uint32_t totalSize, uint32_t toSend, uint64_t& alreadySent,
                            uint32_t& writeOffset, uint8_t protocol, uint8_t session, uint8_t packetType);
    bool ReceiveDataPacket(JtxPacket& packet, uint32_t& readOffset);
    void OnDataSent(uint32_t offset);
    void OnDataAck(uint32_t offset);
    uint32_t GetFreeBytesInSendQueue();
    bool CanSendPacket(uint32_t payloadSize);
    // Room in the Host2Bmc ring only, without reading the queue status.
    bool HasRoomForPacket(uint32_t payloadSize);
    bool IsPacketTooLarge(uint32_t payloadSize, uint8_t protocol);

    // Read-only views.
    uint32_t Status() const { return m_u32Status; }
    uint32_t ChipId() const { return m_u32ChipId; }
    const std::string& ChipName() const { return m_ChipName; }
    bool IsDriverDevice() const { return m_bDeviceIsDriver; }
    bool BmcSendsProtocolReady() const { return m_bBmcProtocolReady; }
    bool BmcFragmentsTkmp() const { return m_bBmcTkmpFragmentation; }
    bool BmcHandlesTkmpEvents() const { return m_bBmcTkmpEvents; }
    bool ShmemInitialized() const { return m_bShmInitialized; }
    uint32_t SendWriteOffset() const { return m_u32SendWrite; }
    uint32_t SendReadOffset() const { return m_u32SendRead; }
    // Returns a reference to the member, so the caller sees later changes and must not use it
    // after this object is gone.
    const jtxshm::GlobalHeader& GlobalHeaderCopy() const { return m_Global; }
    // Ownership stays with the unique_ptr; the result is null while that is empty.
    CDeviceJtx* Device() const { return m_pDevice.get(); }

protected:
    bool ReadShm(uint32_t offset, uint32_t size, JtxBytes& out);
    bool ReadShmDword(uint32_t offset, uint32_t& value);
    bool WriteShm(uint32_t offset, const uint8_t* data, uint32_t size);
    bool WriteShmDword(uint32_t offset, uint32_t value);
    void TracePacket(const char* caption, const uint8_t* bytes, uint32_t size, uint32_t queueOffset);
    void DumpDwords(uint32_t level, const char* caption, const void* data, uint32_t size);

    // Any nonzero value counts as not connected, so IsConnected is false until a 0 is stored.
    uint32_t m_u32Status = 247;
    bool m_bShuttingDown = false;
    bool m_bBmcProtocolReady = false;
    bool m_bBmcTkmpFragmentation = false;
    bool m_bBmcTkmpEvents = false;
    bool m_bDeviceIsDriver = false;
    std::string m_AppName;
    std::string m_ChipName;
    uint32_t m_u32ChipId = 0;
    std::unique_ptr<CDeviceJtx> m_pDevice;
    CFileLock m_AppLock;
    jtxshm::GlobalHeader m_Global;
    jtxshm::QueueHeader m_Bmc2Host;
    jtxshm::QueueHeader m_Host2Bmc;
    // QueueFreeBytes reads equal offsets as an empty ring, so both starting at 0 means nothing is
    // queued.
    uint32_t m_u32SendWrite = 0;
    uint32_t m_u32SendRead = 0;
    EventHandle m_BmcConnected;
    uint32_t m_u32ConnectResult = 247;  // status of the attempt that signalled the event
    bool m_bShmInitialized = false;
    bool m_bHandlerHasRun = false;
    int64_t m_i64LastMessage = 0;  // monotonic seconds
};
