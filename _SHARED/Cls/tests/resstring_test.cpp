/*
 * Checks the lookup of texts by number, the names given to system error codes and the masking of
 * passwords in strings and command lines. The two tables defined here feed StringResLoad and
 * EventMsgLoad, while ResStringFind gets its table and its fallback text as arguments.
 * MscPassword2Str writes into the caller's string, but MscFilterPasswordSwitches returns one of
 * three buffers used in turn, so a result that has to outlive later calls must be copied.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ResString.h"

// This program's own tables take the place of the library's empty ones.
const RES_STRING_ENTRY StringTable[] = {
    {1, "one"}, {7, "seven"}, {2, "two"}, {2, "second two"}, {0, nullptr}, {3, "behind the end"},
};
// The null text of entry 11 ends the search although its number is not 0, so number 12 must come
// out as not available.
const RES_STRING_ENTRY EventMsgTable[] = {
    {10, "event ten"}, {11, nullptr}, {12, "behind a null text"}, {0, nullptr},
};

TEST(ResString, TableLookup)
{
    EXPECT_STREQ(StringResLoad(1), "one");
    EXPECT_STREQ(StringResLoad(7), "seven");
    // Number 2 stands in the table twice; the first entry wins.
    EXPECT_STREQ(StringResLoad(2), "two");
    EXPECT_STREQ(StringResLoad(3), "StringResLoad: resource not available");
    // The end entry carries number 0, but its null text is not handed out: the caller gets the
    // fallback text.
    EXPECT_STREQ(StringResLoad(0), "StringResLoad: resource not available");
    EXPECT_STREQ(EventMsgLoad(10), "event ten");
    EXPECT_STREQ(EventMsgLoad(12), "EventMsgLoad: resource not available");
    EXPECT_STREQ(EventMsgLoad(1), "EventMsgLoad: resource not available");
    EXPECT_STREQ(ResStringFind(nullptr, 1, "none"), "none");
}

TEST(ResString, ErrorNames)
{
    struct Case {
        unsigned code;
        const char* name;
    } cases[] = {
        {0, "ERROR_SUCCESS"},
        {1, "ERROR_INVALID_FUNCTION"},
        {2, "ERROR_FILE_NOT_FOUND"},
        {3, "ERROR_PATH_NOT_FOUND"},
        {4, "ERROR_TOO_MANY_OPEN_FILES"},
        {5, "ERROR_ACCESS_DENIED"},
        {6, "ERROR_INVALID_HANDLE"},
        {7, "<unknown>"},
        {8, "ERROR_NOT_ENOUGH_MEMORY"},
        {9, "ERROR_INVALID_BLOCK"},
        {14, "ERROR_OUTOFMEMORY"},
        {18, "ERROR_NO_MORE_FILES"},
        {29, "ERROR_WRITE_FAULT"},
        {31, "ERROR_GEN_FAILURE"},
        {32, "ERROR_SHARING_VIOLATION"},
        {232, "ERROR_NO_DATA"},
        {258, "WAIT_TIMEOUT"},
        {1460, "ERROR_TIMEOUT"},
        {2250, "<unknown>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(MscLastErr2Str(c.code), c.name) << c.code;
    EXPECT_STREQ(MscErr2Str(2), strerror(2));
    EXPECT_STREQ(MscLastErrToStr(13), strerror(13));
}

TEST(ResString, Password2Str)
{
    CString out;
    EXPECT_STREQ(MscPassword2Str("abc", out), "***");
    CString prefixed("pwd=");
    // The stars go behind what the string already holds, one for each of the six characters.
    EXPECT_STREQ(MscPassword2Str("secret", prefixed), "pwd=******");
    CString filled("old");
    // For an empty or null password the old content is replaced, not extended.
    EXPECT_STREQ(MscPassword2Str("", filled), "<empty>");
    EXPECT_STREQ(MscPassword2Str(nullptr, filled), "<empty>");
}

TEST(ResString, FilterPasswordSwitches)
{
    // A null sw stands for the built-in switches -pwd and -pwc; a given sw takes their place and
    // also matches as a prefix, as "-pw" does for -pwd. Case is ignored, and quotes around a value
    // stay while its characters become stars.
    struct Case {
        const char* line;
        const char* sw;
        const char* masked;
    } cases[] = {
        {"-o pkg.bup -pwd secret --auto", nullptr, "-o pkg.bup -pwd ****** --auto"},
        {"-pwd \"my secret\" -at", nullptr, "-pwd \"*********\" -at"},
        {"-PWD Secret -at", nullptr, "-PWD ****** -at"},
        {"-pwc 0A1B2C3D", nullptr, "-pwc ********"},
        {"-pwd   spaced", nullptr, "-pwd   ******"},
        {"-pwd", nullptr, "-pwd"},
        {"-pwd secret", "-pw", "-pwd ******"},
        {"-at -pwd s1 -o x -pwc s2", nullptr, "-at -pwd ** -o x -pwc **"},
        // The doubled '-' breaks the match; the job line does not accept that spelling.
        {"--pwd secret", nullptr, "--pwd secret"},
        // A flag in between leaves the password pending: the parameter behind it is the password.
        {"-pwd -at secret -arb", nullptr, "-pwd *** ****** -arb"},
        {"-pwd -at -arb secret x", nullptr, "-pwd *** **** ****** x"},
        {"-pwd \"-at\" secret", nullptr, "-pwd \"***\" ******"},
        // Doubled quotes inside a quoted value belong to the value.
        {"-pwd \"ab\"\"cd\" -at", nullptr, "-pwd \"******\" -at"},
        {"-pwd \"\" -at", nullptr, "-pwd \"\" -at"},
        {"-pwd \"never closed -at", nullptr, "-pwd \"****************"},
        {"\"-pwd\" \"quoted\"", nullptr, "\"-pwd\" \"******\""},
        {"--crypt secret -at", "--crypt", "--crypt ****** -at"},
        {"--CRYPT \"a b\"", "--crypt", "--CRYPT \"***\""},
        {"-pwd secret", "--crypt", "-pwd secret"},
        {"", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(MscFilterPasswordSwitches(c.line, c.sw), c.masked) << c.line;
    EXPECT_STREQ(MscFilterPasswordSwitches(nullptr, nullptr), "");

    // The server masks both forms in one line.
    const char* line = "-at -pwd plain --crypt crypted -lf log";
    // The copy keeps the first result apart from the rotating buffers while it serves as input of
    // the second pass. The first pass hides "plain", the second "crypted".
    std::string once = MscFilterPasswordSwitches(line, nullptr);
    EXPECT_STREQ(MscFilterPasswordSwitches(once.c_str(), "--crypt"), "-at -pwd ***** --crypt ******* -lf log");
}

TEST(ResString, FilterResultsRotateAndAreBounded)
{
    const char* r1 = MscFilterPasswordSwitches("one", nullptr);
    const char* r2 = MscFilterPasswordSwitches("two", nullptr);
    const char* r3 = MscFilterPasswordSwitches("three", nullptr);
    EXPECT_STREQ(r1, "one");
    EXPECT_STREQ(r2, "two");
    EXPECT_STREQ(r3, "three");
    // The fourth call reuses the buffer of the first, so at most the three latest results are
    // valid at a time.
    const char* r4 = MscFilterPasswordSwitches("four", nullptr);
    EXPECT_EQ(r4, r1);
    EXPECT_STREQ(r1, "four");

    // The text before the password is 3 + 245 + 6 = 254 characters long. The result is cut at 259
    // characters, which leaves room for 5 of the 12 stars.
    std::string longLine = "-o " + std::string(245, 'p') + " -pwd secretsecret";
    std::string masked = MscFilterPasswordSwitches(longLine.c_str(), nullptr);
    EXPECT_EQ(masked.size(), 259u);
    EXPECT_EQ(masked, longLine.substr(0, 254) + "*****");
}
