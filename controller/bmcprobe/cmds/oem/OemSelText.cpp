// The maker's SEL entry texts: error code, long text, severity.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

namespace {
// Room for 256 bytes of text plus the terminator. VumiGetSELEntryLongText clears this many bytes
// in the caller's buffer, so a smaller one would be overrun.
const unsigned kLongTextRoom = 257;
// LineAppend takes no size and assumes this one, so a line handed to it must have at least 512
// bytes.
const unsigned kLineRoom = 512;

void LineAppend(char* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Adds formatted text at the end of the line and cuts off what doesn't fit; the line must already
// be terminated or empty.
void LineAppend(char* line, const char* format, ...)
{
    // The cap of 511 leaves at least one byte for the terminator. With 500 characters used,
    // vsnprintf gets 12 bytes and writes at most 11 characters.
    const size_t used = strnlen(line, kLineRoom - 1);
    va_list args;
    va_start(args, format);
    vsnprintf(line + used, kLineRoom - used, format, args);
    va_end(args);
}
}  // namespace

// Asks the BMC for the error code and severity of one record. Both pointers may be null, and they
// are written only on success, so a caller can preset them and see whether an answer came.
unsigned short CIPMI_COMM::OtGetErrorCodeFromSELData(unsigned short recordId, unsigned long* code,
                                                     unsigned short* severity)
{
    if (!IsSysId(13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("GetErrorCodeFromSELData(RecordID=0x%04X)\n", recordId);
    OEM_SEL_ERROR_CODE_BODY body = {kOemSubSelErrorCode, 0x01, {}};
    IpmiPut16(body.abRecordId, recordId);
    OEM_SEL_ERROR_CODE_ANSWER answer;
    // Goes in as the room in the answer and is checked afterwards as the number of bytes received.
    unsigned short n = sizeof(answer);
    unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body),
                                           &n, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    // The extra 1 counts the severity byte itself: an answer that stops just before it is too
    // short.
    if (n < offsetof(OEM_SEL_ERROR_CODE_ANSWER, bSeverity) + 1)
        return IPMI_RET_SHORT;
    const unsigned long value = IpmiGet32(answer.abCode);
    if (code != nullptr)
        *code = value;
    if (severity != nullptr)
        *severity = answer.bSeverity;
    dprintf("  ErrorCode = 0x%08lX\n", value);
    return IPMI_RET_OK;
}

// Fetches the text piece by piece, each request naming the offset reached so far. Severity is
// stored with each piece, so when a later piece fails the caller gets an error but keeps the
// severity, and the text holds what had arrived.
unsigned short CIPMI_COMM::VumiGetSELEntryLongText(unsigned short recordId, unsigned short* severity, char* text)
{
    if (!IsSysId(8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    memset(text, 0, kLongTextRoom);
    unsigned short ret = IPMI_RET_OK;
    // Ends at the reported length, at an empty piece or at 256 bytes. With a length of 250 and
    // pieces of 100, the offsets are 0, 100 and 200. Staying below 256 also lets the offset fit
    // its single byte in the request.
    for (unsigned offset = 0; offset < 256;) {
        dprintf("GetSELEntryLongText(RecordID = 0x%04X)\n", recordId);
        OEM_SEL_LONG_TEXT_BODY body = {kOemSubSelLongText, {}, static_cast<uint8_t>(offset), 0x08};
        IpmiPut16(body.abRecordId, recordId);
        OEM_SEL_TEXT_ANSWER answer;
        unsigned short n = kOemSelLongTextRoom;
        ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &n,
                                reinterpret_cast<unsigned char*>(&answer));
        if (ret != IPMI_RET_OK)
            return ret;
        // The piece ends one byte before the answer.
        const unsigned kHead = offsetof(OEM_SEL_TEXT_ANSWER, abText) + 1;
        if (n < kHead)
            return IPMI_RET_SHORT;
        if (severity != nullptr)
            *severity = answer.bSeverity;
        unsigned piece = n - kHead;
        // Keeps the terminator inside the buffer: at offset 250 a piece of 16 is cut to 6, and the
        // zero lands in text[256], the last byte.
        if (offset + piece > 256)
            piece = 256 - offset;
        memcpy(text + offset, answer.abText, piece);
        text[offset + piece] = 0;
        // An empty piece must end the loop, because the offset would no longer move and the same
        // request would repeat forever.
        if (offset + piece >= answer.bLength || piece == 0)
            break;
        offset += piece;
    }
    dprintf("    \"%s\"\n", text);
    return ret;
}

// Gets the short text in a single request. Unlike the long text, the answer has no trailing byte
// to leave out, so the text starts at abText and may run to the end of the answer.
unsigned short CIPMI_COMM::VumiGetSELEntryText(unsigned short recordId, unsigned short* severity, char* text)
{
    if (!IsSysId(8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("GetSELEntryText(RecordID = 0x%04X)\n", recordId);
    OEM_SEL_TEXT_BODY body = {kOemSubSelText, {}};
    IpmiPut16(body.abRecordId, recordId);
    OEM_SEL_TEXT_ANSWER answer;
    unsigned short n = sizeof(answer);
    unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body),
                                           &n, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    const unsigned kHead = offsetof(OEM_SEL_TEXT_ANSWER, abText);
    if (n < kHead)
        return IPMI_RET_SHORT;
    if (severity != nullptr)
        *severity = answer.bSeverity;
    // The copied length is the smallest of the bytes received, the reported length and the size of
    // abText. With 16 bytes received and a reported length of 12, 12 are copied.
    unsigned length = n - kHead;
    if (answer.bLength < length)
        length = answer.bLength;
    if (length > sizeof(answer.abText))
        length = sizeof(answer.abText);
    memcpy(text, answer.abText, length);
    text[length] = 0;
    dprintf("    \"%s\"\n", text);
    return IPMI_RET_OK;
}

// Has the BMC word an event from its raw bytes instead of its record ID. Record types other than
// 0x02 return 0xFFFF before any command is sent, leaving severity and text untouched.
unsigned short CIPMI_COMM::VumiConvertSELDataToText(IPMI_SEL_RECORD* record, unsigned short* severity, char* text)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    if (record->RecordType() != 0x02)
        return 0xFFFF;
    dprintf("ConvertSELDataToText()\n");
    const unsigned char* b = record->m_ab;
    // In a standard system event record, byte 7 is the low byte of the generator ID, and bytes 10
    // to 15 run from the sensor type to the third event data byte.
    const OEM_SEL_DATA_TO_TEXT_BODY body = {kOemSubSelDataToText, b[7], {b[10], b[11], b[12], b[13], b[14], b[15]}};
    OEM_SEL_DATA_TO_TEXT_ANSWER answer;
    unsigned short n = sizeof(answer);
    unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body),
                                           &n, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    const unsigned kHead = offsetof(OEM_SEL_DATA_TO_TEXT_ANSWER, abText);
    if (n < kHead)
        return IPMI_RET_SHORT;
    if (severity != nullptr)
        *severity = answer.bSeverity;
    unsigned length = n - kHead;
    if (answer.bLength < length)
        length = answer.bLength;
    if (length > sizeof(answer.abText))
        length = sizeof(answer.abText);
    memcpy(text, answer.abText, length);
    text[length] = 0;
    dprintf("    \"%s\"\n", text);
    return IPMI_RET_OK;
}

// The level sits in bits 4 to 6, so 0x20 and 0xA0 both give MAJOR; bit 7 is the separate CSS mark.
// Levels 4 to 7 give an empty string, never null, so the result can go straight to %s.
const char* CIPMI_COMM::sVumiSeverity(unsigned short severity)
{
    static const char* const s_texts[] = {"INFO", "MINOR", "MAJOR", "CRITICAL"};
    const unsigned level = (severity >> 4) & 7;
    return level < 4 ? s_texts[level] : "";
}

// Extends the line already in m_pszSelLine with error code, severity and text columns. It returns
// 0 when the record was handled and 0xFFFF otherwise, but by then the first two columns may
// already be in the line. The index isn't checked here, so it must name a loaded entry.
unsigned short CIPMI_COMM::VumiTranslateSELEntry(unsigned short index)
{
    if (!IsSysId(5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return 0xFFFF;
    IPMI_SEL_RECORD* r = reinterpret_cast<IPMI_SEL_RECORD*>(m_pSelEntries[index]);
    const unsigned char* b = r->m_ab;
    char* line = m_pszSelLine;
    // The long text has a buffer of its own: the line it is appended to stays intact.
    char szLong[kLongTextRoom];
    memset(szLong, 0, sizeof(szLong));
    // Marks the severity as unknown. The lookups below run in turn until one of them replaces this
    // value.
    m_wSelSeverity = 0xFFFF;
    unsigned long code = 0;
    // Both branches add nine characters, a space and eight hex digits or nine blanks, so the
    // following columns line up.
    if (OtGetErrorCodeFromSELData(r->RecordId(), &code, &m_wSelSeverity) == IPMI_RET_OK)
        LineAppend(line, " %08lX", code);
    else
        LineAppend(line, "%9s", "");
    // Runs before the severity column is written because it may supply the severity; its result is
    // kept to decide later whether the long text is printed.
    const unsigned short ret = VumiGetSELEntryLongText(r->RecordId(), &m_wSelSeverity, szLong);
    char szShort[32];
    // This lookup and the next are made for the severity alone; the short text is not added to the
    // line.
    if (m_wSelSeverity == 0xFFFF)
        VumiGetSELEntryText(r->RecordId(), &m_wSelSeverity, szShort);
    if (m_wSelSeverity == 0xFFFF)
        VumiConvertSELDataToText(r, &m_wSelSeverity, szShort);
    // Thirteen blanks match the filled form: 1 + 8 + 1 + 3 characters.
    if (m_wSelSeverity == 0xFFFF)
        LineAppend(line, "%13s", "");
    else
        LineAppend(line, " %-8s %-3s", sVumiSeverity(m_wSelSeverity), (m_wSelSeverity & 0x80) ? "CSS" : "");
    if (ret == IPMI_RET_OK) {
        LineAppend(line, " %s", szLong);
        return 0;
    }
    // Without a long text, the raw bytes of this record type are decoded here.
    if (m_wSysId <= 18 && r->RecordType() == 0xC0) {
        LineAppend(line, " CorrectableMemoryError Module");
        LineAppend(line, "-MEM%u", b[10]);
        // The four bytes are stored lowest first and hold the address without its low 12 bits: 34
        // 12 00 00 prints 0x00001234, which stands for address 0x1234000.
        LineAppend(line, " Address[43:12]=0x%08lX",
                   b[12] | static_cast<unsigned long>(b[13]) << 8 | static_cast<unsigned long>(b[14]) << 16 |
                       static_cast<unsigned long>(b[15]) << 24);
        return 0;
    }
    // On system 19 the lookups above all refuse the system ID, so its records depend on the
    // decoding below.
    if (m_wSysId != 19)
        return 0xFFFF;
    if (r->RecordType() == 0xC0) {
        static const char* const s_texts[] = {" POWERGOOD and RESET ok",
                                              " POWERGOOD ok and RESET stuck",
                                              " Cache VREG failed",
                                              " Core VREG failed",
                                              " P_VTT VREG failed",
                                              " P1V5 VREG failed",
                                              " P1V35 VREG failed",
                                              " P1V8 VID_VREG failed",
                                              " P3V3 VREG failed",
                                              " P1V8 VREG failed",
                                              " P5V VREG failed",
                                              " PS_PWROK missing",
                                              " Cache / VID / CPU mismatch",
                                              " CPU/VRM config violation",
                                              " 3.3 Standby ok",
                                              " PS THERMTRIP occured"};
        // The table has 16 texts, so a higher code would read past it. Such a code adds no text,
        // yet the record still counts as handled.
        if (b[15] <= 0x0F)
            LineAppend(line, "%s", s_texts[b[15]]);
        return 0;
    }
    if (r->RecordType() == 0xE0) {
        LineAppend(line, " XMB%u: FERR=0x%08lX", b[3],
                   b[4] | static_cast<unsigned long>(b[5]) << 8 | static_cast<unsigned long>(b[6]) << 16 |
                       static_cast<unsigned long>(b[7]) << 24);
        return 0;
    }
    return 0xFFFF;
}
