/*
 * Renders the packed 42-byte image information as one line of text, reading the fields by byte
 * offset and leaving their wording to CCUefiImageInfo.
 */
#include "ImageInfoText.h"

#include <cstring>

#include "CCUefiImageInfo.h"

static UINT32 Le32(const unsigned char* p)
{
    // The top byte is widened to unsigned first, as shifting it as an int could reach the sign
    // bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<UINT32>(p[3]) << 24;
}

const char* ImageInfoBytes2Str(const unsigned char* p, CString& out)
{
    UEFI_BIOS_ID id;
    memcpy(&id, p, 8);
    UEFI_FEATURE_ID feature;
    memcpy(&feature, p + 8, 4);
    CString csId, csFeature, csDate, csTime, csVendor;
    unsigned long long checksum = 0;
    // Little-endian value at offsets 34 to 41, gathered from the highest byte down.
    for (int i = 7; i >= 0; --i)
        checksum = checksum << 8 | p[34 + i];
    out.Format("BiosId=%s, BiosFeature=%s, BuildDate=%s, BuildTime=%s, %s, ImageType=%s, CrypteAlgorithm=%s, "
               "CryptoChecksum=0x%llx",
               CCUefiImageInfo::UefiBiosID2Str(&id, csId), CCUefiImageInfo::UefiFeatureID2Str(&feature, csFeature),
               CCUefiImageInfo::BuildDate2Str(Le32(p + 16), csDate),
               CCUefiImageInfo::BuildTime2Str(Le32(p + 20), csTime),
               CCUefiImageInfo::BiosVendorCreator2Str(Le32(p + 24), csVendor),
               CCUefiImageInfo::ImageType2Str(Le32(p + 28)),
               CCUefiImageInfo::CryptoAlgorithm2Str(static_cast<unsigned short>(p[32] | p[33] << 8)), checksum);
    return out;
}
