/*
 * Checks the records exchanged as JSON: their documents, the reading of missing, wrong or
 * malformed values, the resetting methods and the texts written to the trace. Golden files fix the
 * default document of each record type in AllRecords(), and two tests walk that table, so layout
 * and key mapping are covered for all listed types alike. The remaining tests set members by hand
 * and compare the written or read result. Those that look at the trace create a CTraceCapture
 * first, which empties the trace file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "Ovk2Records.h"
#include "TraceCapture.h"
#include "ZqFiles.h"

namespace {

// Strips the line breaks at the end of the file, because the records write their document without
// one and the texts are compared exactly.
std::string Golden(const std::string& name)
{
    std::string s = zqtest::FileText(std::string(ZQ_TEST_DATA_DIR) + "/golden/" + name + ".json");
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

// A record that cannot be written fails the running test here, and the caller then compares
// against an empty text.
std::string Dump(const COvk2Base& r)
{
    std::string s;
    EXPECT_TRUE(r.ToJsonStr(s));
    return s;
}

// Pairs a type's name, which is also the name of its golden file, with a factory, so that a loop
// can create fresh records without knowing their class.
struct RecordType {
    const char* pszName;
    std::function<std::unique_ptr<COvk2Base>()> make;
};

template <class R>
RecordType Type(const char* pszName)
{
    // The object is later deleted through COvk2Base, so that base needs a virtual destructor.
    return {pszName, [] { return std::unique_ptr<COvk2Base>(new R); }};
}

// Built once on the first call and shared by the tests that loop over all types. A new record type
// needs an entry here and a golden file of the same name.
const std::vector<RecordType>& AllRecords()
{
    static const std::vector<RecordType> s_types = {
        Type<COvk2UpdateInfo>("COvk2UpdateInfo"),
        Type<COvk2ConfigRestoreInfo>("COvk2ConfigRestoreInfo"),
        Type<COvk2UpdateLogoInfo>("COvk2UpdateLogoInfo"),
        Type<COvk2BackInfo>("COvk2BackInfo"),
        Type<COvk2ConfigBackInfo>("COvk2ConfigBackInfo"),
        Type<COvk2MakeCombinedArchiveInfo>("COvk2MakeCombinedArchiveInfo"),
        Type<COvk2DetailInfo>("COvk2DetailInfo"),
        Type<COvk2GetGenericModuleInfo>("COvk2GetGenericModuleInfo"),
        Type<COvk2ListBupInfo>("COvk2ListBupInfo"),
        Type<COvk2InstallInfo>("COvk2InstallInfo"),
        Type<COvk2OemInfo>("COvk2OemInfo"),
        Type<COvk2OemSettings>("COvk2OemSettings"),
        Type<COvk2RunMode>("COvk2RunMode"),
        Type<COvk2BupInfo>("COvk2BupInfo"),
    };
    return s_types;
}

// A value for the key that differs from its default and is valid for its type.
json OtherValue(const std::string& key, const json& value)
{
    // Enumerations and flag sets are strings in the document, so their keys need real names. An
    // arbitrary text would not come back as it was sent. Joined flags must stand in the order in
    // which the record writes them.
    static const std::map<std::string, std::string> s_names = {
        {"NextFileLoc", "UPD_NEXT_FILE_COMMON_BUP | UPD_NEXT_FILE_IGNORE_CASE"},
        {"Usability", "E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE"},
        {"Consistency", "CONSISTENCY_INCOMPLETE_VALID"},
        {"LowestPowerState", "BUPINFO_POWER_S3"},
        {"PowerStatesAfterBiosUpdate", "BUPINFO_POWER_S5"},
        {"PowerStatesAfterNvramUpdate", "BUPINFO_POWER_ALL"},
        {"BiosReadLocked", "OEM_SETTING_ENABLED"},
        {"BiosWriteLocked", "OEM_SETTING_DISABLED"},
        {"NvramReadLocked", "OEM_SETTING_NOT_RELEVANT"},
        {"NvramWriteLocked", "OEM_SETTING_ENABLED"},
        {"SmartCardProtection", "OEM_SETTING_DISABLED"},
        {"Runmode", "E_OVK_RUNMODE_TEST"},
    };
    auto it = s_names.find(key);
    if (it != s_names.end()) {
        return it->second;
    }
    if (value.is_boolean()) {
        return !value.get<bool>();
    }
    if (value.is_number()) {
        // 4000000000 is above the signed limit of 2147483647 but below the unsigned one of
        // 4294967295, so an unsigned member read or written as signed would show. iSeq is signed
        // and gets a negative value instead.
        return key == "iSeq" ? json(-10000) : json(4000000000u);
    }
    // Contains the key, so two swapped string members cannot go unnoticed, and ends in a UTF-8
    // character of two bytes.
    return "value of " + key + " \xc3\xa4";
}

}  // namespace

TEST(Ovk2Records, DefaultDocumentsAreGolden)
{
    for (const RecordType& type : AllRecords()) {
        SCOPED_TRACE(type.pszName);
        std::unique_ptr<COvk2Base> record = type.make();
        std::string sGolden = Golden(type.pszName);
        ASSERT_FALSE(sGolden.empty());
        EXPECT_EQ(Dump(*record), sGolden);
        // Second direction: reading the golden text and writing it again must give the same text,
        // so no key is lost or refused.
        std::unique_ptr<COvk2Base> parsed = type.make();
        EXPECT_TRUE(parsed->FromJsonStr(sGolden));
        EXPECT_EQ(Dump(*parsed), sGolden);
    }
}

// Changing one key of the document changes exactly that key of the answer, so every
// key is read into the member that writes it.
TEST(Ovk2Records, EveryKeyReadsIntoItsOwnMember)
{
    for (const RecordType& type : AllRecords()) {
        json doc = json::parse(Golden(type.pszName));
        // COvk2ListBupInfo has the document {} by default, so this loop has nothing to do for it;
        // its map is tested in MapItems.
        for (auto& item : doc.items()) {
            SCOPED_TRACE(std::string(type.pszName) + "." + item.key());
            // A fresh copy each time, so that exactly one key differs from the golden document.
            json changed = doc;
            changed[item.key()] = OtherValue(item.key(), item.value());
            std::unique_ptr<COvk2Base> record = type.make();
            EXPECT_TRUE(record->FromJsonStr(changed.dump()));
            // Both sides are texts, so the expected one must come from the same writer to have
            // equal indentation and key order.
            EXPECT_EQ(Dump(*record), CCJson::Dump(changed));
        }
    }
}

TEST(Ovk2Records, FilledUpdateRecordDocument)
{
    COvk2UpdateInfo info;
    info.m_iSeq = 17;
    info.m_ulProgress = 42;
    info.m_ulDuration = 9;
    info.m_sPartInfo = "Flashing part 2 of 5";
    // The literal is split because a hexadecimal escape takes in all hex digits that follow:
    // without the break, \x9f and the letter e would be read as one escape.
    info.m_sStatusInfo = "Gr\xc3\xb6\xc3\x9f"
                         "e \"ok\"";
    info.m_sNextFile = "BIOS.UPD";
    info.m_sPassword = "abc";
    info.m_sSourcePath = "/tmp/ovk1000000000";
    info.m_fForceRuntime = true;
    info.m_fExtendedStatus = true;
    // Set in one order and written in another: the document lists the flag names in a fixed order,
    // whatever the order of the OR.
    info.m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_NEWEST;
    info.m_fBiosCodeArea = true;
    info.m_fExplicitAreaMode = true;
    // The keys are sorted by byte value, capitals first, which is why BiosCodeArea precedes
    // fBreakOnMeUpdateError. Quotes are escaped, while UTF-8 characters are written as they are.
    const char* pszGolden = R"({
    "BiosCodeArea": true,
    "BootOrderVariablesArea": false,
    "ExplicitAreaMode": true,
    "LogoArea": false,
    "NextFileLoc": "UPD_NEXT_FILE_NEWEST | UPD_NEXT_FILE_CUR_BUP",
    "PasswordArea": false,
    "SetupSettingsArea": false,
    "SystemDataArea": false,
    "fBreakOnMeUpdateError": false,
    "fExtendedStatus": true,
    "fForceCapsuleOnDisk": false,
    "fForceCapsulePost": false,
    "fForceRuntime": true,
    "iSeq": 17,
    "sFeedback": "",
    "sNextFile": "BIOS.UPD",
    "sPartInfo": "Flashing part 2 of 5",
    "sPassword": "abc",
    "sSourcePath": "/tmp/ovk1000000000",
    "sStatusInfo": "Größe \"ok\"",
    "ulDuration": 9,
    "ulProgress": 42
})";
    EXPECT_EQ(Dump(info), pszGolden);

    COvk2UpdateInfo back;
    ASSERT_TRUE(back.FromJsonStr(pszGolden));
    EXPECT_EQ(back.m_iSeq, 17);
    EXPECT_EQ(back.m_sStatusInfo, info.m_sStatusInfo);
    EXPECT_EQ(static_cast<unsigned>(back.m_NextFileLoc), 0x09u);
    EXPECT_TRUE(back.m_fExplicitAreaMode);
}

TEST(Ovk2Records, MapItems)
{
    COvk2GetGenericModuleInfo info;
    EXPECT_EQ(Dump(info).find("MapItems"), std::string::npos);

    // The map may hold a key several times, but a JSON object cannot. Of the two StatusString
    // entries the one inserted last is written.
    info.m_Map.emplace("StatusString", "first");
    info.m_Map.emplace("StatusString", "later");
    info.m_Map.emplace("A", "1");
    json doc = json::parse(Dump(info));
    EXPECT_EQ(doc["MapItems"], json({{"A", "1"}, {"StatusString", "later"}}));

    COvk2GetGenericModuleInfo back;
    // Reading replaces the map and does not merge: this entry is gone afterwards, leaving the two
    // from the document.
    back.m_Map.emplace("old", "x");
    ASSERT_TRUE(back.FromJsonStr(doc.dump()));
    ASSERT_EQ(back.GetMap().size(), 2u);
    EXPECT_EQ(back.GetMap().begin()->first, "A");
    EXPECT_EQ(back.GetMap().find("StatusString")->second, "later");

    // A null is accepted and empties the map, which sets it apart from the wrong types below.
    doc["MapItems"] = nullptr;
    ASSERT_TRUE(back.FromJsonStr(doc.dump()));
    EXPECT_TRUE(back.GetMap().empty());

    // One value that is not a string, here the number 2, is enough to refuse the document. The
    // same goes for an array in place of the object.
    doc["MapItems"] = {{"a", "1"}, {"b", 2}};
    EXPECT_FALSE(back.FromJsonStr(doc.dump()));
    doc["MapItems"] = json::array({"a"});
    EXPECT_FALSE(back.FromJsonStr(doc.dump()));

    COvk2ListBupInfo list;
    EXPECT_EQ(Dump(list), "{}");
    EXPECT_TRUE(list.FromJsonStr(R"({"MapItems": {"k": "v"}})"));
    EXPECT_EQ(list.m_Map.size(), 1u);
}

TEST(Ovk2Records, MapInsertFindAndIndex)
{
    COvk2GetGenericModuleInfo info;
    std::string sValue = "untouched";
    EXPECT_FALSE(info.Find("Key", sValue));
    // A failed search leaves the output argument alone, so a caller can preset a default.
    EXPECT_EQ(sValue, "untouched");

    info.Insert("Key", "first");
    info.Insert("Key", "second");
    info.Insert("Other", "o");
    // Inserting through the base reference must reach the same map as inserting through the record
    // itself.
    COvk2MapDataExtension& ext = info;
    ext.Insert("Key", "third");
    ASSERT_EQ(info.m_Map.count("Key"), 3u);
    auto range = info.m_Map.equal_range("Key");
    std::vector<std::string> values;
    for (auto it = range.first; it != range.second; ++it)
        values.push_back(it->second);
    // Entries with equal keys keep the order of insertion, and Find() and the index operator
    // depend on it: both give the first one.
    EXPECT_EQ(values, (std::vector<std::string>{"first", "second", "third"}));

    EXPECT_TRUE(info.Find("Key", sValue));
    EXPECT_EQ(sValue, "first");
    EXPECT_EQ(info["Key"], "first");
    // For a present key the operator gives access to the stored text, so the assignment changes
    // the first of the three entries in place.
    info["Key"] = "changed";
    EXPECT_EQ(info.m_Map.find("Key")->second, "changed");

    // A missing key answers its own text and adds nothing.
    EXPECT_EQ(info[std::string("Missing")], "Missing");
    // The write reaches neither the map nor later answers: the next lookup gives "Missing" again.
    info[std::string("Missing")] = "written";
    EXPECT_EQ(info.m_Map.count("Missing"), 0u);
    EXPECT_EQ(info["Missing"], "Missing");
    // Three entries for "Key" and one for "Other"; the lookups have added none.
    EXPECT_EQ(info.m_Map.size(), 4u);
}

TEST(Ovk2Records, BupInfoTraceOut)
{
    CTraceCapture trace;
    COvk2BupInfo info;
    info.m_fBiosUpdate = true;
    info.m_fSkipBiosCompare = true;
    info.TraceOut(TRC_LEVEL_INFO, "Checked BupInfo");
    std::string sTrace = trace.Text();
    const char* lines[] = {"m_fBiosUpdate=true",
                           "m_fNvramUpdate=false",
                           "m_fRebootForBiosUpdate=false",
                           "m_fRebootForNvramUpdate=false",
                           "m_fNvramCrossUpdateSupported=false",
                           "m_fDebugCodeArea=false",
                           "m_fLogoArea=false",
                           "m_fSystemDataArea=false",
                           "m_fPasswordArea=false",
                           "m_fSetupSettingsArea=false",
                           "m_fBootOrderVariablesArea=false",
                           "m_fSkipBiosCompare=true"};
    // The title and the member lines are searched as one block, so order, line breaks and
    // completeness are checked together.
    std::string sExpected = "Checked BupInfo\n";
    for (const char* line : lines)
        sExpected += std::string(line) + "\n";
    EXPECT_NE(sTrace.find(sExpected), std::string::npos) << sTrace;

    trace.Clear();
    // A null title is allowed: the member lines are still written, and no text such as "(null)"
    // takes the title's place.
    info.TraceOut(TRC_LEVEL_INFO, nullptr);
    EXPECT_NE(trace.Text().find("\nm_fBiosUpdate=true\n"), std::string::npos) << trace.Text();
    EXPECT_EQ(trace.Text().find("null"), std::string::npos) << trace.Text();

    // A level beyond the configured one writes nothing.
    trace.Clear();
    info.TraceOut(TRC_LEVEL_CCVERBOSE + 1, "quiet");
    EXPECT_EQ(trace.Text(), "");
}

// A failing key ends the conversion: the keys read before it keep their new values,
// the others their previous ones.
TEST(Ovk2Records, MissingKeys)
{
    COvk2UpdateInfo info;
    info.m_iSeq = 5;
    info.m_sPartInfo = "kept";
    info.m_NextFileLoc = UPD_NEXT_FILE_CUR_DIR;
    // No key is present, so the first one read already fails and every member keeps its value.
    EXPECT_FALSE(info.FromJsonStr("{}"));
    EXPECT_EQ(info.m_iSeq, 5);
    EXPECT_EQ(info.m_sPartInfo, "kept");

    json doc = json::parse(Golden("COvk2UpdateInfo"));
    doc["iSeq"] = 3;
    doc["ExplicitAreaMode"] = true;
    // The order that counts is that of the reading code, not of the document. iSeq and sPartInfo
    // are read before NextFileLoc and change from 5 to 3 and from "kept" to empty.
    // ExplicitAreaMode is read after it and stays false, although it stands earlier in the sorted
    // text.
    doc.erase("NextFileLoc");
    EXPECT_FALSE(info.FromJsonStr(doc.dump()));
    EXPECT_EQ(info.m_iSeq, 3);
    EXPECT_EQ(info.m_sPartInfo, "");
    EXPECT_EQ(static_cast<unsigned>(info.m_NextFileLoc), static_cast<unsigned>(UPD_NEXT_FILE_CUR_DIR));
    EXPECT_FALSE(info.m_fExplicitAreaMode);

    COvk2OemInfo oem;
    oem.m_sBuildDate = "previous";
    json o = json::parse(Golden("COvk2OemInfo"));
    o["fBiosUpdate"] = true;
    // The same rule in another record: the flag is read before the missing key and taken over,
    // while the build date comes after it and keeps its previous text.
    o.erase("sSystemInfo");
    EXPECT_FALSE(oem.FromJsonStr(o.dump()));
    EXPECT_TRUE(oem.m_fBiosUpdate);
    EXPECT_EQ(oem.m_sBuildDate, "previous");
}

TEST(Ovk2Records, WrongTypesAndBadDocuments)
{
    struct Case {
        const char* pszKey;
        json value;
        bool fAccepted;
    };
    // Fractions are cut towards zero before the range is checked. So -0.5 becomes 0 and
    // 4294967295.5 becomes 4294967295, and both fit, while -1.0 and 4294967296.0 do not. For the
    // signed iSeq, -2147483648.9 is cut to the lowest valid value. Strings and flags are strict: a
    // number is no string, and 1 or "true" is no boolean.
    const Case aCases[] = {
        {"iSeq", "1", false},
        {"iSeq", nullptr, false},
        {"iSeq", true, true},  // the library reads a boolean as a number
        {"ulProgress", 3.7, true},
        {"ulProgress", -0.5, true},
        {"ulProgress", 4294967295.5, true},
        {"ulProgress", 4294967296.0, false},  // no longer fits once truncated
        {"ulProgress", -1.0, false},
        {"iSeq", -2147483648.9, true},
        {"iSeq", 2147483648.0, false},
        {"iSeq", 1e300, false},
        {"sPartInfo", 5, false},
        {"sPartInfo", nullptr, false},
        {"fForceRuntime", "true", false},
        {"fForceRuntime", 1, false},
        {"NextFileLoc", 1, false},
        {"BiosCodeArea", json::array(), false},
    };
    std::string sGolden = Golden("COvk2UpdateInfo");
    for (const Case& c : aCases) {
        SCOPED_TRACE(std::string(c.pszKey) + "=" + c.value.dump());
        json doc = json::parse(sGolden);
        doc[c.pszKey] = c.value;
        COvk2UpdateInfo info;
        EXPECT_EQ(info.FromJsonStr(doc.dump()), c.fAccepted);
    }
    COvk2UpdateInfo info;
    json doc = json::parse(sGolden);
    doc["iSeq"] = true;
    doc["ulProgress"] = 3.7;
    ASSERT_TRUE(info.FromJsonStr(doc.dump()));
    // true is read as 1 and 3.7 as 3, so accepted values are really stored and not skipped.
    EXPECT_EQ(info.m_iSeq, 1);
    EXPECT_EQ(info.m_ulProgress, 3u);

    for (const char* pszText : {"", "not json", "[]", "\"text\"", "null", "{} {}", "/* c */ {}", R"({"iSeq": 1,})"}) {
        SCOPED_TRACE(pszText);
        // This record accepts {} because it requires no key, so each refusal here is due to the
        // text itself: nothing at all, a root that is no object, trailing content, a comment or a
        // trailing comma.
        COvk2ListBupInfo list;
        EXPECT_FALSE(list.FromJsonStr(pszText));
    }
    COvk2BupInfo bup;
    json b = json::parse(Golden("COvk2BupInfo"));
    b["Usability"] = 1;
    EXPECT_FALSE(bup.FromJsonStr(b.dump()));
    // A number is refused as the wrong type, but an unknown name is accepted and leaves
    // USABILITY_EQUAL_VERSION. A misspelt name is thus not reported by the return value.
    b["Usability"] = "no such name";
    EXPECT_TRUE(bup.FromJsonStr(b.dump()));
    EXPECT_EQ(bup.m_Usability, USABILITY_EQUAL_VERSION);
}

TEST(Ovk2Records, RunModeNames)
{
    COvk2RunMode mode;
    // A value outside the enumeration can still be written: it gets the name "<invalid>", which is
    // read back as E_OVK_RUNMODE_INVALID.
    mode.m_eRunmode = static_cast<e_ovk_runmode>(9);
    EXPECT_EQ(json::parse(Dump(mode))["Runmode"], "<invalid>");
    // Set to a valid mode first, so that the change to the invalid one must come from the text.
    mode.m_eRunmode = E_OVK_RUNMODE_NORMAL;
    EXPECT_TRUE(mode.FromJsonStr(R"({"Runmode": "E_OVK_RUNMODE_INVALID"})"));
    EXPECT_EQ(mode.m_eRunmode, E_OVK_RUNMODE_INVALID);
    EXPECT_TRUE(mode.FromJsonStr(R"({"Runmode": "<invalid>"})"));
    EXPECT_EQ(mode.m_eRunmode, E_OVK_RUNMODE_INVALID);
}

TEST(Ovk2Records, InvalidUtf8KeepsTheOutput)
{
    CTraceCapture trace;
    COvk2ConfigBackInfo info;
    // The byte 0xFF does not occur in valid UTF-8, so the JSON library throws while writing. The
    // record must turn that into a return value of false and a trace entry.
    info.m_sStatusInfo = "bad \xff byte";
    std::string sOut = "what the host sent";
    EXPECT_FALSE(info.ToJsonStr(sOut));
    EXPECT_EQ(sOut, "what the host sent");
    std::string sTrace = trace.Text();
    EXPECT_NE(sTrace.find("\tException\t"), std::string::npos) << sTrace;
    EXPECT_NE(sTrace.find("Error\t"), std::string::npos);
}

TEST(Ovk2Records, FailedParseTraceMasksThePassword)
{
    CTraceCapture trace;
    COvk2UpdateInfo info;
    // The missing value makes this malformed JSON, so the mask has to work on the raw text. It
    // keeps the blank and the tab around the colon and puts one star for each of the three
    // characters.
    EXPECT_FALSE(info.FromJsonStr(R"({"sPassword" :	"abc", "iSeq": })"));
    std::string sTrace = trace.Text();
    // step=0 marks a text that could not be parsed; step=1, expected further down, marks a parsed
    // document with an unsuitable value.
    EXPECT_NE(sTrace.find("step=0"), std::string::npos) << sTrace;
    EXPECT_NE(sTrace.find(R"("sPassword" :	"***")"), std::string::npos) << sTrace;
    EXPECT_EQ(sTrace.find("abc"), std::string::npos);

    trace.Clear();
    // Well-formed JSON that fails at iSeq, with the password given as an array. The mask must also
    // cover values that are not strings.
    EXPECT_FALSE(info.FromJsonStr(R"({"iSeq": "x", "sPassword": ["secret"]})"));
    sTrace = trace.Text();
    EXPECT_EQ(sTrace.find("secret"), std::string::npos) << sTrace;

    trace.Clear();
    EXPECT_FALSE(info.FromJsonStr(R"({"iSeq": "x", "sPassword":"secret"})"));
    sTrace = trace.Text();
    EXPECT_NE(sTrace.find("step=1"), std::string::npos) << sTrace;
    EXPECT_NE(sTrace.find("******"), std::string::npos);
    EXPECT_EQ(sTrace.find("secret"), std::string::npos);
}

TEST(Ovk2Records, PasswordMaskToleratesAnySpacing)
{
    // The secrets all begin with "pw", which does not occur in the key sPassword, so the loop can
    // simply search for it. The escaped quote must not end the value early, and neither must the
    // bracket inside the string "]" end the object. Unterminated values have to be covered up to
    // the end of the text.
    const char* const apszTexts[] = {
        R"({"sPassword": "pw\"1"})",
        R"({"sPassword":"pw\"1"})",
        "{\n\t\"sPassword\"\n:\n\t\"pw\\\"1\"\n}",
        R"({"a": {"sPassword"  :  "pw\"1"}, "b": [{"sPassword":"pw\"1"}]})",
        R"({"sPassword" : "pw\"1", "iSeq": )",  // not JSON: masked by scanning
        R"({"sPassword":"pw\"1)",               // unterminated value
        // Arrays and objects, parsed and scanned.
        R"({"sPassword": ["pw1"]})",
        R"({"sPassword": {"a": "pw1", "b": [1, "pw2"]}})",
        R"({"sPassword": ["x", "pw1"], "iSeq": )",
        R"({"sPassword": {"a": "]", "b": "pw1"}, "iSeq": )",
        R"({"sPassword": [["pw1"], "pw2")",
    };
    for (const char* pszText : apszTexts) {
        SCOPED_TRACE(pszText);
        std::string sMasked = MscOvk2JsonPasswordMask(pszText);
        EXPECT_EQ(sMasked.find("pw"), std::string::npos) << sMasked;
        EXPECT_NE(sMasked.find('*'), std::string::npos);
    }
    // The value pw"1 has four characters once unescaped, so four stars are expected and not five.
    // Both sides are parsed, since the spacing does not matter here.
    EXPECT_EQ(json::parse(MscOvk2JsonPasswordMask(R"({"sPassword":"pw\"1","x":"y"})")),
              json::parse(R"({"sPassword":"****","x":"y"})"));
    // A number is replaced by a string of stars. The text is well formed, so it is written anew
    // from the parsed document and gains line breaks and indentation.
    EXPECT_EQ(MscOvk2JsonPasswordMask(R"({"sPassword" : 1234})"), R"({
    "sPassword": "****"
})");
    std::string sPlain = "{\"x\":  1}";
    // Without a password the text comes back unchanged, including the double blank, and is not
    // reformatted.
    EXPECT_EQ(MscOvk2JsonPasswordMask(sPlain), sPlain);
}

// A deeply nested document is still one JSON error: the trace of the failed
// conversion must neither run out of stack nor show the password.
TEST(Ovk2Records, DeeplyNestedDocumentsAreTracedMasked)
{
    // At 200000 levels, code that called itself once per level would be likely to exhaust the
    // stack.
    const std::string sDeep = std::string(200000, '[') + std::string(200000, ']');
    CTraceCapture trace;
    COvk2UpdateInfo info;
    info.m_iSeq = 4;
    EXPECT_FALSE(info.FromJsonStr("{\"sPassword\": \"abc\", \"iSeq\": " + sDeep + "}"));
    // An array is no number, so the conversion stops at iSeq and the old value stays. The trace
    // shows step=1, because the parse itself succeeded.
    EXPECT_EQ(info.m_iSeq, 4);
    std::string sTrace = trace.Text();
    EXPECT_NE(sTrace.find("step=1"), std::string::npos);
    EXPECT_NE(sTrace.find("\"***\""), std::string::npos);
    EXPECT_EQ(sTrace.find("abc"), std::string::npos);

    // Here the password follows the deep value, so the mask has to get past all levels to find it.
    std::string sMasked = MscOvk2JsonPasswordMask("{\"a\": " + sDeep + ", \"sPassword\":\"pw\"}");
    EXPECT_EQ(sMasked.find("pw"), std::string::npos);
    EXPECT_NE(sMasked.find("\"**\""), std::string::npos);
}

// Neither method resets a record completely, and each type draws the line differently. In the
// update record init() resets the number and the flags but keeps texts, while clear() empties
// sPartInfo yet keeps sNextFile. Code that reuses a record must therefore not take either call for
// a full reset.
TEST(Ovk2Records, InitAndClear)
{
    COvk2UpdateInfo update;
    update.m_iSeq = 3;
    update.m_sPartInfo = "p";
    update.m_sNextFile = "n";
    update.m_fLogoArea = true;
    update.init();
    EXPECT_EQ(update.m_iSeq, 0);
    EXPECT_FALSE(update.m_fLogoArea);
    EXPECT_EQ(update.m_sPartInfo, "p");
    update.clear();
    EXPECT_EQ(update.m_sPartInfo, "");
    EXPECT_EQ(update.m_sNextFile, "n");

    COvk2ConfigBackInfo back;
    back.m_fDebugCodeArea = true;
    back.init();
    // The flag belongs to the derived record: init() leaves it set, and clear() is what resets it.
    EXPECT_TRUE(back.m_fDebugCodeArea);
    back.clear();
    EXPECT_FALSE(back.m_fDebugCodeArea);

    COvk2InstallInfo install;
    install.m_sOemProfile = "profile";
    install.m_sInstDir = "dir";
    install.m_fForceReboot = true;
    install.clear();
    // clear() keeps the OEM profile but resets the directory and the reboot flag.
    EXPECT_EQ(install.m_sOemProfile, "profile");
    EXPECT_EQ(install.m_sInstDir, "");
    EXPECT_FALSE(install.m_fForceReboot);

    COvk2BupInfo bup;
    bup.m_fSkipBiosCompare = true;
    bup.m_Usability = USABILITY_NEWER_VERSION;
    bup.init();
    EXPECT_FALSE(bup.m_fSkipBiosCompare);
    // For this record init() resets the flags and keeps the usability; clear() sets that back as
    // well.
    EXPECT_EQ(bup.m_Usability, USABILITY_NEWER_VERSION);
    bup.clear();
    EXPECT_EQ(bup.m_Usability, USABILITY_EQUAL_VERSION);
}

TEST(Ovk2Records, InitForStart)
{
    COvk2ConfigBackInfo back;
    back.m_iSeq = 44;
    back.m_ulProgress = 50;
    back.m_sNextFile = "x";
    back.m_sFeedback = "f";
    back.m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP;
    // One path serves as source and destination, a null name becomes an empty text, and the last
    // argument sets the debug code flag. What an earlier job left in number, progress, next file
    // and feedback must be gone.
    back.InitForStart("/t/dir", nullptr, true);
    EXPECT_EQ(back.m_iSeq, 0);
    EXPECT_EQ(back.m_ulProgress, 0u);
    EXPECT_EQ(back.m_sSourcePath, "/t/dir");
    EXPECT_EQ(back.m_sDestPath, "/t/dir");
    EXPECT_EQ(back.m_sDestName, "");
    EXPECT_EQ(back.m_sNextFile, "");
    EXPECT_EQ(back.m_sFeedback, "");
    EXPECT_EQ(static_cast<unsigned>(back.m_NextFileLoc), 0u);
    EXPECT_TRUE(back.m_fDebugCodeArea);

    COvk2MakeCombinedArchiveInfo make;
    make.InitForStart("bios", "cfg", "/dest", "name.bup");
    // The destination directory doubles as the source path, while the two inputs go into members
    // of their own.
    EXPECT_EQ(make.m_sSourcePath, "/dest");
    EXPECT_EQ(make.m_sSourceBiosInput, "bios");
    EXPECT_EQ(make.m_sSourceConfigurationDataInput, "cfg");
    EXPECT_EQ(make.m_sDestName, "name.bup");

    COvk2GetGenericModuleInfo generic;
    generic.m_iSeq = 7;
    generic.m_sStatusInfo = "s";
    generic.m_ulCheckParametersOnly = 1;
    generic.m_sParameters = "/ACTIONSTATUS";
    // Called through the base to show that the record's own version runs. It clears just its two
    // parameters: the path is ignored, and number and status text keep their values, so a caller
    // has to reset those itself.
    COvk2OperationBase& base = generic;
    base.InitForStart("/ignored");
    EXPECT_EQ(generic.m_ulCheckParametersOnly, 0u);
    EXPECT_EQ(generic.m_sParameters, "");
    EXPECT_EQ(generic.m_iSeq, 7);
    EXPECT_EQ(generic.m_sStatusInfo, "s");
    EXPECT_EQ(generic.m_sSourcePath, "");
}

TEST(Ovk2Records, TraceTexts)
{
    COvk2DetailInfo detail;
    detail.m_iSeq = 2;
    detail.m_sPassword = "abcd";
    detail.m_Map.emplace("k1", "v1");
    detail.m_Map.emplace("k2", "v2");
    std::string s;
    // The short text gives the password by its length alone and appends the map entries, one per
    // line, with no line break at the end.
    EXPECT_STREQ(detail.ToStringMini(s),
                 "m_iSeq=2\nsNextFile=''\nsPartInfo=''\nsStatusInfo=''\nsFeedback=''\nLen(sPassword)=4\n"
                 "[k1] = v1\n[k2] = v2");

    COvk2ConfigBackInfo back;
    back.m_sPassword = "secret";
    back.m_sDestName = "a.nvux";
    back.ToString(s);
    EXPECT_EQ(s.find("secret"), std::string::npos);
    EXPECT_NE(s.find("Len(sPassword)=6\n"), std::string::npos);
    // The members of the derived record follow the base text, each on a line of its own.
    EXPECT_NE(s.find("\nm_fDebugCodeArea=false\nm_sDestPath=\nm_sDestName=a.nvux"), std::string::npos) << s;
}

// Every member that a trace text shows, in its place: the base text, then the
// members of each derived record.
TEST(Ovk2Records, TraceTextsShowEveryMemberInItsPlace)
{
    COvk2UpdateLogoInfo logo;
    logo.m_iSeq = -7;
    logo.m_ulProgress = 4000000000u;
    logo.m_ulDuration = 5;
    // Five characters with a zero in the middle: the trace text stops there and shows 'pa'.
    logo.m_sPartInfo = std::string("pa\0rt", 5);
    // The %s must appear literally, which shows that member values are not used as a format.
    logo.m_sStatusInfo = "st%sat";
    logo.m_sFeedback = "fb";
    logo.m_sSourcePath = "/src";
    logo.m_sNextFile = "next";
    logo.m_sPassword = "secret";
    logo.m_fForceCapsuleOnDisk = true;
    logo.m_fForceRuntime = true;
    // Set, as is m_ulDuration, although the expected text contains neither: these two are not
    // shown.
    logo.m_fBreakOnMeUpdateError = true;
    logo.m_fExtendedStatus = true;
    // Three bits are set, and the text gives three names joined by a bar.
    logo.m_NextFileLoc = 0x31u;
    logo.m_fBiosCodeArea = true;
    logo.m_sLogoFileName = "logo.bmp";
    std::string s;
    EXPECT_STREQ(logo.ToString(s),
                 "iSeq=-7\nulProgress=4000000000\nsPartInfo='pa'\nsStatusInfo='st%sat'\nsFeedback='fb'\n"
                 "m_sSourcePath='/src'\nm_sNextFile='next'\n"
                 "NextFileLoc=UPD_NEXT_FILE_PREPARE_LOCALLY | UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE\n"
                 "Len(sPassword)=6\nm_fForceCapsuleOnDisk=true\nm_fForceCapsulePost=false\nm_fForceRuntime=true\n"
                 "m_fExtendedStatus=true\nm_fBiosCodeArea=true\nm_fSystemDataArea=false\nm_fSetupSettingsArea=false\n"
                 "m_fLogoArea=false\nm_fPasswordArea=false\nm_fBootOrderVariablesArea=false\n"
                 "m_fExplicitAreaMode=false\nm_sLogoFileName=logo.bmp");

    COvk2OemInfo oem;
    oem.m_fConfigurationBackup = true;
    oem.m_fUpdateLogo = true;
    oem.m_sBiosID = "id";
    oem.m_sBuildDate = "bd";
    // Unlike the operation records, this one is written on a single line with commas, flags first
    // and then the quoted texts.
    EXPECT_STREQ(oem.ToString(s),
                 "fBiosUpdate=false, fBiosShutdownForUpdate=false, m_fConfigurationBackup=true, "
                 "m_fConfigurationRestore=false, fProgressInfo=false, fDetailInfo=false, fListBupInfo=false, "
                 "fGetGenericModuleInfo=false, fUpdateLogo=true, sBiosInfo='', sBiosID='id', sSystemInfo='', "
                 "sMeFirmwareVersion='', sSignOnInfo='', sBiosInterfaceVersion='', sCodeName='', sBuildDate='bd'");

    COvk2BupInfo bup;
    bup.m_fBiosUpdate = true;
    bup.m_fBootOrderVariablesArea = true;
    bup.m_fSkipBiosCompare = true;
    EXPECT_STREQ(bup.ToString(s),
                 "\nm_fBiosUpdate=true\nm_fNvramUpdate=false\nm_fRebootForBiosUpdate=false\n"
                 "m_fRebootForNvramUpdate=false\nm_fNvramCrossUpdateSupported=false\nm_fDebugCodeArea=false\n"
                 "m_fLogoArea=false\nm_fSystemDataArea=false\nm_fPasswordArea=false\nm_fSetupSettingsArea=false\n"
                 "m_fBootOrderVariablesArea=truem_fSkipBiosCompare=true");

    // A record without a trace text of its own leaves the text as it was.
    s = "untouched";
    COvk2InstallInfo install;
    EXPECT_STREQ(install.ToString(s), "untouched");
}
