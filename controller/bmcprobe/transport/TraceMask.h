// Secret bytes of requests: they never reach a trace line or frame dump.
#pragma once

#include <cstddef>

// Offset of the first secret request data byte; length when the request carries none.
// Set User Password data from its byte 2, configuration-space writes of password
// values from their value bytes, and such requests carried inside Send Message.
size_t IpmiSecretOffset(unsigned short netFnLun, unsigned short command, const unsigned char* pData, size_t length);

// Traces "%02X " per data byte, "** " for the secret ones.
void IpmiTraceDataBytes(unsigned short netFnLun, unsigned short command, const unsigned char* pData, size_t length);

// Value id of the configuration space that holds passwords.
const unsigned short kConfigSpacePasswordValue = 0x1273;
