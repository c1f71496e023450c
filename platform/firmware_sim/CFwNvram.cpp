// NVRAM services (7): entries with the NVRAM password in scan codes or UTF-16,
// the NVRAM image (head and variable records) read by get and replaced by set.
#include <algorithm>
#include <cstring>

#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

const char s_szImageStore[] = "nvram_image.bin";
const size_t AT_ENTER_V1_LENGTH = 48;
const size_t AT_ENTER_V1_PASSWORD = 50;
const size_t AT_ENTER_V2_ENCODING = 48;
const size_t AT_ENTER_V2_LENGTH = 49;
const size_t AT_ENTER_V2_PASSWORD = 51;
const uint8_t ENCODING_SCAN_CODES = 1;
const uint8_t ENCODING_UTF16 = 2;
// GUID 16, attributes 4, data size 8 (at 20), name size 8 (at 28); the name and then the data
// follow.
const size_t VAR_HEAD = 36;

// Set-1 make codes of a US keyboard; both characters of a key give its code.
uint8_t ScanCode(char c)
{
    static const char* const s_apszRows[] = {"1!", "2@", "3#", "4$", "5%", "6^", "7&", "8*", "9(", "0)", "-_", "=+"};
    // The position gives the code, 0x10 + i, so the zeros stand for keys without a letter and keep
    // the rows in place: 'a' is at 14 and gives 0x1E, 'z' at 28 gives 0x2C.
    static const char s_szLetters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    // Scan codes name keys, not characters, so 'A' and 'a' give the same code.
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    // The bound is sizeof, as strlen would stop at the first zero after 'p'; the test for a
    // nonzero entry keeps a zero character from matching the padding.
    for (size_t i = 0; i < sizeof(s_szLetters) - 1; ++i)
        if (s_szLetters[i] && s_szLetters[i] == c)
            return static_cast<uint8_t>(0x10 + i);
    for (size_t i = 0; i < 12; ++i)
        if (s_apszRows[i][0] == c || s_apszRows[i][1] == c)
            return static_cast<uint8_t>(0x02 + i);
    if (c == '`' || c == '~')
        return 0x29;
    // Characters outside the tables, a space for example, give 0.
    return 0;
}

// The configured password in the given encoding, without terminator.
Bytes PasswordForm(const std::string& sPassword, uint8_t ucEncoding)
{
    Bytes out;
    for (char c : sPassword) {
        if (ucEncoding == ENCODING_SCAN_CODES) {
            out.push_back(ScanCode(c));
        } else {
            // Each byte is widened with a zero high byte: "ab" becomes 61 00 62 00.
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(0);
        }
    }
    return out;
}

// The password bytes of a request with the terminating zero bytes taken off.
Bytes Given(const Bytes& request, size_t at, size_t nLength, uint8_t ucEncoding)
{
    Bytes out;
    // The length comes from the request and may exceed it, so copying also stops at the end of the
    // request.
    for (size_t i = 0; i < nLength && at + i < request.size(); ++i)
        out.push_back(request[at + i]);
    // UTF-16 is trimmed in pairs: 61 00 00 00 becomes 61 00. Trimming single bytes would also take
    // the high byte of the last character, and the comparison with PasswordForm would fail.
    const size_t nUnit = ucEncoding == ENCODING_UTF16 ? 2 : 1;
    while (out.size() >= nUnit && std::all_of(out.end() - nUnit, out.end(), [](uint8_t b) { return b == 0; }))
        out.resize(out.size() - nUnit);
    return out;
}

// Appends one record in the layout RecordsLength walks; the two must change together. "Setup" with
// 16 data bytes takes 36 + 12 + 16 = 64 bytes.
void PutRecord(Bytes& image, const char* pszGuidHex, const char* pszName, const Bytes& data)
{
    Bytes rec = FwHexBytes(pszGuidHex);
    rec.resize(16);
    rec.resize(VAR_HEAD, 0);
    Set32(rec, 16, 7);
    // The size is in bytes and counts the terminator: 2 * (5 + 1) = 12 for "Setup".
    const size_t nName = 2 * (strlen(pszName) + 1);
    Set64(rec, 20, data.size());
    Set64(rec, 28, nName);
    for (const char* p = pszName; *p; ++p) {
        rec.push_back(static_cast<uint8_t>(*p));
        rec.push_back(0);
    }
    rec.push_back(0);
    rec.push_back(0);
    rec.insert(rec.end(), data.begin(), data.end());
    image.insert(image.end(), rec.begin(), rec.end());
}

Bytes DefaultImage()
{
    // Storing policy 1; head of 32 bytes: version 1, project 1.2.3, board 0x1A2B.
    Bytes image = FwHexBytes("0100 2000 0100 01000000 02000000 03000000 2b1a0000 00000000");
    // The text gives 26 bytes; the zeros fill the head up to the length it declares, 0x20, behind
    // the 2-byte policy.
    image.resize(2 + 32, 0);
    PutRecord(image, "61dfe48bca93d211aa0d00e098032b8c", "BootOrder", FwHexBytes("01000200"));
    PutRecord(image, "43d687eca4ebb54ba1e53f3e36b20da9", "Setup", FwHexBytes("00112233445566778899aabbccddeeff"));
    return image;
}

// Length of the whole variable records at the start of data.
size_t RecordsLength(const Bytes& data, size_t at)
{
    // Needs at <= data.size(), or the subtraction below wraps; Set checks this before it calls.
    size_t n = at;
    while (data.size() - n >= VAR_HEAD) {
        const uint64_t ullData = Get64(data, n + 20);
        const uint64_t ullName = Get64(data, n + 28);
        const size_t nRest = data.size() - n - VAR_HEAD;
        // The sizes are 64-bit values from the caller. The name is compared first and the data
        // with what the name leaves, so no sum can overflow. A name of at least 2 bytes keeps the
        // terminator test inside it.
        if (ullName < 2 || ullName > nRest || ullData > nRest - ullName || Get16(data, n + VAR_HEAD + ullName - 2) != 0)
            break;
        n += VAR_HEAD + ullName + ullData;
    }
    // The walk ends at the first record that isn't whole, so a cut tail is left out and 0 means
    // there was no whole record.
    return n - at;
}

class CNvram : public IFwCategory {
public:
    uint16_t Code() const override { return 0x0007; }

    bool Handle(CFwModel& fw, TyxoCall& call) override
    {
        const uint16_t usFunction = Get16(call.request, AT_FUNCTION);
        if (usFunction == 1) {
            Enter(fw, call);
            return true;
        }
        // Other functions, leaving the session (2) among them, go back to CFwModel::Execute.
        if (usFunction != 3 && usFunction != 4)
            return false;
        const uint16_t usCheck = fw.SessionCheck(call);
        if (usCheck != EC_SUCCESS) {
            fw.Fail(call, usCheck);
            return true;
        }
        const uint16_t usVersion = Get16(call.request, AT_VERSION);
        if (usVersion == 0 || usVersion > fw.State().GetNumber("nvram.maxversion", 2)) {
            fw.Fail(call, EC_STRUCTURE_VERSION);
            return true;
        }
        if (usFunction == 3)
            Get(fw, call);
        else
            Set(fw, call);
        return true;
    }

private:
    // Version 2 names its encoding and is refused unless it is the configured one; any other
    // version is read as scan codes. The password lengths count bytes, not characters. A correct
    // password can still be refused by SessionOpen while a session is open.
    static void Enter(CFwModel& fw, TyxoCall& call)
    {
        const CFwState& st = fw.State();
        const bool fV2 = Get16(call.request, AT_VERSION) == 2;
        const uint8_t ucSupported = static_cast<uint8_t>(st.GetNumber("nvram.encoding", ENCODING_UTF16));
        const uint16_t usProtect = static_cast<uint16_t>(st.GetNumber("nvram.protect", 0));
        uint8_t ucEncoding = ENCODING_SCAN_CODES;
        Bytes given;
        if (fV2) {
            ucEncoding = call.request.size() > AT_ENTER_V2_ENCODING ? call.request[AT_ENTER_V2_ENCODING] : 0;
            given = Given(call.request, AT_ENTER_V2_PASSWORD, Get16(call.request, AT_ENTER_V2_LENGTH), ucEncoding);
        } else {
            given = Given(call.request, AT_ENTER_V1_PASSWORD, Get16(call.request, AT_ENTER_V1_LENGTH), ucEncoding);
        }
        // The configured error comes before encoding and password, so it is answered whatever the
        // caller sent.
        if (usProtect) {
            fw.Fail(call, usProtect);
        } else if (fV2 && ucEncoding != ucSupported) {
            fw.Fail(call, EC_ENCODING);
        } else if (given != PasswordForm(st.Get("nvram.password", ""), ucEncoding)) {
            fw.Fail(call, EC_PASSWORD);
        } else {
            fw.SessionOpen(call);
        }
        // Written on refusal too, so that a caller answered with EC_ENCODING learns which encoding
        // to use.
        if (fV2)
            Set16(call.response, 48, ucSupported);
    }

    static Bytes Image(const CFwState& st)
    {
        Bytes image;
        // Four bytes hold the policy and the head's length word; anything shorter is replaced by
        // the default image.
        if (!st.StoreRead(s_szImageStore, image) || image.size() < 4)
            image = DefaultImage();
        return image;
    }

    // The whole size is reported; as much of the image as fits is returned.
    static void Get(CFwModel& fw, TyxoCall& call)
    {
        const Bytes image = Image(fw.State());
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
        Set64(call.response, AT_DATA_SIZE, image.size());
        // A cut image is still answered with EC_SUCCESS; the caller notices only by comparing the
        // reported size with its buffer.
        for (size_t i = 0; i < image.size() && AT_UEFI_DATA + i < call.response.size(); ++i)
            call.response[AT_UEFI_DATA + i] = image[i];
    }

    // Storing policy, variable policy, head, list length word, list and its end
    // word, then the records; without any record the image stays as it is.
    static void Set(CFwModel& fw, TyxoCall& call)
    {
        const Bytes& r = call.request;
        const size_t at = AT_UEFI_DATA;
        if (r.size() < at + 6) {
            fw.Fail(call, EC_UNEXPECTED_DATA);
            return;
        }
        // The head's length counts its own word, the list's length does not. With a head of 32 and
        // a list of just its end word (2), the list starts at at + 36 and the records at at + 40.
        const size_t nHead = Get16(r, at + 4);
        const size_t atList = at + 4 + nHead;
        if (nHead < 2 || atList + 2 > r.size()) {
            fw.Fail(call, EC_UNEXPECTED_DATA);
            return;
        }
        const size_t nList = Get16(r, atList);
        const size_t atData = atList + 2 + nList;
        // The bounds test stands before the read of the end word; a list ending exactly at the end
        // of the request is allowed and leaves no records.
        if (nList < 2 || atData > r.size() || Get16(r, atData - 2) != 0) {
            fw.Fail(call, EC_UNEXPECTED_DATA);
            return;
        }
        const size_t nRecords = RecordsLength(r, atData);
        // Variable policy and list are not stored. With a head of 32 the image is 2 + 32 bytes
        // plus the records, the same form DefaultImage builds and Get returns.
        if (nRecords) {
            // The head's first word, the rest of the head behind its second, the records.
            Bytes image(2 + (atList - at - 4) + nRecords);
            auto out = std::copy(r.begin() + at, r.begin() + at + 2, image.begin());
            out = std::copy(r.begin() + at + 4, r.begin() + atList, out);
            std::copy(r.begin() + atData, r.begin() + atData + nRecords, out);
            fw.State().StoreWrite(s_szImageStore, image);
        }
        fw.Respond(call, ST_SUCCESS, EC_SUCCESS);
    }
};

}  // namespace

IFwCategory* FwNvramCategory()
{
    // One object for the whole run, which the caller must not delete; it holds no data, as the
    // image lives in the state's store.
    static CNvram s_category;
    return &s_category;
}

}  // namespace fwsim
