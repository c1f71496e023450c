// The user logo, system-data item 0x203, as a firmware with a logo header keeps
// it. Settings:
//   logo.header      1 or 2: the header version (29 or 33 bytes); unset: a plain item
//   logo.types       RecommendedLogoType bits (default 0x03: BMP and JPEG)
//   logo.maxffs, logo.minffs, logo.recmaxffs   FFS size limits (default 65536, 64, 0)
//   logo.width, logo.height                    largest picture (default 800 x 600)
//   logo.polarity    erase polarity of the logo's volume (default 1)
// A read answers the firmware's header, the stored logo's type and sizes, then
// the logo FFS file. A write is 29 header bytes (version 1 or 2) and the FFS
// file at offset 29; it is checked before anything is kept: sizes, type, the
// FFS header (name, type, size, checksum, state for the polarity), limits and
// the LZMA GUID-defined section the file starts with.
#include <algorithm>

#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

const char s_szStore[] = "sysdata_00000203.bin";
const size_t WRITE_HEADER = 29;
const uint16_t EC_UNEXPECTED = 0x0105;
const uint16_t EC_MEDIA_SPACE = 0x0401;
const uint8_t s_aucLogoName[16] = {0x99, 0x8B, 0xB2, 0x7B, 0xBB, 0x61, 0xD5, 0x11,
                                   0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
const uint8_t s_aucLzma[16] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                               0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};

struct Limits {
    unsigned uVersion;
    uint8_t ucTypes;
    uint32_t ulMax, ulMin, ulRecMax;
    uint16_t usWidth, usHeight;
    uint8_t ucPolarity;
};

Limits LimitsOf(const CFwState& st)
{
    Limits l;
    l.uVersion = static_cast<unsigned>(st.GetNumber("logo.header", 0));
    l.ucTypes = static_cast<uint8_t>(st.GetNumber("logo.types", 0x03));
    l.ulMax = static_cast<uint32_t>(st.GetNumber("logo.maxffs", 65536));
    l.ulMin = static_cast<uint32_t>(st.GetNumber("logo.minffs", 64));
    l.ulRecMax = static_cast<uint32_t>(st.GetNumber("logo.recmaxffs", 0));
    l.usWidth = static_cast<uint16_t>(st.GetNumber("logo.width", 800));
    l.usHeight = static_cast<uint16_t>(st.GetNumber("logo.height", 600));
    l.ucPolarity = static_cast<uint8_t>(st.GetNumber("logo.polarity", 1) & 1);
    return l;
}

uint16_t CheckFfs(const Bytes& ffs, const Limits& l)
{
    if (ffs.size() < 24 + 24 || !std::equal(s_aucLogoName, s_aucLogoName + 16, ffs.begin()) || ffs[18] != 0x02 ||
        GetLe(ffs, 20, 3) != ffs.size())
        return EC_UNEXPECTED;
    uint8_t ucSum = 0;
    for (size_t i = 0; i < 24; ++i)
        if (i != 17 && i != 23)
            ucSum = static_cast<uint8_t>(ucSum + ffs[i]);
    const uint8_t ucState = l.ucPolarity ? static_cast<uint8_t>(~0x07) : 0x07;
    if (ucSum != 0 || ffs[23] != ucState)
        return EC_UNEXPECTED;
    if (ffs[24 + 3] != 0x02 || !std::equal(s_aucLzma, s_aucLzma + 16, ffs.begin() + 28) ||
        GetLe(ffs, 24, 3) > ffs.size() - 24)
        return EC_UNEXPECTED;
    if (ffs.size() > l.ulMax || (l.ulRecMax != 0 && ffs.size() > l.ulRecMax))
        return EC_MEDIA_SPACE;
    if (ffs.size() < l.ulMin)
        return EC_UNEXPECTED;
    return EC_SUCCESS;
}

}  // namespace

bool FwLogoHeaderMode(const CFwState& st) { return LimitsOf(st).uVersion != 0; }

Bytes FwLogoAnswer(const CFwState& st)
{
    const Limits l = LimitsOf(st);
    Bytes stored;
    st.StoreRead(s_szStore, stored);
    Bytes out(l.uVersion == 2 ? 33 : 29, 0);
    out[0] = static_cast<uint8_t>(l.uVersion);
    out[1] = static_cast<uint8_t>(out.size());
    if (stored.size() > WRITE_HEADER) {
        out[2] = stored[2];
        Set32(out, 3, static_cast<uint32_t>(stored.size() - WRITE_HEADER));
        Set32(out, 7, Get32(stored, 7));
    }
    Set32(out, 11, l.ulMax);
    Set32(out, 15, l.ulMin);
    out[19] = l.ucTypes;
    Set32(out, 20, l.ulRecMax);
    Set16(out, 24, l.usWidth);
    Set16(out, 26, l.usHeight);
    out[28] = l.ucPolarity;
    if (stored.size() > WRITE_HEADER)
        out.insert(out.end(), stored.begin() + WRITE_HEADER, stored.end());
    return out;
}

uint16_t FwLogoWrite(CFwState& st, const Bytes& item)
{
    const Limits l = LimitsOf(st);
    if (item.size() <= WRITE_HEADER || item[0] != (l.uVersion == 2 ? 2 : 1) || Get32(item, 3) != item.size() - WRITE_HEADER)
        return EC_UNEXPECTED;
    const uint8_t ucType = item[2];
    if (ucType == 0 || (ucType & (ucType - 1)) != 0 || !(ucType & l.ucTypes))
        return EC_UNEXPECTED;
    const uint16_t usCheck = CheckFfs(Bytes(item.begin() + WRITE_HEADER, item.end()), l);
    if (usCheck != EC_SUCCESS)
        return usCheck;
    if (!st.StoreWrite(s_szStore, item))
        return EC_MEDIA_SPACE;
    return EC_SUCCESS;
}

}  // namespace fwsim
