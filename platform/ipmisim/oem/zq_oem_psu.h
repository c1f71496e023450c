// The firmware upload of a power supply behind the extended master write-read: mode register,
// blocks checked for byte count and PEC, status word, scripted failures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ZqPsuUpload {
    unsigned generation = 0;  // 0: the device is no power supply; 1: DAh-DCh, 2: E2h-E4h
    unsigned char mode = 0;
    bool stuck = false;  // the mode register stays 0
    bool bad = false;    // a block with a wrong byte count or PEC arrived
    size_t uploaded = 0;
    int status = -1;                 // scripted status word; -1: from the upload
    std::vector<unsigned char> nak;  // commands left unanswered
};

// The command belongs to the upload of this device.
bool ZqPsuTakes(const ZqPsuUpload& psu, unsigned char command);
// One write-read of the upload: the completion code (00h, 83h NAK, CCh refused) and the bytes
// read. The uploaded bytes go to "psu-<port>-<address>.bin" in the folder, refusals to ".log".
unsigned char ZqPsuTransaction(ZqPsuUpload& psu, const std::string& folder, unsigned port, unsigned char slave,
                               const unsigned char* write, unsigned nWrite, unsigned count,
                               std::vector<unsigned char>& out);
