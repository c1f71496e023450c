// Power-supply firmware update over PMBus: the upload transactions through the controller's
// I2C master write-read and the operation over every power supply of the PMBus inventory.
#pragma once

// Mode bit 0: force (any hardware revision, also when up to date); bit 1: write-only.
unsigned short PMBusFWUpdate(unsigned short mode);

// Flags of the writes: bit 0 command set 1, bit 4 write-only (no answer byte read back).
const unsigned short kPsuCommandSet1 = 0x01;
const unsigned short kPsuWriteOnly = 0x10;
const unsigned short kPsuBlockMax = 128;

unsigned short Get_FW_UPLOAD_MODE(unsigned short bus, unsigned short address, unsigned short* mode,
                                  unsigned short commandSet);
unsigned short Set_FW_UPLOAD_MODE(unsigned short bus, unsigned short address, unsigned short mode,
                                  unsigned short flags);
// 7007h above 128 bytes; up to 10 attempts.
unsigned short FW_UPLOAD(unsigned short bus, unsigned short address, unsigned short blockSize,
                         const unsigned char* block, unsigned short flags);
unsigned short Get_FW_UPLOAD_STATUS(unsigned short bus, unsigned short address, unsigned short* status,
                                    unsigned short commandSet);
const char* sUploadStatus(unsigned short status);
// SMBus packet error code: CRC-8, polynomial 07h, one byte step.
unsigned char Crc8(unsigned char crc, unsigned char byte);
