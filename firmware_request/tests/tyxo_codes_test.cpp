// Code tables and lookups, and the small helpers of the request transport.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "TyxoCodeTables.h"
#include "ZqTestSupport.h"

namespace {

zqtest::TraceToTempFile* const s_pTyxoCodesTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

TEST(TyxoCodes, LookupsFindTheFirstRowOrFormatTheirMiss)
{
    // The lookups share one signature, so a row can name its function. Misses differ: some format
    // the code as four lowercase hex digits, others return a fixed "<unknown>". Texts are compared
    // exactly, including the trailing space in the row for 0x8000.
    struct Case {
        const char* (*pfn)(uint16_t);
        uint16_t usCode;
        const char* pszText;
    } const cases[] = {
        {CCAcTyxo::StatusCode2Str, 1, "Success"},
        {CCAcTyxo::StatusCode2Str, 9, "Code 0x0009 not found"},
        {CCAcTyxo::ServiceCategory2Str, 0x8205, "QLT UEFI System Data access"},
        {CCAcTyxo::ServiceCategory2Str, 0x8206, "Category 0x8206 not found"},
        {CCAcTyxo::ErrorCode2Str, 0x0201, "No session pending"},
        {CCAcTyxo::ErrorCode2Str, 0x0600, "Conflict Media Access Access to the media conflicts with other program's access."},
        {CCAcTyxo::ErrorCode2Str, 0x0454, "Code 0x0454 not found"},
        {CCAcTyxo::UefiErrorCode2Str, 0x0456, "Device Write Protection error"},
        {CCAcTyxo::UefiErrorCode2Str, 0x0002, "In progress \xE2\x80\x93 need SMI re-entrance"},
        {CCAcTyxo::UefiErrorCode2Str, 0x0105, "Code 0x0105 not found"},
        {CCAcTyxo::UefiProgressCode2Str, 0x7100, "ARCHIVE_CLONE_ENTER"},
        {CCAcTyxo::UefiProgressCode2Str, 0x8000, "ARCHIVE_CLONE_ENTER "},
        {CCAcTyxo::UefiProgressCode2Str, 0xabcd, "Code 0xabcd not found"},
        {CCAcTyxo::Encoding2Str, 2, "UNICODE UTF16"},
        {CCAcTyxo::Encoding2Str, 3, "<unknown>"},
        {CCAcTyxo::BiosRomType2Str, 4, "E_BIOS_ROM_DES_ENCRYPTED_CONTENT"},
        {CCAcTyxo::BiosRomType2Str, 5, "<unknown>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.pszText, c.pfn(c.usCode)) << std::hex << c.usCode;
}

TEST(TyxoCodes, MissTextsLiveInOneBufferPerLookup)
{
    // A miss is formatted into a buffer that the next miss of the same lookup overwrites. pszFirst
    // was returned for 0x7777 but reads 0x7779 after the third call, so a caller that keeps the
    // text must copy it. The UEFI lookup has its own buffer and is not disturbed.
    const char* pszFirst = CCAcTyxo::ErrorCode2Str(0x7777);
    const char* pszOther = CCAcTyxo::UefiErrorCode2Str(0x7778);
    EXPECT_EQ(pszFirst, CCAcTyxo::ErrorCode2Str(0x7779));
    EXPECT_STREQ("Code 0x7779 not found", pszFirst);
    EXPECT_STREQ("Code 0x7778 not found", pszOther);
    EXPECT_NE(pszFirst, pszOther);
}

TEST(TyxoCodes, TablesKeepTheirRowsAsGiven)
{
    // The counts are fixed here, so adding or removing a row means changing them too.
    EXPECT_EQ(14u, sizeof(g_ServiceCategory) / sizeof(g_ServiceCategory[0]));
    EXPECT_EQ(6u, sizeof(g_UefiActionCode) / sizeof(g_UefiActionCode[0]));
    EXPECT_EQ(139u, sizeof(g_UefiProgressCode) / sizeof(g_UefiProgressCode[0]));
    // Not sorted: 0x0456 stands before 0x0455, 0x5018 before 0x5017.
    auto indexOf = [](const TYXO_CODE_TEXT* p, size_t n, uint16_t us) {
        // Returns the first matching row, or -1 if there is none. The caller passes the row count
        // because the table arrives as a pointer.
        for (size_t i = 0; i < n; ++i)
            if (p[i].usCode == us)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(indexOf(g_UefiErrorCode, 79, 0x0456), indexOf(g_UefiErrorCode, 79, 0x0455));
    EXPECT_LT(indexOf(g_UefiProgressCode, 139, 0x5018), indexOf(g_UefiProgressCode, 139, 0x5017));
    EXPECT_STREQ("Reboot system (Power Cycle)", g_UefiActionCode[5].pszText);
    // Repeated names keep a row of their own per code.
    int nClone = 0;
    // The comparison yields 0 or 1, so the sum counts the rows with this name.
    for (const TYXO_CODE_TEXT& row : g_UefiProgressCode)
        nClone += strcmp(row.pszText, "UPDATE_CLONE_ENTER") == 0;
    EXPECT_EQ(4, nClone);
}

TEST(TyxoCodes, SettingsErrorCodesGiveModuleReturnCodes)
{
    // Success, code 1, becomes 0, while code 0 becomes 1, so the two numberings must not be mixed.
    const struct {
        uint16_t usCode, usRet;
    } cases[] = {{0x0001, 0}, {0x0000, 1}, {0x0300, 3}, {0x0202, 5}, {0x0103, 12}, {0x0109, 104}, {0x0490, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.usRet, CCAcTyxo::ErrorCode2Ret(c.usCode)) << std::hex << c.usCode;
    // The result 1 is also what 0x0000 and 0x0490 give, so only the trace line proves that the
    // default was taken. The search starts at this length to skip older text.
    const size_t nBefore = zqtest::FileText(s_pTyxoCodesTrace->TraceFile()).size();
    EXPECT_EQ(1, CCAcTyxo::ErrorCode2Ret(0x0106));
    EXPECT_NE(std::string::npos, zqtest::FileText(s_pTyxoCodesTrace->TraceFile())
                                     .find("Code 0x0106 not found, default to RET_GENERAL_ERROR_BIOS", nBefore));
}

TEST(TyxoHelpers, StructureVersionsChecksumAndRequestText)
{
    // 2 lies between valid versions but is not one, so a plain range check would not do.
    for (uint16_t us = 0; us < 6; ++us)
        EXPECT_EQ(us == 1 || us == 3 || us == 4, CCAcTyxo::IsValidStructureVersion(us)) << us;
    // The sum is kept to 8 bits: 0x80 + 0x80 + 0x01 = 0x101 gives 0x01. No bytes give 0.
    const uint8_t auc[] = {0x80, 0x80, 0x01};
    EXPECT_EQ(0x01, MscCheckSum8(auc, 3));
    EXPECT_EQ(0x00, MscCheckSum8(auc, 0));
    TYXO_SERVICE_API_INFORMATION info = {};
    info.ucVersionMajor = 1;
    info.ucVersionMinor = 3;
    // The major version goes into the high byte, the minor into the low one.
    EXPECT_EQ(0x0103, CCAcTyxo::ServiceCategoryVersionGet(info));

    tagTyxoRequestUefi req;
    // Clears the fields not set below, so the text is never built from indeterminate values.
    memset(&req, 0, sizeof(req));
    req.hdr.usServiceCategoryCode = 0x8203;
    // The completion flag is taken from the lowest bits, which are 5 here.
    req.hdr.ActionCode.us = 0x0025;
    req.hdr.ullSpecialCommand = 0x200040;
    req.ulTransactionHandle = 0x1234;
    // One more than 32 bits can hold, so both the hex and the decimal text show whether the full
    // width is printed.
    req.ullRequestDataSize = 0x100000000ull;
    CString cs;
    const std::string s = TyxoRequestUefi2Str(&req, cs);
    EXPECT_NE(std::string::npos, s.find("hdr.usServiceCategoryCode=0x8203\n"));
    EXPECT_NE(std::string::npos, s.find("hdr.ActionCode.us=0x0025, hdr.ActionCode.s.CompletionFlag=5\n"));
    EXPECT_NE(std::string::npos, s.find("hdr.ullSpecialCommand=0x200040\n"));
    EXPECT_NE(std::string::npos, s.find("p->ulTransactionHandle=0x00001234, p->ulTransactionHandle=4660\n"));
    EXPECT_NE(std::string::npos, s.find("p->ullRequestDataSize=0x100000000, p->ullRequestDataSize=4294967296\n"));
}

TEST(TyxoHelpers, LargeDumpsAreCutAt1024Bytes)
{
    // The using declaration makes DumpBuffer public in a derived struct, so the test can call it
    // without a CCAcTyxo object.
    struct CDumpProbe : CCAcTyxo {
        using CCAcTyxo::DumpBuffer;
    };
    std::vector<uint8_t> big(3000, 0x5A);
    const size_t nBefore = zqtest::FileText(s_pTyxoCodesTrace->TraceFile()).size();
    CDumpProbe::DumpBuffer("bool CCAcTyxo::Probe()", "Big Request", big.data(), static_cast<uint32_t>(big.size()));
    const std::string s = zqtest::FileText(s_pTyxoCodesTrace->TraceFile()).substr(nBefore);
    // The title tells the reader that the dump is partial and gives the real size; the second
    // check shows that the dump itself stops at 1024 bytes.
    EXPECT_NE(std::string::npos, s.find("Big Request (first 1024 of 3000 bytes)"));
    EXPECT_NE(std::string::npos, s.find("(1024 Bytes)"));
}

}  // namespace
