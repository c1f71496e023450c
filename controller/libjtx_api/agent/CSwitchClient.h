// The client of the management-agent daemon: finds the installed service,
// opens the JSON request channel under an application name, sends TKMP
// messages, counts attachments and serves event callbacks from its event
// thread.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

#include "AgentSockets.h"
#include "CThread.h"
#include "RecursiveLock.h"
#include "TkmpMessage.h"

// Runs on the event thread with the callback lock held, so a slow callback delays later events.
// The message lives only for the call; copy what is needed longer. The context comes back exactly
// as registered.
typedef void (*TkmpEventCallback)(TkmpMessage& message, void* context);

class CTkmpClientRequestIf {
public:
    virtual ~CTkmpClientRequestIf() = default;
    virtual bool Attach(const char* remoteHost) = 0;
    virtual void Detach() = 0;
    virtual uint32_t Request(TkmpMessage& message, uint32_t timeout) = 0;
    virtual bool GetCabinetNumber(uint32_t& cabinet) = 0;
    virtual bool SetApplicationName(const char* name) = 0;
    // Holds a place among the virtual functions; removing it would shift the table slots of those
    // declared after it.
    virtual void Reserved7() = 0;
    virtual bool SupportsInterface(const char* name) = 0;
    virtual bool GetInterfaceName(std::string& name) = 0;
    virtual int GetLastErrorCode() = 0;
    virtual const char* GetLastErrorText(std::string& text) = 0;
};

class CTkmpClientEventIf {
public:
    virtual ~CTkmpClientEventIf() = default;
    virtual bool EnableEvents(bool on) = 0;
    virtual bool RegisterCallback(TkmpEventCallback callback, void* context) = 0;
    virtual bool UnregisterCallback(TkmpEventCallback callback) = 0;
};

class CTkmpClientIf : public CTkmpClientRequestIf, public CTkmpClientEventIf {};

class CSwitchClient : public CTkmpClientIf {
public:
    CSwitchClient();
    ~CSwitchClient() override;
    // A copy would share descriptors, thread and locks, and both objects would close them.
    CSwitchClient(const CSwitchClient&) = delete;
    CSwitchClient& operator=(const CSwitchClient&) = delete;

    bool Attach(const char* remoteHost) override;
    void Detach() override;
    uint32_t Request(TkmpMessage& message, uint32_t timeout) override;
    bool GetCabinetNumber(uint32_t& cabinet) override;
    bool SetApplicationName(const char* name) override;
    void Reserved7() override {}
    bool SupportsInterface(const char* name) override;
    bool GetInterfaceName(std::string& name) override;
    int GetLastErrorCode() override { return m_iLastError; }
    const char* GetLastErrorText(std::string& text) override;
    bool EnableEvents(bool on) override;
    bool RegisterCallback(TkmpEventCallback callback, void* context) override;
    bool UnregisterCallback(TkmpEventCallback callback) override;
    virtual void OnEvent(TkmpMessage& message);

    static bool IsServiceInstalled(const char* program);
    // The pid file exists, and when it holds a decimal pid that process lives.
    static bool IsServiceRunning(const char* program);
    static bool TryOpenOrvdSocket(const char* path);
    // Returns false as soon as terminationFd becomes readable, so a stop request cuts the wait
    // short.
    static bool WaitForServiceAvailable(int terminationFd);

    int AttachCount() const { return m_iAttachCount; }
    int RequestDescriptor() const { return m_FdRequest; }
    bool EventsEnabled() const { return m_bEventsEnabled != 0; }
    bool EventThreadRunning() const { return __atomic_load_n(&m_bThreadRunning, __ATOMIC_SEQ_CST) != 0; }
    const std::string& ApplicationName() const { return m_AppName; }

private:
    bool CheckForInstalledService();
    bool ReopenRequestChannel();
    bool IsServiceReady();
    void SetLastError(int code, const char* text);
    bool JsonEnableEvents();
    void JsonDisableEvents();
    // Takes the field by reference, as it sets it to -1 before closing.
    void CloseDescriptor(int& fd);
    void ClosePipe();
    static void* Thread_EventMain(void* client);
    void EventMain();
    void DispatchEvent(TkmpMessage& message);
    bool ReregisterForEvents();

    // May be -1 while m_iAttachCount is above 0: a failed exchange closes the channel but keeps
    // the attachments.
    int m_FdRequest = -1;
    // Replaced by the event thread after a reopen and taken by the thread that disables events, so
    // it is accessed atomically.
    int m_FdEventChannel = -1;
    int m_iAttachCount = 0;
    std::string m_AppName;
    std::string m_EventAppName;  // the name the event thread registers with
    // Empty until the first successful search, then fixed.
    std::string m_ServiceProgram;
    // Guards the request channel, the count and the application name, and is held for a whole
    // request with its answer.
    std::recursive_mutex m_AttachMutex;
    // Lets only one thread at a time enable or disable events.
    std::mutex m_EventsMutex;
    CThread m_EventThread;
    // The event thread polls element 0; JsonDisableEvents writes to element 1 to end it.
    int m_PipeFds[2] = {-1, -1};
    // Set before the thread starts and cleared as its last act, so 0 means that it no longer
    // touches this object.
    uint8_t m_bThreadRunning = 0;
    // Says that events were enabled and not yet disabled. The thread may have ended by itself in
    // between; EventThreadRunning tells that.
    uint8_t m_bEventsEnabled = 0;
    int m_iLastError = 0;
    const char* m_pszLastError = "NO ERROR";
    // Ordered by function, which is also the calling order; DispatchEvent relies on it to find the
    // next entry after each call.
    std::map<TkmpEventCallback, void*> m_CallbackMap;
    // Recursive, so that a callback can register or unregister while the event thread holds it.
    RecursiveLock m_CallbackLock;
};
