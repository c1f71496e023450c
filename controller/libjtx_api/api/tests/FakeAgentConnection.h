// A scripted stand-in for the agent-backed connection, linked into the
// interface test in place of the real one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct FakeAgentScript {
    int detectCode = 19;
    int connectCode = 0;
    std::string connectMessage;
    int ipmiCode = 0;
    std::vector<uint8_t> ipmiResponse;
    std::vector<uint8_t> deviceIdResponse;  // answer to 18 01
    int tkmpCode = 0;
    std::string tkmpAnswer;
    int fileCode = 0;
    std::string driverName, driverVersion;

    // What the connection saw.
    int created = 0, destroyed = 0, disconnects = 0, diagOverride = 0;
    std::string connectName, tkmpRequest;
    std::vector<uint8_t> ipmiRequest;
    uint32_t ipmiTimeout = 99;
    std::string fileCall;
};

extern FakeAgentScript g_Agent;
