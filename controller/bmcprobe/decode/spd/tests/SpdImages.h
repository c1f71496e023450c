// Synthetic JEDEC SPD images of the tests and the benchmark: DDR3 and DDR4
// images varied by a seed (organisation, timings with negative and positive
// fine offsets, CAS masks, module types, manufacturers, dates, CRC coverage,
// spoiled CRCs), the hex dump that decode-dimms -x reads, and a reader of
// decode-dimms's output. Standard library only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace spdtest {

// The index into the vector is the SPD byte offset, so b[n] below sets byte n. The helpers that
// write into an image do not check bounds: the caller keeps the offset plus the width within the
// size the image was created with.
typedef std::vector<unsigned char> Image;

// CRC-16/XMODEM, written apart from the decoder's.
inline unsigned short Crc(const Image& b, size_t from, size_t count)
{
    // The register starts at zero, so a block of zero bytes has CRC 0.
    unsigned crc = 0;
    for (size_t i = from; i < from + count; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            // Bits go in highest first: the bit about to leave the register is compared with the
            // next data bit, and the polynomial is applied when they differ. For the single byte
            // 01h the first seven bits leave 0 and the last one gives 1021h.
            const bool top = ((crc >> 15) & 1) != ((b[i] >> bit) & 1);
            crc = ((crc << 1) & 0xFFFF) ^ (top ? 0x1021 : 0);
        }
    return static_cast<unsigned short>(crc);
}

// Call this after the last write to the covered bytes, and keep `at` outside the covered range, as
// the CRC would otherwise include its own old value.
inline void PutCrc(Image& b, size_t from, size_t count, size_t at)
{
    const unsigned short c = Crc(b, from, count);
    // The low byte comes first: a CRC of 1234h is stored as 34h 12h.
    b[at] = static_cast<unsigned char>(c & 0xFF);
    b[at + 1] = static_cast<unsigned char>(c >> 8);
}

// A linear congruential generator: the next number depends only on the state, so a seed always
// gives the same sequence. Adding, removing or moving a draw in a builder therefore changes every
// field drawn after it.
class Rng {
public:
    // The multiplier spreads neighbouring seeds apart, so that seeds 1 and 2 do not start from
    // nearly the same state.
    explicit Rng(unsigned seed) : m_state(seed * 2654435761u + 12345u) {}
    unsigned Next()
    {
        m_state = m_state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods (the lowest one just
        // alternates), so they are dropped. The result is at most 24 bits wide.
        return (m_state >> 8) & 0xFFFFFF;
    }
    // Gives 0 to n - 1; n must not be zero, as it is the divisor.
    unsigned Below(unsigned n) { return Next() % n; }
    // N comes from the argument, which may also be a braced list. The result then refers to a
    // temporary array that ends with the full expression, so the callers copy the value at once.
    template <class T, size_t N>
    const T& Pick(const T (&a)[N])
    {
        return a[Below(N)];
    }

private:
    uint32_t m_state;
};

// Identification pairs (continuation count with parity, code with parity)
// whose names both tables spell the same.
struct Maker {
    // The low seven bits are the continuation count and bit 7 makes the number of set bits odd: a
    // count of 3 (two bits set) is written 83h. OldImage masks the parity off to get the plain
    // count.
    unsigned char bank;
    unsigned char code;
};
// The table is static, so the returned pointer stays valid; its length goes out through `count`,
// which must not be null.
inline const Maker* Makers(size_t* count)
{
    static const Maker kMakers[] = {
        {0x80, 0x2C}, {0x80, 0xCE}, {0x01, 0x98}, {0x02, 0x9E}, {0x02, 0xFE}, {0x83, 0x0B},
        {0x85, 0x9B}, {0x04, 0xCD}, {0x04, 0xCB}, {0x04, 0xEF}, {0x01, 0x94}, {0x01, 0x4F},
        {0x85, 0x51}, {0x04, 0x43}, {0x80, 0x89}, {0x89, 0x64},  // the last: a position without a name here
    };
    *count = sizeof(kMakers) / sizeof(kMakers[0]);
    return kMakers;
}

inline void PutText(Image& b, size_t at, size_t width, const std::string& s)
{
    // Shorter text is filled up with blanks and longer text is cut at `width`; no terminating zero
    // is written.
    for (size_t i = 0; i < width; ++i)
        b[at + i] = static_cast<unsigned char>(i < s.size() ? s[i] : ' ');
}

// Packs two decimal digits into a byte, for v from 0 to 99: 52 gives 52h.
inline unsigned char Bcd(unsigned v) { return static_cast<unsigned char>((v / 10) << 4 | (v % 10)); }

// Takes one draw and writes two bytes, the bank at `at` and the code after it.
inline void PutMaker(Image& b, size_t at, Rng& r)
{
    size_t n = 0;
    const Maker* m = Makers(&n);
    const Maker& k = m[r.Below(static_cast<unsigned>(n))];
    b[at] = k.bank;
    b[at + 1] = k.code;
}

// A DDR3 image of 256 bytes; every tenth has a spoiled CRC.
inline Image Ddr3Image(unsigned seed)
{
    // All variation comes from this generator and from the seed itself; bytes that are not
    // assigned below stay zero.
    Rng r(seed);
    Image b(256, 0);
    // 256 bytes, 176 used: decode-dimms reads the two size fields of byte 0
    // the other way round, and this value is the same either way.
    b[0] = static_cast<unsigned char>((seed & 1 ? 0x80 : 0) | 0x12);
    b[1] = static_cast<unsigned char>(0x10 + r.Below(4));
    b[2] = 0x0B;
    static const unsigned char kTypes[] = {1, 2, 3};
    b[3] = r.Pick(kTypes);
    b[4] = static_cast<unsigned char>(r.Below(7));           // 256 Mb to 16 Gb, 8 banks
    b[5] = static_cast<unsigned char>(r.Below(5) << 3 | 1);  // 12 to 16 rows, 10 columns
    static const unsigned char kVolts[] = {0, 2, 3};
    b[6] = r.Pick(kVolts);
    static const unsigned char kRanks[] = {0, 1, 3};
    // The rank field holds the count less one, so the codes 0, 1 and 3 mean one, two and four
    // ranks. The low bits choose a device width of 4, 8 or 16.
    b[7] = static_cast<unsigned char>(r.Pick(kRanks) << 3 | r.Below(3));
    // The low bits give a 64-bit bus; bit 3, set for about half the seeds, adds the 8 ECC bits.
    b[8] = static_cast<unsigned char>(0x03 | (r.Below(2) << 3));
    b[9] = 0x11;
    // Bytes 10 and 11 set the coarse time unit to 1/8 ns, that is 125 ps, and byte 9 sets the fine
    // unit to 1 ps. The cycle times below rest on these.
    b[10] = 1;
    b[11] = 8;
    // Cycle times as coarse units plus a signed correction in ps: {9, -54} is 9 * 125 - 54 = 1071
    // ps and {9, 17} is 1142 ps. The negative ones show whether a decoder reads the fine byte as
    // signed.
    static const struct {
        unsigned char mtb;
        signed char fine;
    } kTck[] = {{20, 0}, {15, 0}, {12, 0}, {10, 0}, {9, -54}, {8, -62}, {10, -42}, {9, 17}};
    const auto& t = r.Pick(kTck);
    b[12] = t.mtb;
    // The cast keeps the two's complement bits: -54 is stored as CAh.
    b[34] = static_cast<unsigned char>(t.fine);
    // Bit 2 is forced on, so the mask is never empty whatever is drawn.
    b[14] = static_cast<unsigned char>(r.Below(256) | 0x04);
    b[15] = static_cast<unsigned char>(r.Below(128));
    // The timings from here to byte 25 are fixed; for DDR3, PeerFields compares only the cycle
    // time and the CAS list.
    b[16] = 0x69;
    b[17] = 0x78;
    b[18] = 0x69;
    b[19] = 0x30;
    b[20] = 0x69;
    b[21] = 0x11;
    b[22] = 0x20;
    b[23] = 0x89;
    b[24] = 0x70;
    b[25] = 0x03;
    b[31] = static_cast<unsigned char>(r.Below(2));
    b[32] = static_cast<unsigned char>(r.Below(2) << 7);
    b[60] = static_cast<unsigned char>(r.Below(32));
    b[61] = 0x11;
    b[62] = static_cast<unsigned char>(r.Below(32));
    PutMaker(b, 117, r);
    b[119] = 1;
    b[120] = Bcd(8 + r.Below(12));
    b[121] = Bcd(1 + r.Below(52));
    for (int i = 122; i < 126; ++i)
        b[i] = static_cast<unsigned char>(r.Below(256));
    // With up to five random digits, seeds of up to nine digits fit the 18 bytes; PutText cuts
    // what is longer.
    PutText(b, 128, 18, "D3-" + std::to_string(seed) + "-" + std::to_string(r.Below(100000)));
    PutMaker(b, 148, r);
    // The CRC comes after all covered fields are set. Bytes 117 to 125 count only when bit 7 of
    // byte 0 is clear, and the text and the maker from byte 128 on never do.
    PutCrc(b, 0, (b[0] & 0x80) ? 117 : 126, 126);
    // Flipping bits of the stored low byte leaves the data decodable and makes the comparison fail
    // for certain. Seeds ending in 9 are odd, so each spoiled DDR3 image has the short coverage.
    if (seed % 10 == 9)
        b[126] ^= 0x5A;
    return b;
}

// A DDR4 image of 512 bytes; every tenth has a spoiled CRC in one of its blocks.
inline Image Ddr4Image(unsigned seed)
{
    Rng r(seed);
    Image b(512, 0);
    b[0] = 0x23;
    b[1] = static_cast<unsigned char>(0x10 + r.Below(3));
    b[2] = 0x0C;
    static const unsigned char kTypes[] = {1, 2, 3, 4};
    b[3] = r.Pick(kTypes);
    // Three fields share the byte: bank groups in the top two bits, banks per group in bits 4 and
    // 5, and the die density in the low four, drawn from 2 to 6 (1 Gb to 16 Gb).
    b[4] = static_cast<unsigned char>(r.Below(3) << 6 | r.Below(2) << 4 | (2 + r.Below(5)));
    // 14 to 17 row bits and 9 or 10 column bits.
    b[5] = static_cast<unsigned char>((2 + r.Below(4)) << 3 | r.Below(2));
    // Zero stands three times so that about half the images have plain packages; the others
    // describe stacked dies, for which the logical ranks can exceed the package ranks.
    static const unsigned char kPackages[] = {0x00, 0x00, 0x00, 0x91, 0x92, 0xB2};
    b[6] = r.Pick(kPackages);
    b[7] = 0x08;
    b[11] = 0x03;
    static const unsigned char kRanks[] = {0, 1, 3};
    b[12] = static_cast<unsigned char>(r.Pick(kRanks) << 3 | r.Below(3));
    b[13] = static_cast<unsigned char>(0x03 | (r.Below(2) << 3));
    b[14] = static_cast<unsigned char>(r.Below(2) << 7);
    b[17] = 0;
    // Cycle times are again 125 ps units plus a signed ps correction, here in byte 125. The
    // minimum reaches 12 * 125 + 49 = 1549 ps at most and the maximum below is at least 13 * 125 -
    // 30 = 1595 ps, so the two never cross.
    b[18] = static_cast<unsigned char>(6 + r.Below(7));
    b[125] = static_cast<unsigned char>(static_cast<signed char>(static_cast<int>(r.Below(150)) - 100));
    b[19] = static_cast<unsigned char>(13 + r.Below(3));
    b[124] = static_cast<unsigned char>(static_cast<signed char>(static_cast<int>(r.Below(60)) - 30));
    const unsigned cas = r.Next() & 0x3FFFFFFF;
    b[20] = static_cast<unsigned char>(cas);
    b[21] = static_cast<unsigned char>(cas >> 8);
    b[22] = static_cast<unsigned char>(cas >> 16);
    // Bit 7 moves the whole mask: bit 0 of byte 20 stands for CL7 when it is clear and for CL23
    // when it is set.
    b[23] = static_cast<unsigned char>(((cas >> 24) & 0x3F) | (r.Below(2) << 7));
    for (int i = 24; i <= 26; ++i)
        b[i] = static_cast<unsigned char>(100 + r.Below(20));
    // Holds the upper four bits of two 12-bit counts: the low nibble belongs to byte 28 (tRAS),
    // the high nibble to byte 29 (tRC). A low nibble of 1 with 20h in byte 28 is 288 units, or 36
    // ns.
    b[27] = static_cast<unsigned char>(r.Below(2) << 4 | r.Below(2));
    b[28] = static_cast<unsigned char>(r.Below(256));
    b[29] = static_cast<unsigned char>(r.Below(256));
    // The three refresh recovery times are 16-bit counts, low byte first. The largest is 11 * 256
    // + 255 = 3071 units, 383.875 ns.
    for (int i = 30; i <= 35; i += 2) {
        b[i] = static_cast<unsigned char>(r.Below(256));
        b[i + 1] = static_cast<unsigned char>(r.Below(12));
    }
    b[36] = static_cast<unsigned char>(r.Below(2));
    b[37] = static_cast<unsigned char>(r.Below(256));
    b[38] = static_cast<unsigned char>(20 + r.Below(30));
    b[39] = static_cast<unsigned char>(30 + r.Below(30));
    b[40] = static_cast<unsigned char>(30 + r.Below(30));
    b[41] = 0;
    b[42] = 0x78;
    b[43] = static_cast<unsigned char>(r.Below(2) << 4);
    b[44] = static_cast<unsigned char>(20 + r.Below(20));
    b[45] = static_cast<unsigned char>(50 + r.Below(20));
    // Signed corrections from -80 to 39 ps for the coarse timings above, so both signs turn up.
    for (int i = 117; i <= 123; ++i)
        b[i] = static_cast<unsigned char>(static_cast<signed char>(static_cast<int>(r.Below(120)) - 80));
    b[128] = static_cast<unsigned char>(r.Below(256));
    b[129] = 0x11;
    b[130] = static_cast<unsigned char>(r.Below(256));
    b[131] = static_cast<unsigned char>(r.Below(2) << 4 | 1);
    b[132] = static_cast<unsigned char>(r.Below(2) << 7);
    PutMaker(b, 133, r);
    b[135] = static_cast<unsigned char>(r.Below(256));
    b[139] = static_cast<unsigned char>(r.Below(256));
    // From here on the bytes lie outside both CRC blocks and can change without a new CRC.
    PutMaker(b, 320, r);
    b[322] = 1;
    b[323] = Bcd(14 + r.Below(10));
    b[324] = Bcd(1 + r.Below(52));
    for (int i = 325; i < 329; ++i)
        b[i] = static_cast<unsigned char>(r.Below(256));
    // Three characters, ten seed digits, a dash and six digits make 20, so any 32-bit seed fits
    // whole.
    PutText(b, 329, 20, "D4-" + std::to_string(seed) + "-" + std::to_string(r.Below(1000000)));
    PutMaker(b, 350, r);
    // Each 128-byte block holds 126 data bytes followed by its own CRC, so either can be spoiled
    // without touching the other.
    PutCrc(b, 0, 126, 126);
    PutCrc(b, 128, 126, 254);
    // Seeds such as 9 and 29 spoil the first block, 19 and 39 the second, so each verdict is seen
    // failing alone.
    if (seed % 10 == 9)
        b[seed % 20 == 9 ? 127 : 255] ^= 0x21;
    return b;
}

// An SDRAM (b2 = 04h), DDR (07h) or DDR2 (08h) image of 256 bytes with its
// additive checksum: organisation, CAS masks, cycle times with tenths, module
// type, manufacturer as continuation codes, part number, date and serial.
inline Image OldImage(unsigned char memoryType, unsigned seed)
{
    // The type is mixed in so that one seed gives different draws for the three memory types: seed
    // 0 starts from 28, 49 and 56.
    Rng r(seed + 7 * memoryType);
    Image b(256, 0);
    b[0] = 128;
    b[1] = 8;
    b[2] = memoryType;
    b[62] = r.Pick({0x00, 0x10, 0x12});
    const bool ddr2 = memoryType == 0x08;
    b[3] = static_cast<unsigned char>((ddr2 ? 13 : 11) + r.Below(3));
    b[4] = static_cast<unsigned char>(9 + r.Below(3));
    // DDR2 stores the rank count less one, with the module height in the top three bits; the older
    // types store the count itself.
    b[5] = static_cast<unsigned char>(ddr2 ? r.Below(2) | (r.Below(6) << 5) : 1 + r.Below(2));
    b[6] = r.Pick({64, 72});
    b[11] = b[6] == 72 ? 2 : 0;
    b[13] = r.Pick({4, 8, 16});
    b[17] = ddr2 ? r.Pick({4, 8}) : r.Pick({2, 4});
    // Bit n stands for burst length 2^n: 0Ch is 4 and 8, 0Fh is 1, 2, 4 and 8. OldPeerFields
    // writes these lists as fixed text, so change both together.
    b[16] = ddr2 ? 0x0C : 0x0F;
    if (memoryType == 0x04) {
        b[8] = 1;
        // The high nibble is whole nanoseconds and the low one tenths: 75h is 7.5 ns.
        b[9] = r.Pick({0x75, 0xA0, 0x70, 0x80});
        b[18] = static_cast<unsigned char>(0x02 | r.Below(2) << 2);
        b[126] = 0x64;
    } else if (memoryType == 0x07) {
        b[8] = 4;
        b[9] = r.Pick({0x50, 0x60, 0x75});
        // Bit 2 (CL2) is always set, bits 3 and 4 (CL2.5 and CL3) vary: a draw of 2 gives (3 << 2)
        // & 18h = 08h, so the mask is 0Ch.
        b[18] = static_cast<unsigned char>(0x04 | (((1 + r.Below(7)) << 2) & 0x18));
        b[21] = r.Pick({0x00, 0x02, 0x26});
    } else {
        b[8] = 5;
        b[9] = r.Pick({0x30, 0x25, 0x50});
        // CL3 is always there, CL4 and CL5 vary, so this mask cannot be empty either.
        b[18] = static_cast<unsigned char>(0x08 | ((r.Below(8) << 3) & 0x30));
        b[20] = r.Pick({0x01, 0x02, 0x04});
    }
    size_t n = 0;
    const Maker& m = Makers(&n)[r.Below(static_cast<unsigned>(n))];
    unsigned at = 64;
    // These types count banks by repeating 7Fh before the code: the pair 83h, 0Bh becomes 7Fh 7Fh
    // 7Fh 0Bh.
    for (unsigned i = 0; i < (m.bank & 0x7Fu); ++i)
        b[at++] = 0x7F;
    b[at] = m.code;
    PutText(b, 73, 18, r.Pick({"M3 78T5663QZ3-CF7", "KVR400X64C3A/512", "HYMP512U64CP8"}));
    b[93] = static_cast<unsigned char>(r.Below(15));
    b[94] = static_cast<unsigned char>(1 + r.Below(9));  // weeks that read the same in BCD
    for (unsigned i = 0; i < 4; ++i)
        b[95 + i] = static_cast<unsigned char>(r.Below(256));
    unsigned sum = 0;
    for (unsigned i = 0; i < 63; ++i)
        sum += b[i];
    // The checksum is the low byte of the sum over bytes 0 to 62. Its complement differs in every
    // bit, so a spoiled one can never match: 34h becomes CBh.
    b[63] = static_cast<unsigned char>(seed % 10 == 9 ? ~sum : sum);
    return b;
}

// "offset b0 b1 ... b15" lines, as `hexdump -C` would give them.
inline std::string HexDump(const Image& b)
{
    std::string out;
    char line[80];
    for (size_t i = 0; i < b.size(); i += 16) {
        // `n` is the write position within the line. A full line takes 9 + 16 * 3 = 57 characters
        // for eight offset digits, well inside the buffer.
        int n = snprintf(line, sizeof(line), "%08zx ", i);
        for (size_t j = i; j < i + 16 && j < b.size(); ++j)
            n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), " %02x", b[j]);
        out += line;
        out += '\n';
    }
    return out;
}

// decode-dimms's output, one key/value map per decoded file (in order). A
// value continued on the next line (the "Bad" CRC verdict) is joined with a blank.
inline std::vector<std::map<std::string, std::string>> ReadDecodeDimms(const std::string& text)
{
    std::vector<std::map<std::string, std::string>> dimms;
    std::istringstream in(text);
    std::string line, lastKey;
    while (std::getline(in, line)) {
        // rfind with position 0 tests only the start of the line. Each such line opens a new map,
        // and text before the first one is dropped below.
        if (line.rfind("Decoding EEPROM: ", 0) == 0) {
            dimms.emplace_back();
            // Without this, an indented line at the start of a file would be filed under a key of
            // the file before.
            lastKey.clear();
            continue;
        }
        if (dimms.empty() || line.empty() || line[0] == '-' || line.rfind("# decode-dimms", 0) == 0)
            continue;
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        std::string v;
        // Keys and values are apart by at least two blanks (the key column is 49 wide).
        const size_t gap = line.find("  ", first);
        // An indented line has no key of its own, so all its text belongs to the last key read.
        if (first > 0) {
            v = line.substr(first);
        } else if (gap != std::string::npos && line.find_first_not_of(' ', gap) != std::string::npos) {
            lastKey = line.substr(0, gap);
            v = line.substr(line.find_first_not_of(' ', gap));
        } else {
            // A line without a second column, such as a heading, is skipped and leaves lastKey as
            // it was.
            continue;
        }
        while (!v.empty() && v.back() == ' ')
            v.pop_back();
        // Appending yields "Bad (found ..., calculated ...)", the same text that CrcVerdict
        // builds. A key that comes again with its own value replaces the earlier one.
        if (first > 0 && !lastKey.empty())
            dimms.back()[lastKey] += " " + v;
        else
            dimms.back()[lastKey] = v;
    }
    return dimms;
}

// Prints picoseconds as nanoseconds with three decimals. The sign is written apart because the
// quotient alone would lose it for small values: -54 gives "-0.054 ns" and 1071 gives "1.071 ns".
inline std::string Ns(int64_t ps)
{
    char b[32];
    snprintf(b, sizeof(b), "%s%llu.%03llu ns", ps < 0 ? "-" : "",
             static_cast<unsigned long long>((ps < 0 ? -ps : ps) / 1000),
             static_cast<unsigned long long>((ps < 0 ? -ps : ps) % 1000));
    return b;
}

// "5;6;7;" as decode-dimms lists it: "7T, 6T, 5T".
inline std::string CasList(const std::string& ours)
{
    std::vector<std::string> items;
    size_t from = 0;
    // An entry counts only when a ';' closes it; text after the last one is ignored, and an empty
    // list gives "".
    for (size_t at; (at = ours.find(';', from)) != std::string::npos; from = at + 1)
        items.push_back(ours.substr(from, at - from) + "T");
    std::string out;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        out += (out.empty() ? "" : ", ") + *it;
    return out;
}

// "2015,5" as "2015-W05".
inline std::string Week(const std::string& ours)
{
    // Both numbers are read and printed as hexadecimal, so their digits pass through unchanged,
    // even one above 9. Text that cannot be read leaves the zeros, giving "0-W00".
    unsigned year = 0, week = 0;
    sscanf(ours.c_str(), "%X,%X", &year, &week);
    char b[16];
    snprintf(b, sizeof(b), "%X-W%02X", year, week);
    return b;
}

// Removes the blank padding, as ReadDecodeDimms does with its values, so that both sides compare
// equal. The argument is a copy, and the caller's string stays as it is.
inline std::string Trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

inline std::string ModuleTypeName(unsigned short code)
{
    switch (code) {
    case 1: return "RDIMM";
    case 2: return "UDIMM";
    case 3: return "SO-DIMM";
    case 12: return "LRDIMM";
    default: return "?";
    }
}

// Takes the stored value first; swapping the arguments would exchange "found" and "calculated" in
// the text.
inline std::string CrcVerdict(unsigned short stored, unsigned short computed)
{
    char b[48];
    if (stored == computed)
        snprintf(b, sizeof(b), "OK (0x%04X)", computed);
    else
        snprintf(b, sizeof(b), "Bad (found 0x%04X, calculated 0x%04X)", stored, computed);
    return b;
}

}  // namespace spdtest
