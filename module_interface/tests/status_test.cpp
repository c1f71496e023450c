/*
 * Pins down the packed 32-bit status word and the text conversions of the enum wrapper classes.
 * The status tests build a word from its fields, take fields out of fixed words and check the
 * texts chosen from them. The type tests send names and values through one shared template in both
 * directions, then cover defaults, unknown input and the bit set of file locations. Each test
 * makes its own objects, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Ovk2Status.h"
#include "Ovk2Types.h"

TEST(Ovk2Status, ComposeAndDecode)
{
    // The severity sits in the top two bits, the operation in the next six and the reason in the
    // eight below. Severity 3, operation 6 and reason 4 give 0xC0000000 + 0x06000000 + 0x00040000
    // = 0xC6040000, with the message id left at zero.
    uint32_t dw = MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_DO_BIOS_UPDATE, OVK2_RSN_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(dw, 0xC6040000u);
    // The top byte 0xD0 is binary 11 010000: severity 3 and operation 0x10. A reader that forgot
    // to mask the severity away would report operation 0xD0.
    EXPECT_EQ(MscOvk2Severity(0xD0850012u), 3u);
    EXPECT_EQ(MscOvk2Operation(0xD0850012u), 0x10u);
    EXPECT_EQ(MscOvk2Reason(0xD0850012u), 0x85u);
    EXPECT_EQ(MscOvk2MessageId(0xD0850012u), 0x12u);
    // An internal error always has severity 3 and reason 2 in these words, so only the operation
    // differs: 0x10 gives the top byte 0xD0, and 0x01 gives 0xC1.
    EXPECT_EQ(MscOvk2InternalError(OVK2_OP_DO_MAKE_COMBINED_ARCHIVE), 0xD0020000u);
    EXPECT_EQ(MscOvk2InternalError(OVK2_OP_INSTALL), 0xC1020000u);
}

TEST(Ovk2Status, FailedOnlyWithSeverityThree)
{
    // Success, info (severity 1) and severity 2 don't count as failures, whatever their other bits
    // hold. 0xBFFFFFFF is the largest word below severity 3, and 0xC0000000 is the first that
    // fails, even with no operation or reason.
    EXPECT_FALSE(MscOvk2Failed(0));
    EXPECT_FALSE(MscOvk2Failed(0x46000000u));
    EXPECT_FALSE(MscOvk2Failed(0x80000000u));
    EXPECT_FALSE(MscOvk2Failed(0xBFFFFFFFu));
    EXPECT_TRUE(MscOvk2Failed(0xC0000000u));
    EXPECT_TRUE(MscOvk2Failed(0xC1800000u));
}

TEST(Ovk2Status, Texts)
{
    // The severity and operation texts bring their own ", " so that they can be joined in front of
    // the reason, which ends the line without one.
    EXPECT_STREQ(MscOvk2SeverityText(0x40000000u), "Info, ");
    EXPECT_STREQ(MscOvk2SeverityText(0xC6040000u), "Error, ");
    EXPECT_STREQ(MscOvk2OperationText(0xC6040000u), "DoBiosUpdate, ");
    EXPECT_STREQ(MscOvk2ReasonText(0xC6040000u), "insufficient privileges");
    // Operation 0x3F, the highest that six bits can hold, has its own text, while 0 and 0x0B have
    // none and fall back to "Unknown, ".
    EXPECT_STREQ(MscOvk2OperationText(0xFF000000u), "Generic, ");
    EXPECT_STREQ(MscOvk2OperationText(0), "Unknown, ");
    EXPECT_STREQ(MscOvk2OperationText(0xCB020000u), "Unknown, ");
    // The fallback of the reason text keeps the trailing comma, unlike the known reasons. Code
    // that compares or prints it has to expect that.
    EXPECT_STREQ(MscOvk2ReasonText(0), "Unknown, ");
    EXPECT_STREQ(MscOvk2ReasonText(0xD0850000u), "Unknown, ");
    EXPECT_STREQ(MscOvk2ReasonText(0xC1830000u), "insufficient disk space");
}

// The host makes its own words for these operations; none may print "Unknown".
TEST(Ovk2Status, HostMadeOperationsHaveTexts)
{
    EXPECT_STREQ(MscOvk2OperationText(0xCD020000u), "GetGenericModuleInfo, ");
    EXPECT_STREQ(MscOvk2OperationText(0xCE020000u), "DoConfigurationBackup, ");
    EXPECT_STREQ(MscOvk2OperationText(0xCF020000u), "DoConfigurationRestore, ");
    EXPECT_STREQ(MscOvk2OperationText(0xD0020000u), "DoMakeCombinedArchive, ");
}

// End marks are the values from 10000 to 10010 tried here, plus -10000. The second loop takes the
// neighbours just outside, so a shifted bound shows up, and -9999 shows that the sign isn't simply
// dropped from a range check.
TEST(Ovk2Status, SequenceEnds)
{
    for (int32_t i : {10000, 10001, 10005, 10006, 10010, -10000}) {
        EXPECT_TRUE(MscOvk2SeqIsEnd(i)) << i;
    }
    for (int32_t i : {0, 1, 9999, 10011, -1, -9999}) {
        EXPECT_FALSE(MscOvk2SeqIsEnd(i)) << i;
    }
}

// T is the wrapper class and E its enum. Each pair goes through the static conversions first and
// then through an object, so both ways must agree on the same name. The values are plain int so
// that one list type serves enums with negative members too.
template <class T, class E>
void ExpectRoundTrip(std::initializer_list<std::pair<int, const char*>> names)
{
    for (const auto& item : names) {
        EXPECT_STREQ(T::ToString(static_cast<E>(item.first)), item.second);
        EXPECT_EQ(static_cast<int>(T::FromStringRaw(item.second)), item.first) << item.second;
        T value;
        value.FromString(item.second);
        EXPECT_EQ(static_cast<int>(static_cast<E>(value)), item.first);
        EXPECT_STREQ(value.ToString(), item.second);
    }
}

TEST(Ovk2Types, NamesRoundTrip)
{
    ExpectRoundTrip<COemSetting, eOemSetting>({{0, "OEM_SETTING_UNKNOWN"},
                                               {1, "OEM_SETTING_DISABLED"},
                                               {2, "OEM_SETTING_ENABLED"},
                                               {3, "OEM_SETTING_NOT_RELEVANT"}});
    ExpectRoundTrip<CBupConsistency, e_consistency>({{-3, "CONSISTENCY_UNKNOWN_OR_INVALID"},
                                                     {-2, "CONSISTENCY_DEMAGED"},
                                                     {-1, "CONSISTENCY_INCOMPLETE_INVALID"},
                                                     {0, "CONSISTENCY_INCOMPLETE_VALID_BY_USER"},
                                                     {1, "CONSISTENCY_INCOMPLETE_VALID"},
                                                     {2, "CONSISTENCY_COMPLETE_VALID"}});
    ExpectRoundTrip<CBupUsability, e_usability>({{-6, "E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE"},
                                                 {-5, "E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED"},
                                                 {-4, "E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE"},
                                                 {-3, "USABILITY_INCOMPATIBLE_VERSION"},
                                                 {-2, "USABILITY_OBSOLETE_VERSION"},
                                                 {-1, "USABILITY_OLDER_VERSION"},
                                                 {0, "USABILITY_EQUAL_VERSION"},
                                                 {1, "USABILITY_NEWER_VERSION"},
                                                 {2, "USABILITY_MAJOR_VERSION"}});
    // The power states are single bits, not a running count: S2 is 4 and S3 is 8.
    // BUPINFO_POWER_ALL is the sum of S0 to S5, 1 + 2 + 4 + 8 + 0x10 + 0x20 = 0x3F.
    ExpectRoundTrip<CPowerState, e_powerstates>({{0, "BUPINFO_POWER_INVALID"},
                                                 {1, "BUPINFO_POWER_S0"},
                                                 {2, "BUPINFO_POWER_S1"},
                                                 {4, "BUPINFO_POWER_S2"},
                                                 {8, "BUPINFO_POWER_S3"},
                                                 {0x10, "BUPINFO_POWER_S4"},
                                                 {0x20, "BUPINFO_POWER_S5"},
                                                 {0x3F, "BUPINFO_POWER_ALL"}});
}

TEST(Ovk2Types, DefaultsAndUnknownNames)
{
    EXPECT_EQ(COemSetting(), OEM_SETTING_UNKNOWN);
    EXPECT_EQ(CBupConsistency(), CONSISTENCY_UNKNOWN_OR_INVALID);
    // The default here is a valid member with value 0, not an error value. An unrecognised
    // usability name therefore reads as an equal version, and a caller can't tell the two apart
    // from the result.
    EXPECT_EQ(CBupUsability(), USABILITY_EQUAL_VERSION);
    EXPECT_EQ(CPowerState(), BUPINFO_POWER_INVALID);

    // Names are compared exactly: case matters and nothing is trimmed.
    EXPECT_EQ(CBupUsability::FromStringRaw("usability_newer_version"), USABILITY_EQUAL_VERSION);
    EXPECT_EQ(CBupConsistency::FromStringRaw(" CONSISTENCY_COMPLETE_VALID"), CONSISTENCY_UNKNOWN_OR_INVALID);
    // A null pointer and an empty string are accepted and give the same default as an unknown
    // name.
    EXPECT_EQ(COemSetting::FromStringRaw(nullptr), OEM_SETTING_UNKNOWN);
    EXPECT_EQ(CPowerState::FromStringRaw(""), BUPINFO_POWER_INVALID);

    // 3 would be S0 and S1 together, but combinations other than the full 0x3F have no name: the
    // value is looked up whole, not split into bits.
    EXPECT_STREQ(CPowerState::ToString(static_cast<e_powerstates>(3)), "<unknown>");
    EXPECT_STREQ(CBupUsability::ToString(static_cast<e_usability>(7)), "<unknown>");

    CBupConsistency c;
    c = CONSISTENCY_COMPLETE_VALID;
    EXPECT_TRUE(c == CONSISTENCY_COMPLETE_VALID);
    // Clearing brings back the default of the class, here -3 and not zero.
    c.clear();
    EXPECT_EQ(c.AsEnum(), CONSISTENCY_UNKNOWN_OR_INVALID);
}

TEST(Ovk2Types, NextFileLocationText)
{
    CString cs;
    // The text is built in the CString passed in, which the next assertion reads back. The names
    // come in a fixed order of the writer, not in rising order of their bits.
    EXPECT_STREQ(CNextFileLocation::ToString(0x3F, cs),
                 "UPD_NEXT_FILE_PREPARE_LOCALLY | UPD_NEXT_FILE_NEWEST | UPD_NEXT_FILE_COMMON_BUP | "
                 "UPD_NEXT_FILE_CUR_DIR | UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE");
    EXPECT_EQ(CNextFileLocation::FromStringRaw(cs), 0x3Fu);
    // The same CString still holds the six names from above, so this also shows that the old text
    // is replaced and not appended to.
    EXPECT_STREQ(CNextFileLocation::ToString(0, cs), "");
    // 0x40 has no name and is dropped without a trace in the text. Only the six bits below it
    // survive a round trip, which is why the loop further down stops at 0x40.
    EXPECT_STREQ(CNextFileLocation::ToString(0x40 | 0x02, cs), "UPD_NEXT_FILE_CUR_DIR");

    // Every set of bits that the writer produces reads back unchanged.
    for (unsigned u = 0; u < 0x40; ++u) {
        EXPECT_EQ(CNextFileLocation::FromStringRaw(CNextFileLocation::ToString(u, cs)), u) << u;
    }

    // Names out of the writer's order are searched behind the previous hit.
    EXPECT_EQ(CNextFileLocation::FromStringRaw("UPD_NEXT_FILE_COMMON_BUP | UPD_NEXT_FILE_NEWEST"), 0x08u);
    // Text that holds no known name yields an empty set, as null does; there is no separate error
    // value.
    EXPECT_EQ(CNextFileLocation::FromStringRaw("UPD_NEXT_FILE_INVALID"), 0u);
    EXPECT_EQ(CNextFileLocation::FromStringRaw("nothing"), 0u);
    EXPECT_EQ(CNextFileLocation::FromStringRaw(nullptr), 0u);

    CNextFileLocation loc;
    loc.FromString("UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE");
    // The copy must carry the bits over: 0x21 is the two flags read from the text, and writing
    // them out again gives the same text.
    CNextFileLocation copy(loc);
    EXPECT_EQ(static_cast<unsigned>(copy), 0x21u);
    EXPECT_STREQ(copy.ToString(cs), "UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE");
}
