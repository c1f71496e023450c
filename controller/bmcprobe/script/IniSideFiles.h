// Side files of the INI-driven run: "lan_cfg.dat" and "qbcsmctr.dat" record layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Record head of both files: the saved selector word, then the data length.
struct INI_SIDE_RECORD_HEAD {
    uint8_t abKey[4];  // LAN: channel, parameter, set selector, block; config space: object index, value id (LE)
    uint8_t abLength[2];
};
#pragma pack(pop)
static_assert(sizeof(INI_SIDE_RECORD_HEAD) == 6, "side file record head");
static_assert(offsetof(INI_SIDE_RECORD_HEAD, abLength) == 4, "record data length");

const char kLanConfigFile[] = "lan_cfg.dat";
const char kLanConfigMagic[] = "LC00";
const unsigned short kLanConfigMaxData = 20;
const char kConfigSpaceFile[] = "qbcsmctr.dat";
const char kConfigSpaceMagic[] = "CF00";
const unsigned short kConfigSpaceMaxData = 256;
const char kIdpFile[] = "idp.bin";
const unsigned short k24C02Bytes = 256;
