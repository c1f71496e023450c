// The adapters in this process, over the test module object: size negotiation,
// refused parameters, error answers that leave the caller's structure alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COvkConvert.h"
#include "OvkTestModule.h"
#include "ZqTestSupport.h"

namespace {

// Stands in for the caller's structure; comparing two of them checks every byte.
typedef std::vector<uint8_t> Bytes;

// The module object is shared by all tests, so each one starts from a Reset. The assertion makes
// sure g_pModule still names that object; otherwise the recorded calls would say nothing about the
// adapters.
class OvkConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_TestModule.Reset();
        ASSERT_EQ(&g_TestModule, g_pModule);
    }
};

// Reads one 32-bit field in host byte order. memcpy avoids any alignment demand on ofs; nothing
// checks the range, so ofs + 4 must not exceed the buffer.
uint32_t At(const Bytes& b, size_t ofs)
{
    uint32_t ul = 0;
    memcpy(&ul, b.data() + ofs, 4);
    return ul;
}

// Every adapter with a structure, called with the pointers given.
struct CEntry {
    const char* pszName;
    // Forms the low bits of the status's top byte: operation 0x06 fails with 0xC6......
    uint32_t ulOperation;
    // The size expected in *pul when the structure pointer is null.
    uint32_t ulSizeAnswer;
    // One signature for all adapters; the lambdas capture nothing, so they convert to this pointer
    // type.
    uint32_t (*pfn)(void* p, uint32_t* pul);
};

// At namespace scope, so the lambdas below can use it without a capture.
uint8_t g_data[3] = {1, 2, 3};

const CEntry s_entries[] = {
    {"Install", 0x01, 808, [](void* p, uint32_t* pul) { return COvkConvert::OVK_Install((OVKINSTALLINFO*)p, pul); }},
    {"GetModuleInfo", 0x03, 1676,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_GetModuleInfo((OVKOEMINFO_170*)p, pul); }},
    {"CheckBupInfo", 0x05, 268,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_CheckBupInfo(g_data, 3, (POVKBUPINFO)p, pul); }},
    {"DoBiosUpdate", 0x06, 1024,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_DoBiosUpdate((POVKUPDATEINFO)p, pul, g_data, 3); }},
    {"DoBiosBackup", 0x07, 1280,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_DoBiosBackup((POVKBACKINFO)p, pul); }},
    {"DoMicrocodeUpdate", 0x08, 1284,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_DoMicrocodeUpdate((POVKMICROINFO)p, pul, g_data, 3); }},
    {"DoNvramUpdate", 0x09, 1284,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_DoNvramUpdate((POVKNVRAMINFO)p, pul, g_data, 3); }},
    {"GetBiosSettings", 0x0A, 28,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_GetBiosSettings((POVKOEMSETTINGS)p, pul); }},
    {"DoDetailInfo", 0x0B, 1284,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_DoDetailInfo((POVKDETAILINFO)p, pul); }},
    {"ListBupInfo", 0x0C, 1804,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_ListBupInfo(g_data, 3, (POVKLISTBUPINFO)p, pul); }},
    {"GetGenericModuleInfo", 0x0D, 1804,
     [](void* p, uint32_t* pul) { return COvkConvert::OVK_GetGenericModuleInfo((POVKGETGENERICMODULEINFO)p, pul); }},
};

TEST_F(OvkConvert, SizeQueryAnswersWithoutTheModuleExceptModuleInformation)
{
    for (const CEntry& e : s_entries) {
        // m_nCalls accumulates, so each entry needs its own Reset for the count of 0 or 1 to hold.
        g_TestModule.Reset();
        uint32_t ulSize = 0;
        EXPECT_EQ(0u, e.pfn(nullptr, &ulSize)) << e.pszName;
        EXPECT_EQ(e.ulSizeAnswer, ulSize) << e.pszName;
        // Module information is the one entry whose size query runs the module, once.
        EXPECT_EQ(e.ulOperation == 0x03 ? 1 : 0, g_TestModule.m_nCalls) << e.pszName;
    }
    // A failing module information leaves the size alone and answers its status.
    g_TestModule.m_ulFailWith = 0xC3020000;
    // 5 is neither 0 nor the regular answer 1676, so any write to the size would show.
    uint32_t ulSize = 5;
    EXPECT_EQ(0xC3020000u, COvkConvert::OVK_GetModuleInfo(nullptr, &ulSize));
    EXPECT_EQ(5u, ulSize);
}

TEST_F(OvkConvert, MissingPointersAnswerInvalidParametersOfTheOperation)
{
    CTraceCapture trace;
    // Larger than the largest size in the table, 1804, so the refusal below cannot come from a
    // short buffer.
    Bytes b(2048, 0);
    for (const CEntry& e : s_entries) {
        g_TestModule.Reset();
        // Reason 1 with the operation in the top byte: for 0x0A this gives 0xCA010000.
        const uint32_t ulCode = 0xC0010000u | (e.ulOperation << 24);
        EXPECT_EQ(ulCode, e.pfn(nullptr, nullptr)) << e.pszName;
        EXPECT_EQ(ulCode, e.pfn(b.data(), nullptr)) << e.pszName;
        EXPECT_EQ(0, g_TestModule.m_nCalls) << e.pszName;
    }
    // The capture spans the whole loop, so these searches prove that each message appeared, not
    // which adapter wrote it.
    EXPECT_NE(std::string::npos, trace.Text().find("There are no parameters so we don't know, what to do"));
    EXPECT_NE(std::string::npos, trace.Text().find("pulMaxSize parameter missing"));
}

TEST_F(OvkConvert, UnreadableStructureStopsBeforeTheModule)
{
    CTraceCapture trace;
    // A text offset past the declared size.
    Bytes b(1024, 0);
    const uint32_t ulVersion = 220, ulBadOffset = 4000;
    memcpy(b.data() + 4, &ulVersion, 4);
    memcpy(b.data() + offsetof(OVKUPDATEINFO, ulOfsSourcePath), &ulBadOffset, 4);
    uint32_t ulSize = 1024;
    // Offset 4000 lies beyond the declared 1024 bytes, so reading the source path fails and the
    // module is not called.
    EXPECT_EQ(0xC6010000u,
              COvkConvert::OVK_DoBiosUpdate(reinterpret_cast<POVKUPDATEINFO>(b.data()), &ulSize, nullptr, 0));
    EXPECT_EQ(0, g_TestModule.m_nCalls);
    EXPECT_NE(std::string::npos, trace.Text().find("UpdInfo.FromStruct failed"));

    // A structure smaller than its head.
    ulSize = 20;
    // The buffer still has 1024 bytes; only the declared 20 make it too short.
    EXPECT_EQ(0xC7010000u, COvkConvert::OVK_DoBiosBackup(reinterpret_cast<POVKBACKINFO>(b.data()), &ulSize));
    EXPECT_EQ(0, g_TestModule.m_nCalls);

    // Module information is read as far as it goes; the operation still runs
    // and the answer tells the size it needs.
    Bytes oem(63, 0);
    ulSize = 63;
    EXPECT_EQ(0xC3010000u, COvkConvert::OVK_GetModuleInfo(reinterpret_cast<OVKOEMINFO_170*>(oem.data()), &ulSize));
    EXPECT_EQ(1, g_TestModule.m_nCalls);
    // Adds up to 172. The texts count with their NULs: "ENU" 4, the two BIOS strings 16 each,
    // "D1234" 6. The size passed in as 63 is raised to this.
    EXPECT_EQ(120u + 4 + 16 + 6 + 16 + 10, ulSize);
    // One call leaves both traces: the failed read does not stop it, and the failed write decides
    // the status.
    EXPECT_NE(std::string::npos, trace.Text().find("OemInfo.FromStruct failed"));
    EXPECT_NE(std::string::npos, trace.Text().find("OemInfo.ToStruct failed"));
}

TEST_F(OvkConvert, ModuleErrorLeavesTheStructureAsTheCallerSentIt)
{
    Bytes b(1284, 0);
    const uint32_t ulHead[] = {1284, 220, 7};
    memcpy(b.data(), ulHead, sizeof(ulHead));
    const Bytes sent = b;
    uint32_t ulSize = 1284;
    // With m_ulFailWith at 0 this is the module's own not-implemented status. The module has set
    // m_iSeq in its info object by then, so a copy back would alter the buffer.
    EXPECT_EQ(0xC80B0000u,
              COvkConvert::OVK_DoMicrocodeUpdate(reinterpret_cast<POVKMICROINFO>(b.data()), &ulSize, g_data, 3));
    EXPECT_EQ(sent, b);
    EXPECT_EQ(1284u, ulSize);
    EXPECT_EQ(3u, g_TestModule.m_ulDataSize);

    g_TestModule.m_ulFailWith = 0xC60D0000;
    // The same bytes now serve as an update structure; the module's status must come through
    // unchanged, reason included.
    EXPECT_EQ(0xC60D0000u,
              COvkConvert::OVK_DoBiosUpdate(reinterpret_cast<POVKUPDATEINFO>(b.data()), &ulSize, g_data, 3));
    EXPECT_EQ(sent, b);
}

TEST_F(OvkConvert, ShortStructureGetsTheNeededSizeAfterTheOperationRan)
{
    // 2000 characters push the answer past the 1280 bytes offered.
    g_TestModule.m_csPartInfo = CString(std::string(2000, 'x').c_str());
    Bytes b(1280, 0);
    const uint32_t ulVersion = 220;
    memcpy(b.data() + 4, &ulVersion, 4);
    const Bytes sent = b;
    uint32_t ulSize = 1280;
    EXPECT_EQ(0xC7010000u, COvkConvert::OVK_DoBiosBackup(reinterpret_cast<POVKBACKINFO>(b.data()), &ulSize));
    // The needed size is known only after the module has answered, so a caller that retries with a
    // larger buffer runs the operation again.
    EXPECT_EQ(1, g_TestModule.m_nCalls);
    // 2001 is the long text with its NUL and 5 is "done" with its NUL; the sum is 2054.
    EXPECT_EQ(44u + 1 + 1 + 2001 + 5 + 1 + 1, ulSize);
    EXPECT_EQ(sent, b);

    // resize keeps the bytes sent and appends zeros, so the second call sees the same request with
    // exactly enough room.
    b.resize(ulSize);
    EXPECT_EQ(0u, COvkConvert::OVK_DoBiosBackup(reinterpret_cast<POVKBACKINFO>(b.data()), &ulSize));
    EXPECT_EQ(2054u, At(b, 0));
    EXPECT_EQ(10000u, At(b, 8));
}

TEST_F(OvkConvert, UpdateAnswerAndItsDifferences)
{
    // The update gets no data block; the answer is written from the first byte.
    Bytes b(1024, 0xEE);
    const uint32_t ulHead[] = {1024, 220, 0};
    memcpy(b.data(), ulHead, sizeof(ulHead));
    // Clears the rest of the 48-byte head. Offset fields left at 0xEEEEEEEE would point outside
    // the structure, while 0 reads as an empty text.
    memset(b.data() + 12, 0, 36);
    uint32_t ulSize = 1024;
    EXPECT_EQ(0u, COvkConvert::OVK_DoBiosUpdate(reinterpret_cast<POVKUPDATEINFO>(b.data()), &ulSize, g_data, 3));
    // The adapter was given g_data and 3, yet the module must see null and 0.
    EXPECT_TRUE(g_TestModule.m_fDataNull);
    EXPECT_EQ(0u, g_TestModule.m_ulDataSize);
    // On success the size keeps the caller's value; the length actually used stands in the first
    // field.
    EXPECT_EQ(1024u, ulSize);
    // 81 in total: "*.UPD" takes 6 bytes and "Loading the BIOS image" 23, NULs included.
    EXPECT_EQ(At(b, 0), 48u + 1 + 6 + 23 + 1 + 1 + 1);
    EXPECT_EQ(1u, At(b, 8));
    EXPECT_EQ(0x21u, At(b, 12));
    EXPECT_STREQ("*.UPD", reinterpret_cast<const char*>(b.data() + At(b, 24)));
    // Byte 81, the first behind the answer, keeps its fill: zeroing covers the needed length, not
    // all 1024 bytes declared.
    EXPECT_EQ(0xEE, b[At(b, 0)]);

    // Install only reads: the structure stays as sent.
    Bytes inst(64, 0);
    const uint32_t ulInst[] = {64, 170};
    memcpy(inst.data(), ulInst, sizeof(ulInst));
    const uint32_t ulProfile = 36;
    memcpy(inst.data() + offsetof(OVKINSTALLINFO, ulOfsOemProfile), &ulProfile, 4);
    // 19 characters and the NUL occupy bytes 36 to 55, inside the declared 64.
    memcpy(inst.data() + 36, "/etc/romstride.conf", 20);
    const Bytes sent = inst;
    ulSize = 64;
    EXPECT_EQ(0u, COvkConvert::OVK_Install(reinterpret_cast<OVKINSTALLINFO*>(inst.data()), &ulSize));
    EXPECT_STREQ("/etc/romstride.conf", g_TestModule.m_csReceived);
    EXPECT_EQ(sent, inst);

    // BIOS settings are answer-only: whatever the caller sent is not read.
    Bytes set(28, 0xFF);
    ulSize = 28;
    EXPECT_EQ(0u, COvkConvert::OVK_GetBiosSettings(reinterpret_cast<POVKOEMSETTINGS>(set.data()), &ulSize));
    // A field the answer skipped would still read 0xFFFFFFFF, so even the 0 at byte 8 must have
    // been written.
    EXPECT_EQ(28u, At(set, 0));
    EXPECT_EQ(100u, At(set, 4));
    EXPECT_EQ(0u, At(set, 8));
    EXPECT_EQ(2u, At(set, 12));
    EXPECT_EQ(3u, At(set, 24));
}

TEST_F(OvkConvert, ForwardOnlyEntryPoints)
{
    EXPECT_EQ(28u, COvkConvert::OVK_GetMessageText(COvkTestModule::MESSAGE_ID, nullptr));
    // Room for 28 characters and the NUL; the fill of x means the terminator has to come from the
    // call.
    std::vector<char> buf(29, 'x');
    EXPECT_EQ(28u, COvkConvert::OVK_GetMessageText(COvkTestModule::MESSAGE_ID, buf.data()));
    EXPECT_STREQ(COvkTestModule::MESSAGE_TEXT, buf.data());
    EXPECT_EQ(0u, COvkConvert::OVK_GetMessageText(4711, buf.data()));
    EXPECT_EQ(0u, COvkConvert::OVK_SelectLanguage("ENU"));
    // Case matters: operation 4 answers reason 1 for the lower-case name.
    EXPECT_EQ(0xC4010000u, COvkConvert::OVK_SelectLanguage("enu"));
    EXPECT_EQ(0u, COvkConvert::OVK_Uninstall());
}

TEST_F(OvkConvert, EnterAndLeaveTraces)
{
    CTraceCapture trace;
    uint32_t ulSize = 0;
    COvkConvert::OVK_DoBiosBackup(nullptr, &ulSize);
    COvkConvert::OVK_Install(nullptr, nullptr);
    const std::string s = trace.Text();
    // "(nil)" is how glibc prints a null pointer with %p; another C library may print it
    // differently.
    EXPECT_NE(std::string::npos, s.find("pBackInfo=(nil), pulMaxSize=0x")) << s;
    EXPECT_NE(std::string::npos, s.find("ret=0, *pulMaxSize=1280")) << s;
    // With no size pointer there is nothing to dereference, and the leave trace shows -1 instead.
    EXPECT_NE(std::string::npos, s.find("ret=0xc1010000, *pulMaxSize=-1")) << s;
}

}  // namespace
