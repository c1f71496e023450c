// The management agent's Unix-domain stream sockets: frames of a 4-byte
// length (host order) and a NUL-terminated TKMP text, the request channel
// (one request, one answer) and the event channel the daemon pushes on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "TkmpMessage.h"

#define ORVD_PROGRAM "/usr/sbin/orvd"
#define LFAS_PROGRAM "/usr/sbin/lfas"
#define ORVD_PID_FOLDER "/var/run/"
#define ORVD_PROBE_SOCKET "/dev/orvds"
#define ORVD_REQUEST_SOCKET "/dev/orvdsj"
#define ORVD_EVENT_SOCKET "/dev/orvdaj"

// Frame: length of what follows, then the text and its NUL.
struct TkmpFrameHeader {
    uint32_t len;
};
static_assert(sizeof(TkmpFrameHeader) == 4, "frame length is 4 bytes");

// Longest frame either channel takes.
const uint32_t kTkmpMaxFrame = 16u << 20;

// Channel set-up record, the "RAW" bytes of the set-up command.
#pragma pack(push, 1)
struct TkmpChannelSetup {
    char appName[65];
    uint32_t descriptor;
    uint8_t reserved[149];
};
#pragma pack(pop)
static_assert(sizeof(TkmpChannelSetup) == 218, "set-up record is 218 bytes");
static_assert(offsetof(TkmpChannelSetup, descriptor) == 65, "descriptor at 65");

// Results of JsonSendRequest.
enum JsonSendResult {
    JSON_SEND_OK = 0,
    JSON_SEND_NOT_READABLE = 5,
    JSON_SEND_READ_FAILED = 6,
    JSON_SEND_NO_MEMORY = 17,
    JSON_SEND_NO_CHANNEL = 19,
    JSON_SEND_WRITE_FAILED = 22,
};

// Results of IsFdReady other than the mask.
const int kFdReadyTimeout = -15;
const int kFdReadyHangup = -6;
const int kFdReadyError = -9;

// Wait of the set-up command, seconds.
const uint32_t kInitChannelTimeout = 30;

// A stream socket connected to the agent's socket: the path must be a socket
// owned by root and the peer must run as root, else the connect counts as
// refused (errno ECONNREFUSED). -1 no socket could be made, -2 not connected.
int AgentSocketConnect(const char* path);

int JsonAttach(const char* socketPath, const char* appName);
void JsonDetach(int fd, const char* socketPath);
bool SendInitChannelCommand(int fd, const char* appName, uint32_t extension);
// timeout in seconds, 0: 30000. Bytes already waiting on the channel before
// the request is sent give 6 and nothing is sent: the channel is out of step.
int JsonSendRequest(int fd, const std::string& request, std::string& answer, uint32_t timeout);
int IsFdReady(int fd, short events, int timeoutMs);
int JsonRegisterForEvents(const char* appName);
void JsonUnregisterForEvents(int fd);
int ReOpenEventChannel(const char* appName, int oldFd);
// The descriptor to read on (a new one after a reopen); -1 when the channel
// ended, the descriptor then closed.
int GetEventJson(TkmpMessage& message, int fd, const char* appName);
