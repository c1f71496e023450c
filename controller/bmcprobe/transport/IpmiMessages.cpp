/*
 * Computes and checks the two checksums of an IPMB message, each chosen so that it and the bytes
 * it covers add up to zero modulo 256.
 */
#include "IpmiMessages.h"

uint8_t IpmiZeroChecksum(const uint8_t* pBytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + pBytes[i]);
    return static_cast<uint8_t>(-sum);
}

void IPMI_REQUEST::BuildChecksums(unsigned short dataLength)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(this);
    checksum1 = IpmiZeroChecksum(p, 2);
    // Covers everything from rqSA on, so fill those fields first.
    data[dataLength] = IpmiZeroChecksum(p + 3, 3 + size_t(dataLength));
}

bool IPMI_RESPONSE::ChecksumsValid(unsigned short dataLength) const
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(this);
    return IpmiZeroChecksum(p, 3) == 0 && IpmiZeroChecksum(p + 3, 5 + size_t(dataLength)) == 0;
}
