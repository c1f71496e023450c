// A received packet as the core hands it to the engine.
#pragma once

#include <stdint.h>

#include <vector>

struct JtxPacket {
    bool Valid = false;
    uint8_t Protocol = 0;
    uint8_t SessionId = 0;
    uint8_t PacketType = 255;
    uint8_t Status = 0;
    std::vector<uint8_t> Data;
    bool IsLastFragment = false;
    uint32_t TotalSize = 0;

    void Reset() { *this = JtxPacket(); }
};
