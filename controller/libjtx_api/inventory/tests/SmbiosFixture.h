// Builders of SMBIOS tables, entry points and "$PIR" blocks, and the places
// the readers find them: sysfs and the EFI system table on a tmpfs over
// /sys/firmware, and the physical-memory fixture of the device shim.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "JtxTestSupport.h"
#include "SmbiosLayout.h"

namespace smbtest {

// Overwrites bytes in place, lowest byte first, so the string must already be long enough. Put32
// and Put64 are built from it: Put32 of 0x12345678 stores 78 56 34 12.
inline void Put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, size_t at, uint32_t v)
{
    Put16(s, at, static_cast<uint16_t>(v));
    Put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(std::string& s, size_t at, uint64_t v)
{
    Put32(s, at, static_cast<uint32_t>(v));
    Put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}
// Sets s[at] so that bytes [from, from + count) sum to 0.
inline void FixSum(std::string& s, size_t at, size_t from, size_t count)
{
    // Cleared first so that an old checksum does not count. If the other bytes add up to 0xF0, the
    // byte stored is 0x10. The position must lie inside the summed range.
    s[at] = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(s[from + i]));
    s[at] = static_cast<char>(-sum);
}

// One structure: formatted area after the 4-byte header, then strings.
inline std::string Structure(uint8_t type, uint16_t handle, const std::string& fields,
                             const std::vector<std::string>& strings = {})
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(type);
    // The length covers the header and the formatted fields but not the strings. It is a single
    // byte, so fields may hold at most 251 bytes.
    s[1] = static_cast<char>(4 + fields.size());
    Put16(s, 2, handle);
    s += fields;
    for (const std::string& t : strings)
        s += t + std::string(1, '\0');
    // The string area ends with two zero bytes. With strings, the last one's own terminator is the
    // first of them; without strings it has to be added here.
    if (strings.empty())
        s += std::string(1, '\0');
    s += std::string(1, '\0');
    return s;
}

// A type-9 slot of the full 0x11 length.
inline std::string Slot(uint16_t handle, uint8_t slotType, uint8_t usage, uint16_t id, uint8_t bus, uint8_t devfn)
{
    // Indexes into f are 4 lower than the offsets in the structure, because Structure puts the
    // header in front: f[5] is offset 9, and f[0xC] is offset 0x10, the last byte.
    std::string f(0x11 - 4, '\0');
    f[0] = 1;  // designation string
    f[1] = static_cast<char>(slotType);
    f[2] = 0x0D;  // x16
    f[3] = static_cast<char>(usage);
    f[4] = 4;  // long
    Put16(f, 5, id);
    f[7] = 0x0C;
    f[8] = 0x01;
    Put16(f, 9, 0);  // segment
    f[0xB] = static_cast<char>(bus);
    f[0xC] = static_cast<char>(devfn);
    // The 1 in f[0] refers to this string, as string numbers start at 1. An id of 3 gives "SLOT3".
    return Structure(kSmbiosTypeSystemSlot, handle, f, {"SLOT" + std::to_string(id)});
}

// An onboard device structure of 0x0B bytes before its string. As in Slot, devfn is the packed
// form, with the device in the upper five bits and the function in the lower three.
inline std::string Onboard(uint16_t handle, uint8_t bus, uint8_t devfn)
{
    std::string f(0x0B - 4, '\0');
    f[0] = 1;
    f[1] = static_cast<char>(0x85);  // enabled, Ethernet
    f[2] = 1;
    Put16(f, 3, 0);
    f[5] = static_cast<char>(bus);
    f[6] = static_cast<char>(devfn);
    return Structure(kSmbiosTypeOnboardDevice, handle, f, {"LAN"});
}

// Six bytes in all: the bare header and the two zero bytes of an empty string area.
inline std::string EndOfTable(uint16_t handle) { return Structure(kSmbiosTypeEnd, handle, ""); }

// The 31-byte entry point with a 32-bit table address. It holds an inner block from 0x10 on,
// marked "_DMI_", that has a checksum of its own.
inline std::string Eps21(uint32_t tableAddress, uint16_t tableLength, uint16_t count, uint8_t major = 2,
                         uint8_t minor = 8)
{
    std::string e(31, '\0');
    memcpy(&e[0], "_SM_", 4);
    e[5] = 31;
    e[6] = static_cast<char>(major);
    e[7] = static_cast<char>(minor);
    Put16(e, 8, 0x100);
    memcpy(&e[0x10], "_DMI_", 5);
    Put16(e, 0x16, tableLength);
    Put32(e, 0x18, tableAddress);
    Put16(e, 0x1C, count);
    // One hex digit each for major and minor, so 2 and 8 become 0x28.
    e[0x1E] = static_cast<char>((major << 4) | minor);
    // The inner checksum goes first: the outer one covers all 31 bytes, including the byte written
    // here.
    FixSum(e, 0x15, 0x10, 15);
    FixSum(e, 0x04, 0, 31);
    return e;
}

// The 24-byte entry point with a 64-bit table address. It has one checksum, no structure count,
// and gives an upper limit for the table size instead of the exact length.
inline std::string Eps30(uint64_t tableAddress, uint32_t maxSize, uint8_t major = 3, uint8_t minor = 2)
{
    std::string e(24, '\0');
    memcpy(&e[0], "_SM3_", 5);
    e[6] = 24;
    e[7] = static_cast<char>(major);
    e[8] = static_cast<char>(minor);
    e[0xA] = 1;
    Put32(e, 0x0C, maxSize);
    Put64(e, 0x10, tableAddress);
    FixSum(e, 0x05, 0, 24);
    return e;
}

// A "$PIR" table of the given entries with a correct checksum.
inline std::string Pir(const std::vector<std::string>& entries, uint8_t major = 1, uint8_t minor = 0)
{
    std::string t(32, '\0');
    memcpy(&t[0], "$PIR", 4);
    t[4] = static_cast<char>(minor);
    t[5] = static_cast<char>(major);
    for (const std::string& e : entries)
        t += e;
    // The total size, header included, so two 16-byte entries give 64. It has to be stored before
    // the checksum, which covers it.
    Put16(t, 6, static_cast<uint16_t>(t.size()));
    FixSum(t, 0x1F, 0, t.size());
    return t;
}

inline std::string PirEntry(uint8_t bus, uint8_t device, uint8_t slot)
{
    std::string e(16, '\0');
    e[0] = static_cast<char>(bus);
    // The device number sits in the upper five bits and the function bits stay 0: device 3 is
    // stored as 0x18.
    e[1] = static_cast<char>(device << 3);
    e[14] = static_cast<char>(slot);
    return e;
}

// A tmpfs over /sys/firmware (this test's mount namespace only).
inline void LayFirmware() { ASSERT_EQ(mount("invfw", "/sys/firmware", "tmpfs", 0, "mode=0755"), 0) << strerror(errno); }
// Call LayFirmware first: folders can be made here on its tmpfs, but not in sysfs itself. A failed
// ASSERT leaves this helper only, and the calling test goes on.
inline void SysfsTables(const std::string& entryPoint, const std::string& table)
{
    jtxtest::MakeDirs("/sys/firmware/dmi/tables");
    ASSERT_TRUE(zqtest::WriteFile(kSysfsSmbiosEntryPoint, entryPoint));
    ASSERT_TRUE(zqtest::WriteFile(kSysfsSmbiosTable, table));
}
inline void Systab(const std::string& text)
{
    jtxtest::MakeDirs("/sys/firmware/efi");
    ASSERT_TRUE(zqtest::WriteFile(kSysfsEfiSystab, text));
}

// The physical-memory fixture: page-aligned ranges with their bytes.
class PhysMem {
public:
    PhysMem() : m_dir("physmem") {}
    // bytes placed at address inside a zeroed range starting at base.
    void Place(uint64_t base, size_t size, uint64_t address, const std::string& bytes)
    {
        // Ranges are keyed by base and only grow, so several calls with one base add to the same
        // range. Placing at 0xF0100 in a range from 0xF0000 writes at offset 0x100. The address
        // must not lie below base.
        std::string& r = m_ranges[base];
        if (r.size() < size)
            r.resize(size, '\0');
        ASSERT_LE(address - base + bytes.size(), r.size());
        r.replace(address - base, bytes.size(), bytes);
    }
    void Range(uint64_t base, size_t size) { Place(base, size, base, ""); }
    // Place changes nothing but the strings in memory; the files appear here. Each range becomes a
    // file named after its base in hex, with a map line of base and path. The variable is set
    // last, when the map is complete.
    void Write()
    {
        std::string map;
        for (auto& kv : m_ranges) {
            char name[32];
            snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(kv.first));
            ASSERT_TRUE(zqtest::WriteFile(m_dir / name, kv.second));
            map += std::string(name) + " " + (m_dir / name) + "\n";
        }
        ASSERT_TRUE(zqtest::WriteFile(m_dir / "map", map));
        setenv("ZQ_PHYSMEM", (m_dir / "map").c_str(), 1);
    }
    // Builds the same file name as Write, so that a test can open the file behind a range.
    std::string Path(uint64_t base) const
    {
        char name[32];
        snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(base));
        return m_dir / name;
    }

private:
    zqtest::TempDir m_dir;
    std::map<uint64_t, std::string> m_ranges;
};

}  // namespace smbtest
