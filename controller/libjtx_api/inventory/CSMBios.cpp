/*
 * Obtains the SMBIOS entry point and structure table and indexes the structures by type. Connect
 * tries sysfs, then the addresses published by the EFI system table read through /dev/mem, then
 * the ESX device, and last a scan of the BIOS shadow area. Whichever source succeeds fills
 * EntryPoint and StructureTable, from which the revision is read and BuildStructureList makes its
 * per-type lists. Those lists point into StructureTable, so they are valid just until Disconnect
 * or a change of that table. Call Disconnect before connecting the same object again, because the
 * walk appends to the lists without clearing them.
 */
#include "CSMBios.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

#include "CDebug.h"
#include "CDeviceBios.h"
#include "CSystemAdapter.h"
#include "JtxStrings.h"

namespace {

const char kMemDevice[] = "/dev/mem";
const uint32_t kShadowBase = 0xE0000;
const uint32_t kShadowLength = 0x20000;
// Stops 16 bytes short of the mapped area. The last paragraph start examined is offset 0x1FFE0,
// which leaves 32 mapped bytes for the signature and entry point there.
const uint32_t kShadowScanLength = 0x1FFF0;

// These readers assemble little-endian values byte by byte, so they work at any alignment: the
// bytes 34 12 give 0x1234. The casts in the wider ones come before the shifts, which would
// otherwise lose or overflow high bits.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

// Copies count bytes at a physical address through /dev/mem; false (traced)
// when the mapping fails.
bool CopyPhysical(int fd, uint64_t address, uint64_t count, const char* what, CDataStream& out)
{
    // mmap takes page-aligned offsets only, so the mapping starts at the page and the remainder is
    // added back. With 4096-byte pages, address 0xF0490 and count 0x1F give base 0xF0000, inPage
    // 0x490 and length 0x4AF.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t inPage = address % page;
    const uint64_t base = address - inPage;
    const uint64_t length = count + inPage;
    JTX_TRACE(3,
              "\nSMBiosTableFromMemory::GetBiosData() : Map SMBios %s (address=0x%016llx, size=0x%016llx, "
              "offset=0x%016llx)",
              what, static_cast<unsigned long long>(base), static_cast<unsigned long long>(length),
              static_cast<unsigned long long>(inPage));
    // The first test catches a sum that wrapped past 64 bits, the second a length that does not
    // fit size_t on a 32-bit build, the third an address that a signed file offset cannot express.
    if (length < count || length > SIZE_MAX || base > static_cast<uint64_t>(INT64_MAX)) {
        JTX_TRACE(1, "\nSMBiosTableFromMemory::GetBiosData() : ERROR # mmap failed : (errno=%d) %s", EINVAL,
                  strerror(EINVAL));
        return false;
    }
    void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base));
    if (p == MAP_FAILED) {
        // Saved before tracing, since the calls made for the trace may change errno.
        int err = errno;
        JTX_TRACE(1, "\nSMBiosTableFromMemory::GetBiosData() : ERROR # mmap failed : (errno=%d) %s", err,
                  strerror(err));
        return false;
    }
    // The stream needs its own copy of the bytes here, as the mapping is removed right after.
    out = CDataStream(static_cast<const uint8_t*>(p) + inPage, static_cast<size_t>(count));
    munmap(p, static_cast<size_t>(length));
    return true;
}

// One attempt of the memory path: entry point of headerBytes at the address
// the EFI system table gives for key, then its table.
bool ReadFromMemory(const char* key, size_t headerBytes, const std::function<uint64_t(const uint8_t*)>& tableLength,
                    const std::function<uint64_t(const uint8_t*)>& tableAddress, CDataStream& header, CDataStream& data)
{
    JTX_TRACE(5, "\nSMBiosTableFromMemory::GetBiosData() : Start.");
    uint64_t address = smbios_tables::GetUEFIAddressOf(key);
    if (address == 0) {
        JTX_TRACE(2, "\nSMBiosTableFromMemory::GetBiosData() : SMBios address not found. Abort.");
        return false;
    }
    // Opened read-only, and close-on-exec so that a child process does not inherit access to
    // physical memory.
    int fd = open(kMemDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        JTX_TRACE(1, "\nSMBiosTableFromMemory::GetBiosData() : ERROR # Couldn't open %s : %s", kMemDevice,
                  strerror(err));
        return false;
    }
    CDataStream eps;
    CDataStream table;
    if (CopyPhysical(fd, address, headerBytes, "header", eps)) {
        // The two callbacks hide the difference between the entry point layouts. Both return 0 for
        // a field that is not filled in, and a zero length or address cannot lead to a table.
        uint64_t length = tableLength(eps.Data());
        uint64_t at = tableAddress(eps.Data());
        if (length == 0 || at == 0) {
            JTX_TRACE(1,
                      "\nSMBiosTableFromMemory::GetBiosData() : ERROR # Couldn't parse SMBios header! "
                      "(address=0x%016llx, size=0x%016llx)",
                      static_cast<unsigned long long>(at), static_cast<unsigned long long>(length));
        } else if (length > kSmbiosMaxTableLength) {
            // The 3.0 maximum size is a u32: never map and copy gigabytes.
            JTX_TRACE(1,
                      "\nSMBiosTableFromMemory::GetBiosData() : ERROR # SMBios table length 0x%llx exceeds "
                      "0x%llx bytes!",
                      static_cast<unsigned long long>(length), static_cast<unsigned long long>(kSmbiosMaxTableLength));
        } else {
            // The result needs no check: on failure table stays empty, and the test after the
            // close reports the attempt as failed.
            CopyPhysical(fd, at, length, "data table", table);
        }
    }
    close(fd);
    if (!eps.Empty() && !table.Empty()) {
        JTX_TRACE(4, "\nSMBiosTableFromMemory::GetBiosData() : SMBios table found in memory.");
        // The caller's streams are assigned only when both parts were read, so a failed attempt
        // leaves them as they were.
        header = eps;
        data = table;
        return true;
    }
    JTX_TRACE(2, "\nSMBiosTableFromMemory::GetBiosData() : SMBios table NOT found in memory.");
    return false;
}

// The attribute lets the compiler check the arguments against the format: parameter 2 is the
// format string, and the values start at parameter 3.
void SetError(CSMBios& smbios, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetError(CSMBios& smbios, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    StringVPrintf(smbios.LastError, format, args);
    va_end(args);
}

}  // namespace

namespace smbios_tables {

template <typename EPS>
SMBiosTableFromMemory<EPS>::~SMBiosTableFromMemory()
{
    JTX_TRACE(5, "\nSMBiosTableFromMemory::Dtor() : Done.");
}

// Passes the layout-specific name, size and two parsers to ReadFromMemory, which does the work for
// both entry point versions.
template <typename EPS>
bool SMBiosTableFromMemory<EPS>::GetBiosData(CDataStream& header, CDataStream& data) const
{
    return ReadFromMemory(
        TableName(), EntryPointSize(), [this](const uint8_t* e) { return TableLength(e); },
        [this](const uint8_t* e) { return TableAddress(e); }, header, data);
}

// The member definitions live in this source file, so both versions have to be instantiated here
// for other translation units to link against them.
template class SMBiosTableFromMemory<_DMI_21_EPS>;
template class SMBiosTableFromMemory<_DMI_30_EPS>;

// The 2.1 entry point has a 16-bit length field, so a table found this way is at most 65535 bytes
// long. A null pointer gives 0, which ReadFromMemory rejects.
uint64_t SMBiosTableFromMemoryV2::TableLength(const uint8_t* p) const
{
    return p ? U16(p + offsetof(_DMI_21_EPS, tableLength)) : 0;
}

// The address field is 32 bits wide, so a table described by this entry point starts below 4 GB.
uint64_t SMBiosTableFromMemoryV2::TableAddress(const uint8_t* p) const
{
    return p ? U32(p + offsetof(_DMI_21_EPS, tableAddress)) : 0;
}

const char* TableNameV3() { return "SMBIOS3"; }
// The field is a maximum, not the exact size, so bytes may follow the last structure;
// BuildStructureList stops at the end structure for that reason.
uint64_t TableLengthV3(const uint8_t* p) { return p ? U32(p + offsetof(_DMI_30_EPS, tableMaxSize)) : 0; }
// A 64-bit field: this is the entry point that can describe a table above 4 GB.
uint64_t TableAddressV3(const uint8_t* p) { return p ? U64(p + offsetof(_DMI_30_EPS, tableAddress)) : 0; }

// Looks for a line "key=address" in the EFI system table file. For key SMBIOS3 the line
// "SMBIOS3=0x7a000000" gives 0x7a000000. The result is 0 when no file opens, the key is absent or
// the value is not a number, so 0 means not found.
uint64_t GetUEFIAddressOf(const char* key)
{
    const char* paths[] = {kSysfsEfiSystab, kProcEfiSystab};
    FILE* f = nullptr;
    const char* opened = nullptr;
    // The first path that opens is the one used. The other is not consulted afterwards, even if
    // the key is missing from the opened file.
    for (const char* path : paths) {
        f = fopen(path, "re");
        if (f) {
            opened = path;
            break;
        }
        int err = errno;
        JTX_TRACE(4, "\nSMBiosTableFromMemory::GetUEFIAddress() : Couldn't open '%s' : %s", path, strerror(err));
    }
    if (f == nullptr) {
        JTX_TRACE(3, "\nSMBiosTableFromMemory::GetUEFIAddress() : Failed.");
        return 0;
    }
    JTX_TRACE(3,
              "\nSMBiosTableFromMemory::GetUEFIAddress() : UEFI interface detected: try to get %s address info "
              "from '%s'",
              key, opened);
    uint64_t address = 0;
    char line[255];
    while (fgets(line, sizeof line, f) != nullptr) {
        // The tail of a longer line is dropped, never read as a line of its own.
        if (strchr(line, '\n') == nullptr) {
            // fgets stores at most 254 characters, so a longer line arrives without its newline
            // and the rest is consumed here up to the newline or end of file.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {}
        }
        line[strcspn(line, "\r\n")] = '\0';
        char* eq = strchr(line, '=');
        if (eq == nullptr)
            continue;
        *eq = '\0';
        // The whole name before the equals sign has to be equal, so key SMBIOS does not pick up
        // the SMBIOS3 line. Base 0 in the conversion accepts the 0x prefix.
        if (strcmp(line, key) == 0) {
            address = strtoull(eq + 1, nullptr, 0);
            break;
        }
    }
    fclose(f);
    if (address != 0)
        JTX_TRACE(3, "\nSMBiosTableFromMemory::GetUEFIAddress() : %s address found : %#016llx", key,
                  static_cast<unsigned long long>(address));
    else
        JTX_TRACE(1, "\nSMBiosTableFromMemory::GetUEFIAddress() : %s address NOT found!", key);
    return address;
}

}  // namespace smbios_tables

// Reads both sysfs files into locals and hands them over together. If either is missing or empty,
// the caller's streams stay unchanged and the next source can be tried.
bool CBiosTables::GetAnySMBiosFromSysfs(CDataStream& header, CDataStream& data)
{
    CDataStream eps;
    if (!CDataStream::ReadFromFile(kSysfsSmbiosEntryPoint, eps) || eps.Empty()) {
        JTX_TRACE(1, "\nCBiosTables::GetAnySMBiosFromSysfs() Could not read SMBios entry file.");
        return false;
    }
    CDataStream table;
    if (!CDataStream::ReadFromFile(kSysfsSmbiosTable, table) || table.Empty()) {
        JTX_TRACE(1, "\nCBiosTables::GetAnySMBiosFromSysfs() Could not read SMBios data table file.");
        return false;
    }
    header = eps;
    data = table;
    JTX_TRACE(4, "\nCBiosTables::GetAnySMBiosFromSysfs() Success : Header (%u) bytes, Data (%u) bytes",
              static_cast<unsigned>(header.Size()), static_cast<unsigned>(data.Size()));
    return true;
}

// Tries the version 3 entry point first and falls back to version 2. The order matters on firmware
// that publishes both, where the version 3 one is taken.
bool CBiosTables::GetAnySMBiosFromMemory(CDataStream& header, CDataStream& data)
{
    JTX_TRACE(5, "\nCBiosTables::GetAnySMBiosFromMemory() Start.");
    CDataStream eps;
    CDataStream table;
    bool found;
    {
        JTX_TRACE(5, "\nSMBiosTableFromMemory::Ctor() : Done.");
        found = ReadFromMemory(smbios_tables::TableNameV3(), sizeof(_DMI_30_EPS), smbios_tables::TableLengthV3,
                               smbios_tables::TableAddressV3, eps, table);
        JTX_TRACE(5, "\nSMBiosTableFromMemory::Dtor() : Done.");
    }
    if (!found) {
        JTX_TRACE(4, "\nCBiosTables::GetAnySMBiosFromMemory() No SMBios 3 in memory.");
        JTX_TRACE(5, "\nSMBiosTableFromMemory::Ctor() : Done.");
        smbios_tables::SMBiosTableFromMemoryV2 v2;
        found = v2.GetBiosData(eps, table);
        if (!found) {
            JTX_TRACE(4, "\nCBiosTables::GetAnySMBiosFromMemory() No SMBios 2 in memory.");
            return false;
        }
    }
    JTX_TRACE(2, "\nCBiosTables::GetAnySMBiosFromMemory() : Read SMBios header (%u) bytes, data (%u) bytes",
              static_cast<unsigned>(eps.Size()), static_cast<unsigned>(table.Size()));
    if (eps.Empty() || table.Empty()) {
        JTX_TRACE(4, "\nCBiosTables::GetAnySMBiosFromMemory() Failed.");
        return false;
    }
    header = eps;
    data = table;
    JTX_TRACE(4, "\nCBiosTables::GetAnySMBiosFromMemory() Success.");
    return true;
}

// Reads the ESX device in two passes: the first takes the entry point, the second opens the device
// afresh, skips the entry point and reads the table that follows it. Returns false without a trace
// if the device cannot be opened, which is the normal case on other systems.
bool GetBiosTableESX(CDataStream& header, CDataStream& data)
{
    int fd = open(kEsxSmbiosDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    Debug.Trace(3, "GetBiosTableESX        : we are running on ESX; file %s succesfully opened!\n", kEsxSmbiosDevice);
    uint8_t first[64];
    ssize_t got = read(fd, first, sizeof first);
    int err = errno;
    close(fd);
    // The size is cast to a signed type so that a read result of -1 compares as smaller; as an
    // unsigned comparison it would pass for a huge count.
    if (got < static_cast<ssize_t>(sizeof(_DMI_21_EPS))) {
        Debug.Trace(1,
                    "GetBiosTableESX        : ERROR: read SMBIOS header from %s failed! (readlen = %d, hdrlen = "
                    "%d), Reason: %s\n",
                    kEsxSmbiosDevice, static_cast<int>(got), got > 5 ? first[5] : 0,
                    got < 0 ? strerror(err) : "short read");
        return false;
    }
    // The entry point's own length byte, not the struct size, says where the table begins.
    const size_t skip = first[offsetof(_DMI_21_EPS, length)];
    const size_t tableLength = U16(first + offsetof(_DMI_21_EPS, tableLength));
    CDataStream eps(first, sizeof(_DMI_21_EPS));

    fd = open(kEsxSmbiosDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t skipped = 0;
    // Skips by reading, in pieces of up to 64 bytes, and allows for short reads. A length of 100
    // takes at least two reads, 64 and then 36 bytes; end of file before that is a failure.
    while (skipped < skip) {
        uint8_t chunk[64];
        size_t want = skip - skipped < sizeof chunk ? skip - skipped : sizeof chunk;
        ssize_t n = read(fd, chunk, want);
        if (n <= 0) {
            err = errno;
            Debug.Trace(1,
                        "GetBiosTableESX        : ERROR: read SMBIOS header from %s failed! (len = %d, "
                        "BytesToRead = %d), Reason: %s\n",
                        kEsxSmbiosDevice, static_cast<int>(n), static_cast<int>(want),
                        n < 0 ? strerror(err) : "end of file");
            close(fd);
            return false;
        }
        skipped += static_cast<size_t>(n);
    }
    // Asks for 32 bytes more than the stated length, but these are optional. With a length of
    // 1000, a stream that ends after 1010 bytes is accepted and one that ends after 990 is
    // rejected below.
    const size_t toRead = tableLength + 32;
    std::vector<uint8_t> buffer(toRead, 0);
    size_t have = 0;
    while (have < toRead) {
        ssize_t n = read(fd, buffer.data() + have, toRead - have);
        if (n < 0) {
            err = errno;
            Debug.Trace(1,
                        "GetBiosTableESX        : ERROR: read SMBIOS Table from %s failed! (BytesToRead = %d), "
                        "Reason: %s\n",
                        kEsxSmbiosDevice, static_cast<int>(toRead - have), strerror(err));
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    if (have < tableLength) {
        Debug.Trace(1,
                    "GetBiosTableESX        : ERROR: read SMBIOS Table from %s failed! (len = %d, TableLen = %d), "
                    "Reason: no sufficiant data available\n",
                    kEsxSmbiosDevice, static_cast<int>(have), static_cast<int>(tableLength));
        return false;
    }
    Debug.Trace(3, "GetBiosTableESX        : %d bytes read from SMBIOS Table %s (TableLen = %d, BytesToRead = %d)\n",
                static_cast<int>(have), kEsxSmbiosDevice, static_cast<int>(tableLength), static_cast<int>(toRead));
    header = eps;
    // Takes what was actually read, which may include some of the extra bytes; the walk ends at
    // the end structure, ahead of them.
    data = CDataStream(buffer.data(), have);
    return true;
}

// Checks a 2.1 entry point at p and takes the table's address and length from it. The address,
// length and StructureCount are written before the checksum is tested, so callers may use them
// only when the result is true; header is set on success alone.
bool CheckSmbiosHeader(CSMBios& smbios, const uint8_t* p, size_t available, uint32_t& tableAddress,
                       uint64_t& tableLength, CDataStream& header)
{
    // Guarantees that the fixed fields read below lie within the available bytes.
    if (p == nullptr || available < sizeof(_DMI_21_EPS))
        return false;
    if (Debug.m_bOn) {
        std::string dump;
        HexDumpToString(dump, p, available < 32 ? available : 32, true, true);
        Debug.Trace(5, "\n%s", dump.c_str());
        Debug.Trace(5, "\nCheckSmbiosHeader   :   size:           %d", p[offsetof(_DMI_21_EPS, length)]);
        Debug.Trace(5, "\nCheckSmbiosHeader   :   anchor string:  %c%c%c%c", p[0], p[1], p[2], p[3]);
        Debug.Trace(5, "\nCheckSmbiosHeader   :   DMI Version:    %d.%d (BCD Rev: %02X)", p[6], p[7],
                    p[offsetof(_DMI_21_EPS, bcdRevision)]);
        Debug.Trace(5, "\nCheckSmbiosHeader   :   nr structures:  %d", U16(p + offsetof(_DMI_21_EPS, structureCount)));
        Debug.Trace(5, "\nCheckSmbiosHeader   :   struct address: 0x%08X, size 0x%04X",
                    U32(p + offsetof(_DMI_21_EPS, tableAddress)), U16(p + offsetof(_DMI_21_EPS, tableLength)));
    }
    tableAddress = U32(p + offsetof(_DMI_21_EPS, tableAddress));
    tableLength = U16(p + offsetof(_DMI_21_EPS, tableLength));
    smbios.StructureCount = U16(p + offsetof(_DMI_21_EPS, structureCount));
    const size_t length = p[offsetof(_DMI_21_EPS, length)];
    // The length byte must not lead the sum past the readable bytes.
    if (length > available) {
        JTX_TRACE(1, "\n\nCheckSmbiosHeader   : ## ERROR! Entry point length %u exceeds the %u readable bytes!\n",
                  static_cast<unsigned>(length), static_cast<unsigned>(available));
        return false;
    }
    // The bytes of a valid entry point, checksum byte included, add up to 0 modulo 256. The cast
    // keeps the low eight bits: 0xF0 plus 0x10 is 0x100 and becomes 0.
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    if (sum != 0) {
        JTX_TRACE(1, "\n\nCheckSmbiosHeader   : ## CHECKSUM ERROR in DMI structure header!\n");
        return false;
    }
    JTX_TRACE(4, "\nCheckSmbiosHeader   : Checksum OK, storing header");
    header = CDataStream(p, length);
    return true;
}

// Walks the table from structure to structure and files a pointer to each under its type. A
// structure is a header with type, length and 16-bit handle, the rest of its formatted area, and
// then a string set closed by two zero bytes. The walk succeeds at the end structure or when a
// string set closes exactly at the table end; anything else sets LastError and returns false.
bool BuildStructureList(CSMBios& smbios)
{
    if (smbios.StructureTable.Empty()) {
        JTX_TRACE(1, "\nBuildStructureList  : ## ERROR! SMBIOS structures are not set");
        return false;
    }
    const uint8_t* const start = smbios.StructureTable.Data();
    const uint8_t* const end = start + smbios.StructureTable.Size();
    const uint8_t* p = start;
    uint64_t index = 0;
    bool ok = false;
    for (;; ++index) {
        // Computed anew for each structure, so that the checks below compare against the bytes
        // remaining from p, not the whole table.
        const size_t left = static_cast<size_t>(end - p);
        if (left < sizeof(SmbiosStructureHeader)) {
            SetError(smbios,
                     "## FATAL ERROR! SMBIOS structure pointer exceeds structure table end while reading struct "
                     "header!\n   struct[%d], type=0x%02X, handle=%d",
                     static_cast<int>(index), left > 0 ? p[0] : 0, 0);
            break;
        }
        const uint8_t type = p[0];
        const uint8_t formatted = p[1];
        const int handle = U16(p + 2);
        // Filed before the rest of the structure is checked. After a failed walk the lists
        // therefore hold the structures met so far, and Connect's false result tells callers not
        // to use them.
        smbios.StructuresByType[type].push_back(p);
        if (formatted > left) {
            SetError(smbios,
                     "## FATAL ERROR! SMBIOS structure pointer exceeds structure table end while going to struct "
                     "end!\n   struct[%d], last type=0x%02X, last handle=%d\n   struct Offset 0x%04X",
                     static_cast<int>(index), type, handle, static_cast<unsigned>(p - start));
            break;
        }
        const uint8_t* q = p + formatted;
        // Looks for the double zero that closes the strings; without strings it follows the
        // formatted area directly. With a formatted length of 27 and the single string "A", q
        // stops at offset 28 and the next structure starts at 30. The first condition keeps the
        // two-byte look inside the table.
        while (q + 1 < end && !(q[0] == 0 && q[1] == 0)) {
            // A string begins at the first byte of the set or just after a zero. The test for the
            // first byte comes first, so q[-1] is not looked at there.
            if (Debug.m_bOn && q[0] != 0 && (q == p + formatted || q[-1] == 0)) {
                size_t n = strnlen(reinterpret_cast<const char*>(q), static_cast<size_t>(end - q));
                Debug.Trace(6, "\nBuildStructureList  :     string: %.*s", static_cast<int>(n),
                            reinterpret_cast<const char*>(q));
            }
            ++q;
        }
        // The table ended before a double zero was seen, so the structure is cut off.
        if (q + 1 >= end) {
            SetError(smbios,
                     "## FATAL ERROR! SMBIOS structure pointer exceeds structure table end while when string table "
                     "end found!\n   struct[%d], type=0x%02X, handle=%d\n   struct Offset 0x%04X",
                     static_cast<int>(index), type, handle, static_cast<unsigned>(p - start));
            p = q;
            break;
        }
        const uint8_t* next = q + 2;
        // A table that ends right after a complete structure is accepted even without an end
        // structure.
        if (next == end) {
            JTX_TRACE(4, "\nBuildStructureList  :   end of BIOS structures!");
            ok = true;
            // The break skips the loop's own increment, so it is done here; index is then the
            // number of structures and not the position of the last one.
            ++index;
            break;
        }
        // Stops here even if bytes remain, since a table read with a maximum size or with extra
        // bytes may carry data that is not a structure.
        if (type == kSmbiosTypeEnd) {
            ok = true;
            ++index;
            break;
        }
        // At least two bytes past the old p, because of the closing zeros, so the loop always
        // moves forward and must end.
        p = next;
    }
    if (!ok) {
        JTX_TRACE(1, "\n----------------------------------------------------------------------");
        JTX_TRACE(1, "\n%s", smbios.LastError.c_str());
        JTX_TRACE(1, "\n   p = 0x%08X, table end = 0x%08X ", static_cast<unsigned>(p - start),
                  static_cast<unsigned>(end - start));
        return false;
    }
    // A count of 0 means that none was taken from an entry point, so the counted number is stored.
    // A count that differs from the walk is traced but does not fail it.
    if (smbios.StructureCount == 0)
        smbios.StructureCount = index;
    else if (smbios.StructureCount != index)
        JTX_TRACE(1,
                  "\n\nBuildStructureList  : ## ERROR! Number of SMBIOS structures found (%d) does not match to "
                  "number in header (%d)!\n",
                  static_cast<int>(index), static_cast<int>(smbios.StructureCount));
    JTX_TRACE(3, "\nBuildStructureList  : %d SMBIOS structures found", static_cast<int>(index));
    return true;
}

// Tries the sources in order and stops at the first that delivers. The shadow scan comes last, as
// it searches physical memory instead of using a location the system supplies.
bool CBiosTables::GetSmbiosData(CSMBios& smbios)
{
    JTX_TRACE(5, "\nCBiosTables::GetSmbiosData() Start.");
    bool found = false;
    if (CBiosTables::GetAnySMBiosFromSysfs(smbios.EntryPoint, smbios.StructureTable)) {
        JTX_TRACE(5, "\nCBiosTables::GetSmbiosData() : Found in sysfs.");
        found = true;
    } else if (CBiosTables::GetAnySMBiosFromMemory(smbios.EntryPoint, smbios.StructureTable)) {
        JTX_TRACE(5, "\nCBiosTables::GetSmbiosData() : Found in memory.");
        found = true;
    } else if (GetBiosTableESX(smbios.EntryPoint, smbios.StructureTable)) {
        JTX_TRACE(5, "\nCBiosTables::GetSmbiosData() : ESXi specific SMBios found.");
        found = true;
    }
    if (found) {
        JTX_TRACE(4, "\nCSMBios (Connect)   : SMBIOS data got from operating system (%d bytes)",
                  static_cast<int>(smbios.StructureTable.Size()));
        return true;
    }
    JTX_TRACE(1, "\nCBiosTables::GetSmbiosData() : ERROR ## No SMBios found!");
    if (smbios.GetShadow(smbios.EntryPoint, smbios.StructureTable)) {
        JTX_TRACE(4, "\nCSMBios (Connect)   : Got SMBIOS data from BIOS shadow memory (%d bytes)",
                  static_cast<int>(smbios.StructureTable.Size()));
        return true;
    }
    JTX_TRACE(1, "\nCSMBios (Connect)   : ## ERROR! Could not find any SMBIOS data!");
    return false;
}

// Picks the version bytes by the anchor at the start of the entry point, as their offsets differ.
// For "_SM_" bytes 6 and 7 are major and minor, so 2 and 8 mean 2.8; for the 3.0 anchor they are
// bytes 7 and 8. Each branch checks that the stream is long enough for the bytes it reads, and
// without a match the version stays unchanged.
void CSMBios::setSmbiosRevisionFromHeader()
{
    const uint8_t* h = EntryPoint.Data();
    const size_t n = EntryPoint.Size();
    if (n == 0) {
        JTX_TRACE(1, "\nCSMBios::setSmbiosRevisionFromHeader() : Error # No SMBios header to process!");
        return;
    }
    if (n > 4 && memcmp(h, "UEFI", 4) == 0) {
        // The order is reversed in this form: the minor number comes first, at offset 4, and the
        // major follows.
        if (n > 5) {
            MajorVersion = h[5];
            MinorVersion = h[4];
        }
    } else if (n > 7 && memcmp(h, kSmbios21Anchor, 4) == 0) {
        MajorVersion = h[6];
        MinorVersion = h[7];
    } else if (n > 8 && memcmp(h, kSmbios30Anchor, 5) == 0) {
        MajorVersion = h[7];
        MinorVersion = h[8];
    } else {
        JTX_TRACE(1, "\nCSMBios::setSmbiosRevisionFromHeader() : Error # Invalid SMBios version! (no anchor string "
                     "matched)");
    }
}

// The result of GetSmbiosData is not used; an empty StructureTable is the sign that no source
// delivered. When the walk fails, the raw table stays loaded although false is returned, so
// EntryPoint and LastError can still be examined.
bool CSMBios::Connect()
{
    CBiosTables::GetSmbiosData(*this);
    setSmbiosRevisionFromHeader();
    if (StructureTable.Empty()) {
        JTX_TRACE(4, "\nCSMBios (Connect)   : SMBIOS %s connected", "NOT");
        return false;
    }
    JTX_TRACE(4, "\nCSMBios (Connect)   : SMBIOS revision: %d.%d", MajorVersion, MinorVersion);
    JTX_TRACE(4, "\nCSMBios (Connect)   : Build structure list...");
    bool built = BuildStructureList(*this);
    JTX_TRACE(4, "\nCSMBios (Connect)   : SMBIOS %s connected", built ? "successfully" : "NOT");
    return built;
}

// The per-type lists are cleared together with the table because their pointers lead into it. With
// an empty table it returns at once, so the LastError of a Connect that found no data is kept.
void CSMBios::Disconnect()
{
    if (StructureTable.Empty())
        return;
    EntryPoint.Clear();
    StructureTable.Clear();
    StructuresByType.clear();
    StructureCount = 0;
    MajorVersion = 0;
    MinorVersion = 0;
    LastError.clear();
    JTX_TRACE(4, "\nCSMBios (Disconnect): Disconnected");
}

// A type that does not occur gives a shared empty list, so callers can loop without a check. The
// pointers in a list are usable until Disconnect.
const std::vector<const uint8_t*>& CSMBios::Structures(uint8_t type) const
{
    static const std::vector<const uint8_t*> s_none;
    auto it = StructuresByType.find(type);
    return it == StructuresByType.end() ? s_none : it->second;
}

// Maps the shadow area, scans it for the 2.1 signature, validates the entry point and then maps
// the table it points to. The two mappings follow one another on the same CDeviceBios. header and
// data are set only when the table could be mapped; otherwise LastError holds the reason.
bool CSMBios::GetShadow(CDataStream& header, CDataStream& data)
{
    bool result = false;
    CDeviceBios bios;
    bios.Connect();
    JTX_TRACE(2, "\nCSMBios (GetShadow) : Get SMBIOS data from BIOS shadow memory (E0000...FFFFF)");
    JTX_TRACE(3, "\nCSMBios (GetShadow) :   map physical memory 0x%05X length 0x%04X", kShadowBase, kShadowLength);
    const uint8_t* area = static_cast<const uint8_t*>(bios.Map(0, kShadowBase, kShadowLength, false));
    if (area == nullptr) {
        SetError(*this, "Could not map SMBIOS physical memory (LastError = 0x%08X)!", static_cast<unsigned>(errno));
    } else {
        JTX_TRACE(3, "\nCSMBios (GetShadow) :   search for SMBIOS signature at mapped address 0x%08X...",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(area)));
        JTX_TRACE(5, "\nScanForSignature    : physical addr = 0x%05X, mapped addr = 0x%08X, size 0x%05X", kShadowBase,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(area)), kShadowScanLength);
        const uint8_t* anchor = nullptr;
        for (uint32_t off = 0; off < kShadowScanLength; ++off) {
            if (area[off] != '_')
                continue;
            // The entry point must start on a 16-byte boundary, so an underscore at 0xE0498 is
            // passed over and one at 0xE0490 is examined.
            if ((kShadowBase + off) % 16 != 0) {
                JTX_TRACE(6,
                          "\nScanForSignature    :   '_' found at a non-paragraph address (0x%08X), continue "
                          "searching",
                          kShadowBase + off);
                continue;
            }
            JTX_TRACE(6,
                      "\nScanForSignature    :   '_' found at address 0x%08X, value=0x%08X, check for valid "
                      "signature...",
                      kShadowBase + off, U32(area + off));
            // Compares four characters, so a 3.0 anchor does not match: its fourth character is 3
            // and not an underscore.
            if (memcmp(area + off, kSmbios21Anchor, 4) == 0) {
                JTX_TRACE(3, "\nScanForSignature    : SMBIOS signature \"_SM_\" found (SM BIOS >= 2.1) at 0x%08X",
                          kShadowBase + off);
                anchor = area + off;
                break;
            }
            JTX_TRACE(6, "\nScanForSignature    :   no valid SMBIOS signature, continue searching");
        }
        uint32_t tableAddress = 0;
        uint64_t tableLength = 0;
        CDataStream eps;
        // The readable length is counted from the anchor to the end of the mapped area, not to the
        // end of the scan range. The null test comes first so that the subtraction is done on a
        // real anchor.
        bool valid =
            anchor != nullptr && CheckSmbiosHeader(*this, anchor, static_cast<size_t>(area + kShadowLength - anchor),
                                                   tableAddress, tableLength, eps);
        JTX_TRACE(3, "\nScanForSignature    : -> SMBIOS %sdetected", valid ? "" : "NOT ");
        if (!valid) {
            SetError(*this, "No SMBIOS structures found!");
        } else {
            JTX_TRACE(2, "\n\nCSMBios (GetShadow) : ## SMBIOS/DMI structures found ##\n");
            if (tableAddress == 0) {
                SetError(*this, "No address for SMBIOS strucures detected!");
            } else {
                JTX_TRACE(3,
                          "\nCSMBios (GetShadow) : SMBIOS structure address found; map this physical address "
                          "(0x%08X size %d)...",
                          tableAddress, static_cast<int>(tableLength));
                // Ends the first mapping before the second is made. area and anchor must not be
                // used from here on; what is still needed from them is already in eps,
                // tableAddress and tableLength.
                bios.Unmap();
                const uint8_t* table = static_cast<const uint8_t*>(bios.Map(0, tableAddress, tableLength, false));
                if (table == nullptr) {
                    SetError(*this, "Remapping of SMBIOS structure memory failed (LastError = 0x%08X)!",
                             static_cast<unsigned>(errno));
                } else {
                    JTX_TRACE(3, "\nCSMBios (GetShadow) :   mapped address = 0x%08X",
                              static_cast<unsigned>(reinterpret_cast<uintptr_t>(table)));
                    header = eps;
                    // The bytes have to be copied at this point, because the mapping is released
                    // below before the function returns.
                    data = CDataStream(table, static_cast<size_t>(tableLength));
                    result = true;
                }
            }
        }
    }
    // Shared by the success and failure paths, so that each ends with the memory unmapped and the
    // device disconnected.
    bios.Unmap();
    bios.Disconnect();
    if (!result)
        JTX_TRACE(1, "\n\nCSMBios (GetShadow) : ## ERROR! %s", LastError.c_str());
    return result;
}
