/*
 * Builds UEFI firmware images for tests in layers, from the inside out. The data functions turn a
 * recipe into payload bytes, ControlFile wraps a payload in a section and an FFS file, Volume
 * packs files behind a volume header, and ControlVolumes, MakeImage and SmallImage join the
 * volumes. Each layer returns a new byte vector and shares no state with the others. Lengths and
 * checksums are filled in once the bytes they cover are in place, so the order of the steps inside
 * a function matters.
 */
#include "BiosFixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "ZqBytes.h"

namespace zqbios {

// Stored (little-endian) forms of the name GUIDs.
#define G(d1, d2, d3, a, b, c, d, e, f, g, h)                                                               \
    {                                                                                                     \
        (d1) & 0xFF, ((d1) >> 8) & 0xFF, ((d1) >> 16) & 0xFF, ((d1) >> 24) & 0xFF, (d2) & 0xFF, (d2) >> 8, \
            (d3) & 0xFF, (d3) >> 8, a, b, c, d, e, f, g, h                                                \
    }
// The first three GUID fields are stored low byte first and the last eight bytes as written:
// 0x41658EBD becomes BD 8E 65 41.
const uint8_t kSignOn[16] = G(0x41658EBD, 0xDEB4, 0x4366, 0x96, 0xED, 0x77, 0x19, 0x81, 0x02, 0x52, 0xBE);
const uint8_t kSignOn2[16] = G(0x531C3867, 0x0FA4, 0x4188, 0x90, 0xF0, 0xC2, 0x07, 0x38, 0xC0, 0x32, 0x18);
const uint8_t kImageInfo[16] = G(0x06DC8ECB, 0x97D5, 0x4EDF, 0x85, 0xF3, 0xC9, 0xB4, 0x10, 0x97, 0x7F, 0x53);
const uint8_t kBoardInfo[16] = G(0x6E5C903A, 0x45F3, 0x42EE, 0x8D, 0xC2, 0x1C, 0x5F, 0x0B, 0x54, 0x99, 0xDB);
const uint8_t kBiosDependency[16] = G(0xAC00D09E, 0x4F01, 0x48F4, 0x97, 0x05, 0xA0, 0xE5, 0xAA, 0x71, 0x23, 0x5A);
const uint8_t kBiosDependency2[16] = G(0x2C2ADFF8, 0xAA44, 0x48C8, 0x8F, 0x41, 0x9F, 0x86, 0x5B, 0x29, 0x11, 0x80);
const uint8_t kFeatureDependency[16] = G(0xD1AFBA79, 0xCB92, 0x4E32, 0xB7, 0x96, 0x88, 0xC8, 0xD7, 0x1A, 0x5C, 0x8D);
const uint8_t kUpdateControl[16] = G(0xC4B3721B, 0x0EC4, 0x4BF4, 0x89, 0x12, 0x3C, 0xF4, 0xBE, 0x59, 0xC2, 0x7A);
const uint8_t kPreserveControl[16] = G(0xC1B3725A, 0x1E94, 0x3CF4, 0x98, 0x13, 0x3D, 0xE5, 0xBF, 0x52, 0xC2, 0x7B);
const uint8_t kExchangeControl[16] = G(0x94FD6715, 0x4521, 0x518B, 0xC9, 0xE7, 0x90, 0x26, 0x6C, 0xF9, 0xEB, 0xD1);
const uint8_t kUpdateText[16] = G(0x83EC56A5, 0x5632, 0x407A, 0xB8, 0xF8, 0xA1, 0x15, 0x5B, 0x0A, 0xDA, 0xE0);
const uint8_t kManufactureData[16] = G(0xC8DA99ED, 0x8B49, 0x4AE8, 0xB0, 0x46, 0x46, 0x69, 0x4E, 0xF6, 0x95, 0x0F);
const uint8_t kFileVersion[16] = G(0xF6DF8115, 0x07D4, 0x468E, 0xBA, 0x14, 0xD4, 0x16, 0xF8, 0x26, 0x4A, 0x49);
const uint8_t kVolumeInfo[16] = G(0xEE593A3A, 0x8FB3, 0x472C, 0xA6, 0xD8, 0xDE, 0xD8, 0x1E, 0x68, 0xEB, 0x14);
const uint8_t kSecureFlashUpdateControl[16] =
    G(0xF8C3629C, 0xF583, 0x4B6B, 0x8B, 0x1E, 0x4E, 0xB2, 0xDB, 0x99, 0xBD, 0xEE);
const uint8_t kAmiFwCapsule[16] = G(0x414D94AD, 0x998D, 0x47D2, 0xBF, 0xCD, 0x4E, 0x88, 0x22, 0x41, 0xDE, 0x32);
const uint8_t kControlVolumeName[16] = G(0xA4FB2BAA, 0xCD98, 0x47CA, 0x86, 0xA1, 0xC3, 0x33, 0x22, 0x57, 0x64, 0xDC);
const uint8_t kMainVolumeName[16] = G(0x5C60F367, 0xA505, 0x419A, 0x85, 0x9E, 0x2A, 0x4F, 0xF6, 0xCA, 0x6F, 0xE5);
#undef G

using zqtest::Put16;
using zqtest::Put32;
using zqtest::Put64;

Bytes Section(uint8_t type, const Bytes& body)
{
    Bytes s;
    // The size counts the 4-byte header and is stored in 24 bits, so a body must stay below 16 MiB
    // less 4 bytes.
    const uint32_t size = static_cast<uint32_t>(4 + body.size());
    s.push_back(static_cast<uint8_t>(size));
    s.push_back(static_cast<uint8_t>(size >> 8));
    s.push_back(static_cast<uint8_t>(size >> 16));
    s.push_back(type);
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

Bytes FfsFile(const uint8_t name[16], uint8_t type, const Bytes& body, uint8_t logicalState, bool fChecksum)
{
    Bytes f(name, name + 16);
    // Bytes 16 and 17 hold the header and file checksums and stay zero until the sum over the
    // header is taken.
    f.push_back(0);
    f.push_back(0);
    f.push_back(type);
    f.push_back(fChecksum ? 0x40 : 0);
    const uint32_t size = static_cast<uint32_t>(24 + body.size());
    f.push_back(static_cast<uint8_t>(size));
    f.push_back(static_cast<uint8_t>(size >> 8));
    f.push_back(static_cast<uint8_t>(size >> 16));
    f.push_back(0);
    // The header checksum counts the file checksum and the state as zero, so it must be computed
    // before bytes 17 and 23 are set. Afterwards those 24 bytes, taken that way, add up to 0
    // modulo 256.
    uint8_t sum = 0;
    for (size_t i = 0; i < 24; ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    f[16] = static_cast<uint8_t>(0x100 - sum);
    if (fChecksum) {
        uint8_t bs = 0;
        for (uint8_t c : body)
            bs = static_cast<uint8_t>(bs + c);
        f[17] = static_cast<uint8_t>(0x100 - bs);
    } else {
        f[17] = 0xAA;
    }
    // With erase polarity 1 a set state bit is stored as 0, so logical state 0x07 becomes 0xF8.
    f[23] = static_cast<uint8_t>(~logicalState);  // erase polarity 1
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes ControlFile(const uint8_t name[16], const Bytes& data, uint8_t logicalState)
{
    // The data starts 28 bytes into the file, behind the 24-byte file header and the 4-byte
    // section header.
    return FfsFile(name, 0x02, Section(0x19, data), logicalState);
}

Bytes SignOnRecord(const std::string& manufacturer, const std::string& biosText)
{
    // Bytes 4 and 5 are placeholders for the length and the checksum; the texts start at byte 7.
    Bytes r = {'O', 'S', 0x58, 0x0A, 0, 0, 5};
    // The empty last string adds only its NUL, so the record ends with two of them.
    for (const std::string& s : {std::string("Copyright AMI"), manufacturer, biosText, std::string("")}) {
        r.insert(r.end(), s.begin(), s.end());
        r.push_back(0);
    }
    // The length has one byte, so the record must not exceed 255 bytes; the recipe's default texts
    // give 73. It is set before the sum because the checksum covers it too.
    r[4] = static_cast<uint8_t>(r.size());
    uint8_t sum = 0;
    for (uint8_t c : r)
        sum = static_cast<uint8_t>(sum + c);
    r[5] = static_cast<uint8_t>(0x100 - sum);
    return r;
}

Bytes Volume(const std::vector<Bytes>& files, const uint8_t* fvName, size_t minSize)
{
    static const uint8_t kFfs2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                      0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
    Bytes content;
    std::vector<Bytes> all;
    if (fvName) {
        // The extended header is the volume name followed by its own size: 16 + 4 = 20 bytes.
        Bytes ext(fvName, fvName + 16);
        Put32(ext, 20);
        static const uint8_t kPadName[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // The pad file has to come first, because the volume header points to a fixed offset for
        // the extended header.
        all.push_back(FfsFile(kPadName, 0xF0, ext, 0x07, false));
    }
    all.insert(all.end(), files.begin(), files.end());
    for (const Bytes& f : all) {
        // Files start on 8-byte boundaries counted from the volume start. The pad file of 24 + 20
        // bytes ends at 116, so the next file goes to 120.
        while ((72 + content.size()) % 8)
            content.push_back(0xFF);
        content.insert(content.end(), f.begin(), f.end());
    }
    size_t total = 72 + content.size();
    if (total < minSize)
        total = minSize;
    // The length is rounded up to whole 4 KiB blocks, as the block map below counts them: 0x1001
    // becomes 0x2000.
    total = (total + 0xFFF) & ~static_cast<size_t>(0xFFF);
    // The fields from here on must add up to exactly 72 bytes, the header length stored below and
    // the start of the content.
    Bytes v(16, 0);
    v.insert(v.end(), kFfs2, kFfs2 + 16);
    Put64(v, total);
    v.push_back('_');
    v.push_back('F');
    v.push_back('V');
    v.push_back('H');
    Put32(v, 0x0004FEFF);
    Put16(v, 72);
    // This is the checksum at offset 50, zero while the sum is taken.
    Put16(v, 0);
    // The extended header lies behind the volume header and the pad file's own header, at 96; 0
    // means there is none.
    Put16(v, fvName ? 72 + 24 : 0);
    v.push_back(0);
    v.push_back(2);
    // The block map has one entry, block count and block size, and ends with a pair of zeros.
    Put32(v, static_cast<uint32_t>(total / 0x1000));
    Put32(v, 0x1000);
    Put32(v, 0);
    Put32(v, 0);
    uint16_t sum = 0;
    // The header is summed as little-endian 16-bit words, and the checksum brings the total to 0
    // modulo 0x10000.
    for (size_t i = 0; i < 72; i += 2)
        sum = static_cast<uint16_t>(sum + (v[i] | v[i + 1] << 8));
    const uint16_t check = static_cast<uint16_t>(0x10000 - sum);
    v[50] = static_cast<uint8_t>(check);
    v[51] = static_cast<uint8_t>(check >> 8);
    v.insert(v.end(), content.begin(), content.end());
    // The rest is filled with 0xFF, the erased state that goes with erase polarity 1.
    v.resize(total, 0xFF);
    return v;
}

Bytes ImageInfoData(const BiosRecipe& s)
{
    Bytes d(s.biosId, s.biosId + 8);
    Put32(d, 0x04030201);    // feature id
    Put32(d, 0);             // not interpreted
    Put32(d, 0x20191231);    // 31.12.2019
    Put32(d, 0x00235959);    // 23:59:59
    Put32(d, s.vendorCreator);
    Put32(d, s.imageType);
    Put16(d, 0);             // algorithm
    // The fields take 34 bytes; zeros fill the record up to 42.
    d.resize(42, 0);
    return d;
}

Bytes BoardInfoData(const BiosRecipe& s)
{
    // The record is 20 bytes long, with the subfunction ahead of the function.
    Bytes d;
    Put32(d, s.boardId);
    d.push_back(s.subfunctionId);
    d.push_back(s.functionId);
    Put16(d, 0);
    Put32(d, 0x11);
    Put32(d, 0x22);
    Put32(d, 0x33);
    return d;
}

Bytes DependencyData(const BiosRecipe& s)
{
    Bytes d(s.minBiosId, s.minBiosId + 8);
    d.insert(d.end(), s.maxBiosId, s.maxBiosId + 8);
    for (const std::vector<uint8_t>& e : s.exclusions) {
        Bytes id(e);
        // Each exclusion takes exactly 8 bytes: a shorter one is filled with zeros, a longer one
        // is cut.
        id.resize(8, 0);
        d.insert(d.end(), id.begin(), id.end());
    }
    // Without exclusions the data has only the 16 bytes of the range, so the zero entry is added
    // even when the recipe turns the terminator off. With one or more, the flag decides.
    if (s.fExclusionTerminator || d.size() < 24)
        d.resize(d.size() + 8, 0);
    return d;
}

std::vector<Bytes> ControlFiles(const BiosRecipe& s)
{
    std::vector<Bytes> files;
    if (s.fSignOn && !s.fSignOnInMain)
        files.push_back(ControlFile(kSignOn, SignOnRecord(s.manufacturer, s.signOnBiosText)));
    // This is the one control file whose state the recipe can set.
    if (s.fImageInfo)
        files.push_back(ControlFile(kImageInfo, ImageInfoData(s), s.imageInfoState));
    if (s.fBoardInfo)
        files.push_back(ControlFile(kBoardInfo, BoardInfoData(s)));
    if (s.fDependency)
        files.push_back(ControlFile(kBiosDependency, DependencyData(s)));
    if (!s.volumeInfo.empty()) {
        Bytes d;
        // Entries follow each other without padding, 10 bytes each.
        for (const VolumeInfoEntry& e : s.volumeInfo) {
            Put32(d, e.start);
            Put32(d, e.size);
            Put16(d, e.type);
        }
        files.push_back(ControlFile(kVolumeInfo, d));
    }
    if (s.fSecureFlash) {
        Bytes d;
        Put32(d, s.updateMode);
        files.push_back(ControlFile(kSecureFlashUpdateControl, d));
    }
    if (s.fCapsule) {
        // FREEFORM_SUBTYPE_GUID section: 16-byte sub-type GUID, then the capsule header.
        Bytes body(16, 0x5A);
        static const uint8_t kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                                 0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
        body.insert(body.end(), kCapsuleGuid, kCapsuleGuid + 16);
        // The GUID and the four values make 32 bytes, which is the header size given here; the
        // last zero fills it up.
        Put32(body, 32);
        Put32(body, s.capsuleFlags);
        Put32(body, 0x1000);
        Put32(body, 0);
        files.push_back(FfsFile(kAmiFwCapsule, 0x02, Section(0x18, body)));
    }
    return files;
}

Bytes ControlVolumes(const BiosRecipe& s)
{
    Bytes out;
    if (s.fSignOn && s.fSignOnInMain)
        out = Volume({ControlFile(kSignOn, SignOnRecord(s.manufacturer, s.signOnBiosText))}, kMainVolumeName);
    // The control volume is made even if the recipe asks for no files. A null name leaves out the
    // extended header.
    const Bytes ctl = Volume(ControlFiles(s), s.fAptioIV ? nullptr : kControlVolumeName);
    out.insert(out.end(), ctl.begin(), ctl.end());
    return out;
}

Bytes MakeImage(const Bytes& base, const BiosRecipe& s)
{
    Bytes out(base);
    const Bytes v = ControlVolumes(s);
    // Nothing is padded in between, so the first volume starts at base.size() whatever its
    // alignment.
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

Bytes SmallImage(const BiosRecipe& s)
{
    // The work is done on a copy, so the caller's recipe keeps its flags. If fSignOn is off, the
    // main volume is left out.
    BiosRecipe c(s);
    c.fSignOnInMain = true;
    c.fAptioIV = false;
    return ControlVolumes(c);
}

Bytes DefaultBoardImage(const uint8_t biosId[7], size_t nSize)
{
    BiosRecipe recipe;
    recipe.boardId = 0x0E5A;
    recipe.subfunctionId = 1;
    recipe.functionId = 0;
    // The caller gives only 7 bytes; the eighth is set to zero here.
    memcpy(recipe.biosId, biosId, 7);
    recipe.biosId[7] = 0;
    Bytes b = SmallImage(recipe);
    // The image is only ever extended: its two volumes take 0x2000 bytes, and a smaller nSize
    // leaves them whole.
    if (b.size() < nSize)
        b.resize(nSize, 0xFF);
    return b;
}

bool ReadFile(const std::string& path, Bytes& out)
{
    std::ifstream f(path, std::ios::binary);
    // On failure out keeps its old content.
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string s = ss.str();
    out.assign(s.begin(), s.end());
    return true;
}

bool WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open needs no check of its own, because the stream then stays in its error state
    // and this gives false.
    return static_cast<bool>(f);
}

long long Find(const Bytes& hay, const uint8_t* needle, size_t n, size_t from)
{
    // Adding n to i, rather than subtracting it from the unsigned size, keeps a needle longer than
    // hay from wrapping; the loop then does not run.
    for (size_t i = from; i + n <= hay.size(); ++i) {
        if (memcmp(&hay[i], needle, n) == 0)
            return static_cast<long long>(i);
    }
    return -1;
}

}  // namespace zqbios
