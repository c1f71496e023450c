// Fixture of the ovk0010 tests: the service-library stand-in loaded and its
// state at hand, a profile of the module's own, SMBIOS structures and a
// module object bound to the stand-in.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "COmfCmos.h"
#include "COmfNvRam.h"
#include "COvk0010App.h"
#include "StubKyb.h"
#include "ZqFiles.h"
#include "ZqTempDir.h"

namespace ovk0010test {

// The running BIOS of the fixtures: board 0x1234, BIOS id type 2, minor 1, revision 0x20.
const uint32_t BOARD_ID = 0x00001234;
// The minor number goes to bit 28 and up, the revision to bit 11 and up, the type to bit 8 and up.
// Nothing is masked: a type above 7 would run into the revision and a minor above 15 would lose
// its high bits. BiosId(2, 1, 0x21) gives 0x10010A00.
inline uint32_t BiosId(uint32_t ulType, uint32_t ulMinor, uint32_t ulRevision)
{
    return (ulMinor << 28) | (ulRevision << 11) | (ulType << 8);
}
// Equals BiosId(2, 1, 0x20), that is 0x10010200; an image of revision 0x21 is therefore one step
// newer than the running BIOS.
const uint32_t SYSTEM_BIOS = (1u << 28) | (0x20u << 11) | (2u << 8);
const uint32_t LOWEST_BIOS = (1u << 28) | (0x10u << 11) | (2u << 8);

// An SMBIOS structure copy as the data service hands it out.
inline std::vector<uint8_t> SmBios(uint8_t ucType, const std::vector<uint8_t>& fields,
                                   const std::vector<std::string>& strings = {})
{
    // The length byte counts the four header bytes and the fields but not the strings: eight field
    // bytes give 12. The handle stays 0.
    std::vector<uint8_t> v = {ucType, static_cast<uint8_t>(4 + fields.size()), 0, 0};
    v.insert(v.end(), fields.begin(), fields.end());
    for (const std::string& s : strings) {
        v.insert(v.end(), s.begin(), s.end());
        v.push_back(0);
    }
    // A string set ends with two NULs. The last string brings the first of them; without strings
    // it has to be added here.
    if (strings.empty())
        v.push_back(0);
    v.push_back(0);
    return v;
}

// The low n bytes of v, lowest first: Le(0x1234, 4) gives 34 12 00 00. n must not exceed 8, the
// width of the shifted value.
inline std::vector<uint8_t> Le(uint64_t v, size_t n)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A 256-byte service list of 6-byte names.
inline std::vector<uint8_t> ServiceList(const std::vector<std::string>& names)
{
    std::vector<uint8_t> v;
    for (const std::string& s : names) {
        std::string e = s;
        e.resize(6, '\0');
        v.insert(v.end(), e.begin(), e.end());
    }
    return v;
}

// A signed plain BIOS image of the board: body bytes from the seed, the
// update-sector mask and the next-file reference given.
inline std::vector<uint8_t> BiosImage(uint32_t ulBios, uint16_t usMask, uint8_t ucSeed = 1, uint8_t ucNextKind = 0,
                                      const char* pszNext = nullptr, const std::vector<uint8_t>& insert = {},
                                      uint32_t ulInsertAt = 0x1000, uint32_t ulBody = 0x20000 - 113)
{
    COmfBios omf;
    uint8_t* p = omf.BodyInit(ulBody);
    // The pattern repeats every 256 bytes and is shifted by the seed, so images of different seeds
    // differ in every byte outside an insert.
    for (uint32_t i = 0; i < ulBody; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + ucSeed);
    // An insert that would run past the body is left out without a message, so a caller has to
    // choose an offset that fits.
    if (!insert.empty() && ulInsertAt + insert.size() <= ulBody)
        memcpy(p + ulInsertAt, insert.data(), insert.size());
    // Header fields and the next-file reference are set before the checksums and the signature are
    // made; a later change would leave these made over old content. The file checksum comes last,
    // after the signature.
    omf.HeaderInit(BOARD_ID, ulBios);
    tagOMFHeader* h = omf.HeaderGet();
    h->record_type = OMF_RT_PLAIN;
    h->update_area = OMF_AREA_MAIN | OMF_AREA_BOOT;
    h->update_block = usMask;
    if (ucNextKind != 0)
        omf.NextFileRefAdd(ucNextKind, pszNext);
    omf.ChkSumBodyRebuild();
    omf.MacSignatureMake(nullptr);
    omf.ChkSumFileRebuild();
    // Header, body and the one byte behind it are copied as one run of memory, because omf and its
    // buffer end with this function.
    const uint8_t* q = reinterpret_cast<const uint8_t*>(omf.HeaderGet());
    return std::vector<uint8_t>(q, q + OMF_HEADER_SIZE + ulBody + 1);
}

// One change for CmosFile: the three values go to bytes 0, 2 and 3 of a four-byte entry in the
// file.
struct CCmosEntry {
    uint8_t ucIndex, ucAnd, ucOr;
};

// A signed CMOS image file: 128 entries, empty but the ones given.
inline std::string CmosFile(const std::string& sPath, const std::vector<CCmosEntry>& entries, uint8_t ucKeepStd,
                            uint16_t usExtStart = 0, uint16_t usExtEnd = 0, uint32_t ulBios = SYSTEM_BIOS)
{
    COmfCmos cmos;
    uint8_t* p = cmos.BodyInit(512);
    // 128 entries of four bytes fill the 512; those not given stay all 0xFF.
    memset(p, 0xFF, 512);
    for (const CCmosEntry& e : entries) {
        // The index is also the position: entry 0x10 lies at bytes 64 to 67. It must be below 128,
        // or the write leaves the body.
        p[4 * e.ucIndex] = e.ucIndex;
        p[4 * e.ucIndex + 1] = 0;
        p[4 * e.ucIndex + 2] = e.ucAnd;
        p[4 * e.ucIndex + 3] = e.ucOr;
    }
    cmos.HeaderInit(BOARD_ID, ulBios);
    cmos.HeaderGet()->file_indicator = ucKeepStd;
    cmos.HeaderGet()->update_start = usExtStart;
    cmos.HeaderGet()->update_end = usExtEnd;
    cmos.ChkSumBodyRebuild();
    cmos.MacSignatureMake(nullptr);
    cmos.ChkSumFileRebuild();
    cmos.FileSaveAs(sPath.c_str(), 0);
    return sPath;
}

// A signed NVRAM image: items {u16 index, media 0, value} for 120-129 and the body checksum byte.
inline std::vector<uint8_t> NvramImage(uint8_t ucValue, uint32_t ulBios = SYSTEM_BIOS)
{
    COmfNvRam nv;
    // Ten items of five bytes and the checksum byte, 51 in all. With value 0x11 the item of index
    // 121 starts at byte 5 and reads 79 00 00 11 11.
    uint8_t* b = nv.BodyInit(10 * 5 + 1);
    for (int i = 0; i < 10; ++i) {
        b[i * 5] = static_cast<uint8_t>(120 + i);
        b[i * 5 + 1] = 0;
        b[i * 5 + 2] = 0;
        b[i * 5 + 3] = ucValue;
        b[i * 5 + 4] = ucValue;
    }
    nv.HeaderInit(BOARD_ID, ulBios);
    nv.ChkSumBodyRebuild();
    nv.MacSignatureMake(nullptr);
    nv.ChkSumFileRebuild();
    const uint8_t* q = reinterpret_cast<const uint8_t*>(nv.HeaderGet());
    return std::vector<uint8_t>(q, q + OMF_HEADER_SIZE + nv.BodySizeGet() + 1);
}

class Ovk0010Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        // Loaded by the fixture before any client, to get at its state; the links made below name
        // the same file, so a client loading one of them gets this same instance.
        m_hStub = dlopen(ZQ_STUBKYB, RTLD_NOW);
        ASSERT_NE(m_hStub, nullptr) << dlerror();
        auto pfn = reinterpret_cast<PFN_STUB_KYB_STATE>(dlsym(m_hStub, "StubKybState"));
        ASSERT_NE(pfn, nullptr);
        // The state is reset before anything is filled in, as the library may have stayed loaded
        // since an earlier test.
        m_pStub = pfn();
        *m_pStub = CStubKyb();
        SmBiosStandard();
        m_pStub->functionList = ServiceList({"BRXNV", "BRXFI"});
        m_pStub->ulCpuSig = 0x06F6;
        m_pStub->ulPlatformId = 2;
        m_sShared = m_dir / "share";
        ASSERT_EQ(mkdir(m_sShared.c_str(), 0700), 0);
        for (const char* pszName : {"kybdata.so", "kybbapi.so", "kybcmos.so", "kybproc.so"})
            ASSERT_EQ(symlink(ZQ_STUBKYB, (m_sShared + "/" + pszName).c_str()), 0);
        m_sScript = m_dir / "vahcontrol";
        ASSERT_TRUE(zqtest::WriteFile(m_sScript, "exit 0\n"));
        m_sEventLog = m_dir / "events.log";
        // Script and shared folder must be known by now, since their paths go into the text, and
        // the file must exist before CProfile is given its name.
        ProfileWrite("");
        m_app.reset(new COvk0010App());
        m_app->m_pProfile = new CProfile(m_sProfile.c_str());
        m_app->m_pKybData = new CKybData();
        m_app->m_pKybBapi = new CKybBapi();
        m_app->m_pKybCmos = new CKybCmos();
        m_app->m_pKybProc = new CKybProc();
        m_app->m_pPatchArea = new CPatchAreaHome();
        m_app->m_csEventLog = m_sEventLog.c_str();
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, hence the null check on the handle. The
        // module object goes first, while the library its clients use is still loaded.
        m_app.reset();
        if (m_hStub != nullptr)
            dlclose(m_hStub);
    }

    // Writes the whole profile again, so the extra lines of an earlier call are gone. The extra
    // lines land in the module's own section.
    void ProfileWrite(const std::string& sExtra)
    {
        m_sProfile = m_dir / "romstride.conf";
        ASSERT_TRUE(zqtest::WriteFile(m_sProfile, "[Ovk0010.so]\nDeviceControl=" + m_sScript +
                                                      "\nShell=/bin/sh\nShared=" + m_sShared + "\n" + sExtra));
    }

    void SmBiosStandard()
    {
        m_pStub->blocks[1880] = SmBios(188, Le(0x24313838, 4));
        // The fields 1, 2 and 3 are string numbers counted from 1: vendor, version and release
        // date. The bytes 0 and 0xE0 are the BIOS segment, 0xE000.
        m_pStub->blocks[1] = SmBios(0, {1, 2, 0, 0xE0, 3, 0}, {"Vendor", "V4.06 Rev. 1.05", "01/01/2020"});
        // Two filler bytes put the board id at offset 6 of the structure, behind its four-byte
        // header.
        m_pStub->blocks[1760] = SmBios(176, Cat({Le(0, 2), Le(BOARD_ID, 4), Le(0, 2)}));
        m_pStub->blocks[1770] = SmBios(177, Cat({Le(SYSTEM_BIOS, 4), Le(LOWEST_BIOS, 4)}));
    }

    // Binds the clients to the stand-in and reads the system information.
    void Bind()
    {
        ASSERT_TRUE(m_app->SystemObjectsLocate());
        ASSERT_TRUE(m_app->SystemInfoGet());
    }

    std::string EventLog() const { return zqtest::FileText(m_sEventLog); }

    // Declared first and so destroyed last, after the members that hold paths into it.
    zqtest::TempDir m_dir{"ovk0010"};
    void* m_hStub = nullptr;
    CStubKyb* m_pStub = nullptr;
    std::string m_sShared, m_sScript, m_sEventLog, m_sProfile;
    std::unique_ptr<COvk0010App> m_app;
};

}  // namespace ovk0010test
