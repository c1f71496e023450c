// Operations that drive the maker's controller firmware: TFTP flash, the internal log,
// the internal event log and the configuration-space listing.
#pragma once

#include <cstdint>

struct IPMI_COMM_OSTREL_CONFIGSPACE_ID;

unsigned short TftpFlash(const char* list);
unsigned short Logd();
void IEL();
unsigned short ProcessConfigSpaceId(IPMI_COMM_OSTREL_CONFIGSPACE_ID* descriptor, void* context);

// Bounds of the operations: polls of the TFTP flash status (a pause each, 30 minutes in all),
// the bytes of the internal log read and walked, and the entries of the event log chain.
const unsigned long kTftpPollMillis = 100;
const unsigned long kTftpPollsMax = 30UL * 60 * 1000 / kTftpPollMillis;
const uint64_t kLogdMaxBytes = 1024 * 1024;
const unsigned long kIelEntriesMax = 65535;

struct LOGD_ENTRY {
    static const char* sType(unsigned char type);
};
