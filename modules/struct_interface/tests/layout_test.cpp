// The structures byte by byte: what the writers put where, what the readers
// take and refuse. Offsets are written out as numbers on purpose: they are the
// wire format the hosts rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COvkInfo.h"
#include "ZqTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Copies the four bytes instead of casting, since an offset need not be aligned for a uint32_t.
// There is no range check, so tests assert the buffer size before they rely on it.
uint32_t LayoutAt(const Bytes& b, size_t ofs)
{
    uint32_t ul = 0;
    memcpy(&ul, b.data() + ofs, 4);
    return ul;
}

// Reads up to the first NUL, so the offset must point at a terminated text inside the buffer. The
// length of the result shows where a writer cut a text.
std::string TextAt(const Bytes& b, size_t ofs) { return std::string(reinterpret_cast<const char*>(b.data() + ofs)); }

// Writes the object into a buffer of exactly the size it asks for.
template <class TInfo, class T>
Bytes Written(TInfo& info, uint32_t ulBuffer = 0)
{
    // With no size given, the object's own StructMaxSize is used; the package check passes its
    // fixed 268. T cannot be deduced and has to be named by the caller.
    uint32_t ulSize = ulBuffer != 0 ? ulBuffer : info.StructMaxSize();
    // Filled with 0xEE so that a zero found later was put there by the writer and is not left over
    // from the allocation.
    Bytes b(ulSize, 0xEE);
    // EXPECT does not return early, so after a failed write the caller still gets the buffer,
    // perhaps with 0xEE in it.
    EXPECT_TRUE(info.ToStruct(reinterpret_cast<T*>(b.data()), &ulSize));
    return b;
}

// A structure head of hSize bytes followed by the texts, each placed at its
// offset field in turn.
struct Builder {
    Bytes b;
    // Only the version at offset 4 is filled in. The size field at 0 stays zero, because the
    // readers are given the declared size as an argument.
    explicit Builder(size_t head, uint32_t dwVersion) : b(head, 0) { memcpy(b.data() + 4, &dwVersion, 4); }
    Builder& Set(size_t ofs, uint32_t ul)
    {
        memcpy(b.data() + ofs, &ul, 4);
        return *this;
    }
    // The current end of the buffer becomes the offset, so the order of the calls decides the
    // order of the texts: the first one after a 48-byte head gets offset 48.
    Builder& Text(size_t field, const char* psz)
    {
        Set(field, static_cast<uint32_t>(b.size()));
        b.insert(b.end(), psz, psz + strlen(psz) + 1);
        return *this;
    }
    // Appends bytes with no offset field and no added NUL, which makes unterminated texts and item
    // lists possible. The caller sets the offset.
    Builder& Raw(const char* p, size_t n)
    {
        b.insert(b.end(), p, p + n);
        return *this;
    }
    // The pointer goes into the vector and is no longer valid once Text or Raw has made it grow,
    // so it is taken anew for each read.
    template <class T>
    const T* As() const
    {
        return reinterpret_cast<const T*>(b.data());
    }
    uint32_t Size() const { return static_cast<uint32_t>(b.size()); }
};

TEST(OvkLayout, ModuleInformation170WithEmptyTexts)
{
    COvkOemInfo info;
    info.m_fBiosUpdate = true;
    info.m_fDetailInfo = true;
    info.m_fGetGenericModuleInfo = true;
    info.m_nLanguages = 3;
    Bytes b = Written<COvkOemInfo, tagZqOemInfo>(info);
    // 120 bytes of head and one NUL for each of the 14 empty texts.
    ASSERT_EQ(134u, b.size());
    EXPECT_EQ(134u, LayoutAt(b, 0));
    EXPECT_EQ(170u, LayoutAt(b, 4));
    EXPECT_EQ(1u, LayoutAt(b, 8));
    EXPECT_EQ(1u, LayoutAt(b, 44));
    EXPECT_EQ(1u, LayoutAt(b, 56));
    EXPECT_EQ(0u, LayoutAt(b, 60));  // nLanguages is written as 0
    for (uint32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(120 + i, LayoutAt(b, 64 + 4 * i)) << "text " << i;
        EXPECT_EQ(0, b[120 + i]);
    }
    // Unlike the written size, this answer does not depend on the texts held: 1676 here, with all
    // of them empty.
    EXPECT_EQ(1676u, info.StaticMaxSize());
}

TEST(OvkLayout, ModuleInformationOlderVersionsCarryFewerTexts)
{
    const struct {
        uint32_t dwVersion;
        uint32_t ulStatic;
        uint32_t nTexts;
    } cases[] = {{99, 776, 5}, {100, 776, 5}, {130, 876, 6}, {140, 1376, 11}, {150, 1676, 14}, {171, 1676, 14}};
    for (const auto& c : cases) {
        COvkOemInfo info;
        info.m_dwVersion = c.dwVersion;
        info.m_csBiosInfo = "BIOS";
        info.m_csBuildDate = "01.02.2026";
        EXPECT_EQ(c.ulStatic, info.StaticMaxSize()) << c.dwVersion;
        Bytes b = Written<COvkOemInfo, tagZqOemInfo>(info);
        // One NUL per text carried, 4 for "BIOS" and 10 for the date, which only the 14-text
        // versions carry. Version 140 gives 120 + 11 + 4 = 135, version 150 gives 120 + 14 + 4 +
        // 10 = 148.
        EXPECT_EQ(120 + c.nTexts + 4 + (c.nTexts == 14 ? 10 : 0), b.size()) << c.dwVersion;
        EXPECT_EQ(121u, LayoutAt(b, 68)) << c.dwVersion;
        EXPECT_EQ("BIOS", TextAt(b, 121));
        // Offset 84 belongs to the sixth text. "BIOS" takes 5 bytes at 121, three empty texts
        // follow at 126 to 128, so it lands at 129. A version with five texts leaves the field 0.
        EXPECT_EQ(c.nTexts > 5 ? 129u : 0u, LayoutAt(b, 84)) << c.dwVersion;
        EXPECT_EQ(c.nTexts == 14 ? LayoutAt(b, 112) + 1 : 0u, LayoutAt(b, 116)) << c.dwVersion;
    }
}

TEST(OvkLayout, ModuleInformationTextsAreCutToTheirLimits)
{
    COvkOemInfo info;
    info.m_csBiosInfo = CString(std::string(150, 'b').c_str());
    info.m_csPackingLib = CString(std::string(300, 'p').c_str());
    Bytes b = Written<COvkOemInfo, tagZqOemInfo>(info);
    EXPECT_EQ(99u, TextAt(b, LayoutAt(b, 68)).size());
    EXPECT_EQ(255u, TextAt(b, LayoutAt(b, 80)).size());
    // The next text follows directly after the cut one: 99 characters and a NUL. The space is not
    // reserved for the full 150.
    EXPECT_EQ(LayoutAt(b, 68) + 100, LayoutAt(b, 72));
}

TEST(OvkLayout, ModuleInformationReaderFollowsTheVersionSteps)
{
    COvkOemInfo info;
    Bytes b(63, 0);
    // One byte less than the 64 that reach through nLanguages at offset 60 is refused.
    EXPECT_FALSE(info.FromStruct(reinterpret_cast<const tagZqOemInfo*>(b.data()), 63));

    // A version-140 structure declared as 80 bytes fails at the version-140 step
    // and keeps what the steps before took; the languages text lies inside the 80.
    Builder s(120, 140);
    s.Set(8, 1).Set(40, 1).Set(60, 2);
    // The text is placed inside the 120-byte head, over the field at 44, because a text behind the
    // head would lie outside the declared 80 bytes.
    memcpy(s.b.data() + 44, "DE\0", 3);
    s.Set(64, 44);
    // A failed read does not restore the object. What the completed steps took stays, so a caller
    // must not treat the members as untouched after false.
    ASSERT_FALSE(info.FromStruct(s.As<tagZqOemInfo>(), 80));
    EXPECT_EQ(140u, info.m_dwVersion);
    EXPECT_TRUE(info.m_fBiosUpdate);
    EXPECT_TRUE(info.m_fProgressInfo);
    EXPECT_EQ(2u, info.m_nLanguages);
    EXPECT_STREQ("DE", info.m_csLanguages);

    // Flags of later versions and fDetailInfo are not taken; texts outside the
    // declared size or without their NUL read as empty.
    Builder t(120, 150);
    t.Set(44, 1).Set(48, 1).Set(56, 1).Text(68, "bios").Text(108, "code");
    // These four bytes end exactly at the declared size with no NUL. Field 112 points at them, and
    // the read still succeeds, whereas the update reader refuses such a text altogether.
    t.Raw("tail", 4);
    t.Set(112, t.Size() - 4);
    COvkOemInfo in;
    ASSERT_TRUE(in.FromStruct(t.As<tagZqOemInfo>(), t.Size()));
    EXPECT_FALSE(in.m_fDetailInfo);
    EXPECT_FALSE(in.m_fSmartCardProtection);
    EXPECT_FALSE(in.m_fGetGenericModuleInfo);
    EXPECT_STREQ("bios", in.m_csBiosInfo);
    EXPECT_STREQ("code", in.m_csCodeName);
    EXPECT_TRUE(in.m_csBiosID.IsEmpty());
}

TEST(OvkLayout, ModuleInformationIsNeverRefusedForItsVersionAlone)
{
    // Has to exist before the reads, since the version message is checked after the loop.
    CTraceCapture trace;
    for (uint32_t dwVersion : {0u, 99u, 171u, 0xFFFFFFFFu}) {
        Builder s(120, dwVersion);
        s.Set(56, 1).Text(64, "ENU").Text(116, "date");
        COvkOemInfo info;
        ASSERT_TRUE(info.FromStruct(s.As<tagZqOemInfo>(), s.Size())) << dwVersion;
        // The caller's version is kept as it came, even where the structure is read by the rules
        // of 100 or 170.
        EXPECT_EQ(dwVersion, info.m_dwVersion);
        EXPECT_STREQ("ENU", info.m_csLanguages);
        // Above 170 the rules of 170 hold, below 100 those of 100.
        EXPECT_EQ(dwVersion > 170, info.m_fGetGenericModuleInfo) << dwVersion;
        EXPECT_EQ(dwVersion > 170 ? "date" : "", std::string(info.m_csBuildDate)) << dwVersion;
    }
    EXPECT_NE(std::string::npos, trace.Text().find("FromStruct struct version error"));
}

TEST(OvkLayout, UpdateAnswerVersions)
{
    COvkUpdateInfo info;
    info.m_ulDuration = 7;
    info.m_iSeq = -3;
    Bytes b = Written<COvkUpdateInfo, tagZqUpdateInfo220>(info);
    // 48 bytes of head and six empty texts. Their offset fields are 20, 24, 28, 32, 40 and 44; the
    // field at 36 between them holds the duration.
    ASSERT_EQ(54u, b.size());
    EXPECT_EQ(54u, LayoutAt(b, 0));
    EXPECT_EQ(0xFFFFFFFDu, LayoutAt(b, 8));
    EXPECT_EQ(48u, LayoutAt(b, 20));
    EXPECT_EQ(52u, LayoutAt(b, 40));
    EXPECT_EQ(53u, LayoutAt(b, 44));

    info.m_dwVersion = 200;
    Bytes c = Written<COvkUpdateInfo, tagZqUpdateInfo220>(info);
    // Version 200 carries four texts, so two NULs fall away. The head is still 48 bytes long, with
    // the unused offsets at 40 and 44 written as 0.
    ASSERT_EQ(52u, c.size());
    EXPECT_EQ(200u, LayoutAt(c, 4));
    EXPECT_EQ(7u, LayoutAt(c, 36));
    EXPECT_EQ(0u, LayoutAt(c, 40));
    EXPECT_EQ(0u, LayoutAt(c, 44));
    EXPECT_EQ(51u, LayoutAt(c, 32));

    info.m_dwVersion = 100;
    Bytes d = Written<COvkUpdateInfo, tagZqUpdateInfo220>(info);
    // Below 200, here at 100, the duration is not handed over either, although the object still
    // holds 7.
    EXPECT_EQ(0u, LayoutAt(d, 36));
}

TEST(OvkLayout, LongPartInfoIsCutInAnUpdateAndWholeInABackup)
{
    const CString csLong(std::string(300, 'p').c_str());
    COvkUpdateInfo upd;
    upd.m_csPartInfo = csLong;
    // StructMaxSize counts the text uncut, so the buffer asked for is longer than what the cut
    // texts fill.
    ASSERT_EQ(54u + 300, upd.StructMaxSize());
    Bytes b = Written<COvkUpdateInfo, tagZqUpdateInfo220>(upd);
    EXPECT_EQ(354u, LayoutAt(b, 0));
    EXPECT_EQ(50u, LayoutAt(b, 28));
    EXPECT_EQ(std::string(99, 'p'), TextAt(b, 50));
    // 50 plus 99 characters plus the NUL: the next text starts at 150, then two more single NULs
    // at 151 and 152.
    EXPECT_EQ(150u, LayoutAt(b, 32));
    EXPECT_EQ(152u, LayoutAt(b, 44));
    // The 201 bytes from 153 to 353 must be zero. As the buffer began as 0xEE, this shows that the
    // writer clears the room the cut text did not need.
    EXPECT_EQ(Bytes(b.size() - 153, 0), Bytes(b.begin() + 153, b.end()));

    COvkBackInfo back;
    back.m_csPartInfo = csLong;
    Bytes c = Written<COvkBackInfo, tagZqBackInfo_220>(back);
    // The backup head has 44 bytes, 4 fewer than the update's, followed by six NULs and the 300
    // characters. Nothing is cut, so the last text is at 46 + 301 + 2 = 349.
    ASSERT_EQ(44u + 6 + 300, c.size());
    EXPECT_EQ(46u, LayoutAt(c, 24));
    EXPECT_EQ(300u, TextAt(c, 46).size());
    EXPECT_EQ(349u, LayoutAt(c, 40));

    COvkDetailInfo detail;
    detail.m_csPartInfo = csLong;
    Bytes d = Written<COvkDetailInfo, tagZqDetailInfo_220>(detail);
    EXPECT_EQ(300u, TextAt(d, LayoutAt(d, 28)).size());

    // Microcode and NVRAM cut the four basic texts only.
    COvkNvramInfo nv;
    nv.m_csPartInfo = csLong;
    nv.m_csFeedback = csLong;
    Bytes e = Written<COvkNvramInfo, tagZqNvramInfo_220>(nv);
    EXPECT_EQ(99u, TextAt(e, LayoutAt(e, 28)).size());
    EXPECT_EQ(300u, TextAt(e, LayoutAt(e, 44)).size());
}

TEST(OvkLayout, PackageCheckIsAlways268Bytes)
{
    COvkBupInfo info;
    info.m_Usability = USABILITY_OLDER_VERSION;
    info.m_fNvramSetVariablesV2 = true;
    info.m_PowerState4 = BUPINFO_POWER_ALL;
    info.m_csBiosInfo = CString(std::string(150, 'b').c_str());
    info.m_csSystemInfo = CString(std::string(150, 's').c_str());
    uint32_t ulSize = 267;
    Bytes small(267, 0);
    // The size is both input and output: one byte too few fails, and the variable then holds the
    // 268 needed.
    EXPECT_FALSE(info.ToStruct(reinterpret_cast<tagZqBupInfo*>(small.data()), &ulSize));
    EXPECT_EQ(268u, ulSize);
    Bytes b = Written<COvkBupInfo, tagZqBupInfo>(info, 268);
    EXPECT_EQ(268u, LayoutAt(b, 0));
    EXPECT_EQ(160u, LayoutAt(b, 4));
    EXPECT_EQ(0xFFFFFFFFu, LayoutAt(b, 8));
    EXPECT_EQ(0xFFFFFFFDu, LayoutAt(b, 12));
    EXPECT_EQ(1u, LayoutAt(b, 40));
    EXPECT_EQ(63u, LayoutAt(b, 56));
    EXPECT_EQ(68u, LayoutAt(b, 60));
    // The first text is not cut and uses 151 of the 200 bytes after the head. The other, just as
    // long, does not fit into the 49 left and is dropped whole, with offset 0 in its place.
    EXPECT_EQ(0u, LayoutAt(b, 64));
    EXPECT_EQ(150u, TextAt(b, 68).size());
    COvkBupInfo back;
    ASSERT_TRUE(back.FromStruct(reinterpret_cast<const tagZqBupInfo*>(b.data()), 268));
    // A zero offset reads back as an empty text and is no reason to refuse the structure.
    EXPECT_TRUE(back.m_csSystemInfo.IsEmpty());
    EXPECT_EQ(USABILITY_OLDER_VERSION, back.m_Usability);
    EXPECT_EQ(BUPINFO_POWER_ALL, back.m_PowerState4);
}

TEST(OvkLayout, PackageListWithOneItem)
{
    COvkListBupInfo info;
    info.Insert("A", "1");
    Bytes b = Written<COvkListBupInfo, tagZqListBupInfo_220>(info);
    // 56 bytes of head, four empty texts up to 60, five bytes of items and two more empty texts:
    // 56 + 4 + 5 + 2 = 67.
    ASSERT_EQ(67u, b.size());
    EXPECT_EQ(67u, LayoutAt(b, 0));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(56 + i, LayoutAt(b, 20 + 4 * i));
    EXPECT_EQ(1u, LayoutAt(b, 40));
    EXPECT_EQ(60u, LayoutAt(b, 44));
    // An item is its key and its value, each with a NUL. One more NUL closes the list, so a single
    // item "A"/"1" takes five bytes.
    EXPECT_EQ((Bytes{0x41, 0, 0x31, 0, 0}), Bytes(b.begin() + 60, b.begin() + 65));
    EXPECT_EQ(65u, LayoutAt(b, 48));
    EXPECT_EQ(66u, LayoutAt(b, 52));

    COvkListBupInfo back;
    // Inserted so that the read has something to remove: it replaces the old items and does not
    // add to them.
    back.Insert("stale", "x");
    ASSERT_TRUE(back.FromStruct(reinterpret_cast<const tagZqListBupInfo_220*>(b.data()), 67));
    ASSERT_EQ(1u, back.m_mapItem.size());
    CString cs;
    EXPECT_TRUE(back.Find("A", cs, 0));
    EXPECT_STREQ("1", cs);
}

TEST(OvkLayout, GenericInformationPutsTheItemsLast)
{
    COvkGetGenericModuleInfo info;
    info.m_dwVersion = 210;
    info.m_csParameters = "/ACTIONSTATUS";
    info.m_csFeedback = "never written below 220";
    info.Insert("k", "v");
    uint32_t ulSize = info.StructMaxSize();
    Bytes b(ulSize, 0xEE);
    ASSERT_TRUE(info.ToStruct(reinterpret_cast<tagZqGenericOemInfo_220*>(b.data()), &ulSize));
    // Four empty texts follow the 60-byte head, so the parameters start at 64. With their NUL they
    // take 14 bytes, which puts the items at 78.
    EXPECT_EQ(64u, LayoutAt(b, 52));
    EXPECT_EQ("/ACTIONSTATUS", TextAt(b, 64));
    // The feedback set above is held by the object but not carried at version 210, so its offset
    // is 0.
    EXPECT_EQ(0u, LayoutAt(b, 56));
    EXPECT_EQ(78u, LayoutAt(b, 48));
    EXPECT_EQ("k", TextAt(b, 78));
    EXPECT_EQ("v", TextAt(b, 80));
    EXPECT_EQ(0, b[82]);

    // Clear empties the items and returns the version to 220, but the parameters survive it.
    // Whoever reuses an object must set them anew if they should change.
    info.Clear();
    EXPECT_EQ(220u, info.m_dwVersion);
    EXPECT_TRUE(info.GetMap().empty());
    EXPECT_STREQ("/ACTIONSTATUS", info.m_csParameters);
}

TEST(OvkLayout, ListFindStepsThroughEqualKeys)
{
    COvkListBupInfo info;
    // An item with another key comes first, so that the index is shown to count equal keys only
    // and not places in the whole list.
    info.Insert("m", "c");
    info.Insert("k", "a");
    info.Insert("k", "b");
    CString cs = "stale";
    EXPECT_TRUE(info.Find("k", cs, 0));
    EXPECT_STREQ("a", cs);
    EXPECT_TRUE(info.Find("k", cs, 1));
    EXPECT_STREQ("b", cs);
    // A search without a hit empties the output text, so the "b" of the call before cannot be
    // taken for a result.
    EXPECT_FALSE(info.Find("k", cs, 2));
    EXPECT_TRUE(cs.IsEmpty());
    // A negative index finds nothing, and keys are compared with case.
    EXPECT_FALSE(info.Find("k", cs, -1));
    EXPECT_FALSE(info.Find("K", cs, 0));
}

TEST(OvkLayout, SizeAnswersOfEveryVersion)
{
    COvkInstallInfo install;
    COvkUpdateInfo upd;
    COvkMicroInfo micro;
    COvkBackInfo back;
    COvkListBupInfo list;
    COvkGetGenericModuleInfo generic;
    COvkOemSettings settings;
    EXPECT_EQ(808u, install.StaticMaxSize());
    EXPECT_EQ(28u, settings.StaticMaxSize());
    EXPECT_EQ(1804u, list.StaticMaxSize());
    EXPECT_EQ(1804u, generic.StaticMaxSize());
    const struct {
        uint32_t dwVersion, ulUpdate, ulMicro, ulBack;
    } cases[] = {{100, 1024, 764, 760}, {209, 1024, 764, 760}, {210, 1024, 1024, 1020}, {220, 1024, 1284, 1280}};
    // The steps lie at 210 and 220, so 209 answers like 100. Each step adds 260 bytes to the
    // microcode and backup answers (764, 1024, 1284), while the update answers 1024 for the
    // versions tried.
    for (const auto& c : cases) {
        upd.m_dwVersion = micro.m_dwVersion = back.m_dwVersion = c.dwVersion;
        EXPECT_EQ(c.ulUpdate, upd.StaticMaxSize()) << c.dwVersion;
        EXPECT_EQ(c.ulMicro, micro.StaticMaxSize()) << c.dwVersion;
        EXPECT_EQ(c.ulBack, back.StaticMaxSize()) << c.dwVersion;
    }
}

TEST(OvkLayout, InstallReadAndWrittenWithItsLimits)
{
    Builder s(36, 171);
    s.Set(8, 1).Text(24, "/etc/romstride.conf").Text(28, "/opt/x").Text(32, "/var/log/x.log");
    COvkInstallInfo info;
    ASSERT_TRUE(info.FromStruct(s.As<tagZqInstallInfo>(), s.Size()));
    // The check must accept 171 for this structure.
    EXPECT_TRUE(info.VersionCheck());
    EXPECT_TRUE(info.m_fForceReboot);
    EXPECT_STREQ("/opt/x", info.m_csInstDir);

    info.m_csOemProfile = CString(std::string(300, 'p').c_str());
    Bytes b = Written<COvkInstallInfo, tagZqInstallInfo>(info);
    // The needed size counts the uncut 300 characters: 36 + 301 + 7 + 15. The writer then cuts the
    // text to 259, so the next one starts at 36 + 260 = 296.
    EXPECT_EQ(36u + 301 + 7 + 15, b.size());
    EXPECT_EQ(36u, LayoutAt(b, 24));
    EXPECT_EQ(259u, TextAt(b, 36).size());
    EXPECT_EQ(296u, LayoutAt(b, 28));
    EXPECT_EQ("/opt/x", TextAt(b, 296));
}

// What every reader refuses: the declared size, not the caller's good will,
// bounds what is read.
TEST(OvkLayout, ReadersRefuseOffsetsCountsAndTextsOutsideTheDeclaredSize)
{
    // A text at the end of the structure whose NUL lies beyond the declared size.
    Builder upd(48, 220);
    upd.Text(20, "/src").Raw("abc", 3);
    // Points at "abc", whose last byte is the last one declared. The missing NUL makes the reader
    // refuse the whole structure.
    upd.Set(24, upd.Size() - 3);
    COvkUpdateInfo u;
    EXPECT_FALSE(u.FromStruct(upd.As<tagZqUpdateInfo220>(), upd.Size()));
    upd.Set(24, 5000);
    EXPECT_FALSE(u.FromStruct(upd.As<tagZqUpdateInfo220>(), upd.Size()));
    // Offset 0 stands for an absent text, so the remaining path can be read.
    upd.Set(24, 0);
    ASSERT_TRUE(u.FromStruct(upd.As<tagZqUpdateInfo220>(), upd.Size()));
    EXPECT_STREQ("/src", u.m_csSourcePath);
    // Texts a version does not carry are not looked at.
    upd.Set(4, 200).Set(44, 9999).Set(40, 9999);
    EXPECT_TRUE(u.FromStruct(upd.As<tagZqUpdateInfo220>(), upd.Size()));

    // Heads shorter than the version needs.
    upd.Set(20, 0);
    // Version 200 needs the head through the field at 36, which makes 40 bytes. The path offset
    // had to be cleared first, since the path at 48 would lie outside the 40 bytes.
    EXPECT_FALSE(u.FromStruct(upd.As<tagZqUpdateInfo220>(), 39));
    EXPECT_TRUE(u.FromStruct(upd.As<tagZqUpdateInfo220>(), 40));
    EXPECT_FALSE(u.FromStruct(upd.As<tagZqUpdateInfo220>(), 0));
    Builder back(44, 220);
    COvkBackInfo bk;
    EXPECT_FALSE(bk.FromStruct(back.As<tagZqBackInfo_220>(), 43));
    EXPECT_TRUE(bk.FromStruct(back.As<tagZqBackInfo_220>(), 44));
    COvkBupInfo bup;
    // The buffer of the backup structure is borrowed for two other readers. Its 44 bytes cover the
    // declared 40 and 35, which are both too short for those structures.
    EXPECT_FALSE(bup.FromStruct(reinterpret_cast<const tagZqBupInfo*>(back.b.data()), 40));
    COvkInstallInfo inst;
    EXPECT_FALSE(inst.FromStruct(reinterpret_cast<const tagZqInstallInfo*>(back.b.data()), 35));

    // Items: a huge count, an offset past the size, an item without its NUL.
    Builder list(56, 220);
    // The octal escape \000 ends before the digit, so the bytes are A, NUL, 1, NUL. The closing
    // NUL of the writer is left out: the reader goes by the count and accepts the list without it.
    list.Raw("A\0001\0", 4).Set(40, 1).Set(44, 56);
    COvkListBupInfo l;
    ASSERT_TRUE(l.FromStruct(list.As<tagZqListBupInfo_220>(), list.Size()));
    list.Set(40, 0x7FFFFFFF);
    EXPECT_FALSE(l.FromStruct(list.As<tagZqListBupInfo_220>(), list.Size()));
    // A refused count leaves no items behind, not even the one the successful read before had
    // taken.
    EXPECT_TRUE(l.m_mapItem.empty());
    // Two items are declared but the bytes end after the first.
    list.Set(40, 2);
    EXPECT_FALSE(l.FromStruct(list.As<tagZqListBupInfo_220>(), list.Size()));
    // 60 is the first offset behind the 60-byte structure.
    list.Set(40, 1).Set(44, 60);
    EXPECT_FALSE(l.FromStruct(list.As<tagZqListBupInfo_220>(), list.Size()));
    // For texts 0 means empty, but with a count of 1 the items need a real offset.
    list.Set(44, 0);
    EXPECT_FALSE(l.FromStruct(list.As<tagZqListBupInfo_220>(), list.Size()));
    EXPECT_FALSE(l.FromStruct(list.As<tagZqListBupInfo_220>(), 55));

    Builder gen(60, 220);
    // Here the count is at 44 and the item offset at 48, four bytes later than in the package
    // list. The value "v" still lacks its NUL.
    gen.Raw("k\0v", 3).Set(44, 1).Set(48, 60);
    COvkGetGenericModuleInfo g;
    EXPECT_FALSE(g.FromStruct(gen.As<tagZqGenericOemInfo_220>(), gen.Size()));
    // Appends the NUL of the empty literal, the one byte that makes the item complete.
    gen.Raw("", 1);
    EXPECT_TRUE(g.FromStruct(gen.As<tagZqGenericOemInfo_220>(), gen.Size()));
    EXPECT_EQ(1u, g.GetMap().size());
    gen.Set(52, 1000);
    EXPECT_FALSE(g.FromStruct(gen.As<tagZqGenericOemInfo_220>(), gen.Size()));
}

TEST(OvkLayout, ReadThenWrittenInTheCallersVersion)
{
    Builder s(44, 210);
    s.Set(8, 3).Set(32, 12).Text(16, "/backup").Text(36, "/extendedstatus").Text(40, "ignored below 220");
    COvkBackInfo info;
    ASSERT_TRUE(info.FromStruct(s.As<tagZqBackInfo_220>(), s.Size()));
    EXPECT_EQ(3, info.m_iSeq);
    EXPECT_EQ(12u, info.m_ulDuration);
    EXPECT_STREQ("/extendedstatus", info.m_csParameters);
    // At version 210 the feedback offset is passed over, although it points at a proper text.
    EXPECT_TRUE(info.m_csFeedback.IsEmpty());
    Bytes b = Written<COvkBackInfo, tagZqBackInfo_220>(info);
    // The version taken from the caller decides the layout of the answer, so a host of version 210
    // gets back a structure it knows, with the feedback offset at 0.
    EXPECT_EQ(210u, LayoutAt(b, 4));
    EXPECT_EQ(44u, LayoutAt(b, 16));
    EXPECT_EQ("/backup", TextAt(b, 44));
    EXPECT_EQ("/extendedstatus", TextAt(b, LayoutAt(b, 36)));
    EXPECT_EQ(0u, LayoutAt(b, 40));
}

}  // namespace
