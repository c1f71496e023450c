// The lifecycle-management function list and the controller's internal event log: its
// information record, its entries and an entry interpreted as text with its follow-ups.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcText.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

// Fetches records from the controller over OEM commands and prints them. The fetching methods
// receive an answer in a raw buffer, leave out the leading kOemIanaBytes and copy no more than the
// record holds, so the records start at their own first field. The printing methods then decode
// the multi-byte fields from their byte arrays. Nothing is kept between calls: the caller owns the
// records, and a text entry names its successor in abNextEntry, by which a caller can go through
// the log.
void IPMI_COMM_OSTREL_VANTRA_FUNCTION::Dump(unsigned short heading) const
{
    if (heading != 0)
        printf("  ImageType Index EntryLabel------------------\n");
    else
        printf("    0x%02X     %3u  %s\n", bImageType, bIndex, szEntryLabel);
}

void IPMI_COMM_OSTREL_IEL_INFO::Dump() const
{
    printf("  IEL_INFO:\n");
    printf("    iELVersion               = 0x%02X\n", bVersion);
    printf("    LengthOfFragment         = %u\n", bFragmentLength);
    printf("    MaximumNumberOfFragments = %u\n", IpmiGet16(abMaxFragments));
    printf("    LastiELClearTime         = %s\n", stime(IpmiGet32(abLastClear)));
    printf("    Mode                     = 0x%02X\n", bMode);
    printf("    NumberOfiELEntries       = %u\n", IpmiGet16(abEntries));
    printf("    StartEntryIndex          = %u\n", IpmiGet16(abStartEntry));
    printf("    LastEntryIndex           = %u\n", IpmiGet16(abLastEntry));
    printf("    FreeFragmentList         = %u\n", IpmiGet16(abFreeFragments));
    printf("    RemovedFragmentList      = %u\n", IpmiGet16(abRemovedFragments));
    printf("    NumberOfUsedFragments    = %u\n", IpmiGet16(abUsedFragments));
    printf("\n");
}

// abData is declared with one byte but stands for the whole data part, so the entry must lie in a
// buffer of at least size bytes. The fixed fields are printed without a look at size, which means
// the 12-byte head must be there.
void IPMI_COMM_OSTREL_IEL_ENTRY_V2::Dump(size_t size) const
{
    printf("  IEL_INFO:\n");
    printf("    NextEntryIndex         = %u\n", IpmiGet16(abNextEntry));
    printf("    ErrorDetail            = 0x%04X\n", IpmiGet16(abErrorDetail));
    printf("    ErrorClass             = 0x%04X\n", IpmiGet16(abErrorClass));
    printf("    DateTime               = %s\n", stime(IpmiGet32(abDateTime)));
    printf("    TotalNumberOfDataBytes = %u\n", IpmiGet16(abDataBytes));
    printf("    Data                   =");
    // Only the data bytes that are really there.
    const size_t present = size > kIelEntryHead ? size - kIelEntryHead : 0;
    // The smallest of the stated count, the print limit of 50 and the bytes present wins: with
    // size 20 and a stated count of 30, 20 - 12 = 8 bytes are printed, while the line above still
    // shows 30.
    const size_t n = std::min<size_t>({IpmiGet16(abDataBytes), kIelEntryDumpMax, present});
    for (size_t i = 0; i < n; ++i)
        printf(" %02X", abData[i]);
    printf("\n\n");
}

const char* IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT::sSeverity(unsigned char severity)
{
    static const char* const s_texts[] = {"INFO", "MINOR", "MAYOR", "CRITICAL"};
    // Shifts out the low four bits and masks off bit 7, which is a flag of its own: 0x90 gives 9,
    // then 9 & 7 = 1, "MINOR". The values 4 to 7 have no text.
    const unsigned v = (severity >> 4) & 7;
    return v < 4 ? s_texts[v] : "Unknown";
}

// The place in the table is the group number, so entries must not be reordered; 16 and above give
// "?".
const char* IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT::sPageGroup(unsigned char group)
{
    static const char* const s_texts[] = {"NONE",     "POWER",  "TEMP", "FAN", "MEMORY", "HW",    "ASR",    "POST",
                                          "SECURITY", "SYSTEM", "DISK", "NET", "BMC",    "OTHER", "SPARE2", "SPARE1"};
    return group < sizeof(s_texts) / sizeof(s_texts[0]) ? s_texts[group] : "?";
}

void IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT::Dump() const
{
    // The text may fill the array without a closing zero, so its length is bounded here and passed
    // to printf as the precision.
    const int nText = static_cast<int>(strnlen(acText, kIelTextMax));
    printf("  IEL_SEL_ENTRY_AS_TEXT:\n");
    printf("    EntryIndex                   = 0x%04X\n", IpmiGet16(abEntryIndex));
    printf("    ErrorDetail                  = 0x%04X\n", IpmiGet16(abErrorDetail));
    printf("    ErrorClass                   = 0x%04X\n", IpmiGet16(abErrorClass));
    printf("    Timestamp                    = %s\n", stime(IpmiGet32(abTimestamp)));
    printf("    Severity                     = %s, %s, %s\n", sSeverity(bSeverity),
           (bSeverity & 0x80) ? "CSS" : "NoCSS", (bSeverity & 0x08) ? "PemrikAutoCall" : "NoPemrikAutoCall");
    printf("    PageGroup                    = %u = %s\n", bPageGroup, sPageGroup(bPageGroup));
    printf("    NextEntryIndex               = 0x%04X\n", IpmiGet16(abNextEntry));
    printf("    ReturnedLanguage             = 0x%04X\n", IpmiGet16(abLanguage));
    printf("    TotalTextDataLength          = %u\n", IpmiGet16(abTotalText));
    printf("    TextDataLengthInThisResponse = %u\n", bTextLength);
    printf("    RequestID                    = 0x%02X\n", bRequestId);
    printf("    TextData                     = \"%.*s\"\n", nText, acText);
    printf("\n");
}

// With heading set only the titles are printed and no field is read, so any record will do for
// that call. The titles are laid out to fit the row format below.
void IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT::DumpList(bool heading) const
{
    if (heading) {
        printf("  Timestamp           ErrorCode Severity Page-Grp Text\n");
        printf("  ------------------- --------- -------- -------- "
               "------------------------------------------------------\n");
        return;
    }
    // "%-8.8s" both pads and cuts to eight characters, which keeps the columns straight;
    // "CRITICAL" just fits. The class is printed ahead of the detail, the reverse of their order
    // in the record.
    printf("  %s %04X-%04X %-8.8s %-8.8s %.*s\n", stime(IpmiGet32(abTimestamp)), IpmiGet16(abErrorClass),
           IpmiGet16(abErrorDetail), sSeverity(bSeverity), sPageGroup(bPageGroup),
           static_cast<int>(strnlen(acText, kIelTextMax)), acText);
}

// count is the room in functions on entry and the number filled on return. It is set to 0 before
// the system check, so a refused system leaves no stale number.
unsigned short CIPMI_COMM::OtListVantraFunctions(unsigned short* count, IPMI_COMM_OSTREL_VANTRA_FUNCTION* functions)
{
    const unsigned short capacity = *count;
    *count = 0;
    if (!IsSysId(15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    uint8_t index = 0;
    // Each request carries the index of the function received last, starting with 0. A failed or
    // short answer is taken as the end of the list, so the result is IPMI_RET_OK even when the
    // first request fails and count stays 0. The room also ends the loop if the controller keeps
    // repeating an index.
    while (*count < capacity) {
        dprintf("GetVantraFunctionsInfo(%u)\n", index);
        OEM_VANTRA_BODY body = {kOemSubVantraFunctions, 0x01, index};
        unsigned char answer[kVantraAnswerRoom] = {};
        unsigned short wAnswer = sizeof(answer);
        if (ExecuteOemCommand(kOemCommandF1, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                              answer) != IPMI_RET_OK ||
            wAnswer < kVantraAnswerMin)
            break;
        IPMI_COMM_OSTREL_VANTRA_FUNCTION& f = functions[*count];
        memset(&f, 0, sizeof(f));
        memcpy(&f, answer + kOemIanaBytes, std::min<size_t>(wAnswer - kOemIanaBytes, sizeof(f)));
        // The label ends at the least of the bytes received, the stated length and 64. Place 64 is
        // the last of the 65 bytes, so the closing zero always fits.
        const size_t n =
            std::min<size_t>({static_cast<size_t>(wAnswer - kVantraLabelAt), f.bLabelLength, kVantraLabelMax});
        f.szEntryLabel[n] = 0;
        // Raised only once the record is complete, so count never covers a half-filled one.
        ++*count;
        index = f.bIndex;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::OtGetiELInfo(IPMI_COMM_OSTREL_IEL_INFO* info)
{
    dprintf("GetiELInfo()\n");
    OEM_SUB_BODY body = {kOemSubIelInfo};
    unsigned char answer[kIelInfoRoom] = {};
    unsigned short wAnswer = sizeof(answer);
    const unsigned short ret =
        ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer, answer);
    // A short answer fills only the front of info, and one below kOemIanaBytes leaves it untouched
    // while still returning IPMI_RET_OK. Clear info before the call if such cases must be told
    // apart.
    if (ret == IPMI_RET_OK && wAnswer >= kOemIanaBytes)
        memcpy(info, answer + kOemIanaBytes, std::min<size_t>(wAnswer - kOemIanaBytes, sizeof(*info)));
    return ret;
}

// Gets the entry with the first piece of its text, then appends further pieces under the same
// request id. bTextLength keeps the length of the first piece, so the full text is to be measured
// by its closing zero. When a follow-up fails, its error is returned but the entry still holds the
// text gathered so far.
unsigned short CIPMI_COMM::OtInterpretiELSELEntryAsText(unsigned short index,
                                                        IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT* entry)
{
    dprintf("InterpretiELSELEntryAsText()\n");
    memset(entry, 0, sizeof(*entry));
    OEM_IEL_TEXT_BODY body = {kOemSubIelEntryText, 0, {}, {}};
    IpmiPut16(body.abIndex, index);
    unsigned char answer[kIelTextAnswerRoom] = {};
    unsigned short wAnswer = sizeof(answer);
    unsigned short ret =
        ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer, answer);
    if (ret == IPMI_RET_OK && wAnswer < kIelTextAnswerMin)
        ret = IPMI_RET_SHORT;
    if (ret != IPMI_RET_OK)
        return ret;
    memcpy(entry, answer + kOemIanaBytes, std::min<size_t>(wAnswer - kOemIanaBytes, sizeof(*entry)));
    // A request id of 0 means that there is nothing more to fetch.
    if (entry->bRequestId != 0) {
        dprintf("InterpretSELEntry/DataAsTextFollowUp\n");
        // The place where the next piece goes: after a first piece of 100 bytes and a follow-up of
        // 60, it moves from 100 to 160.
        size_t text = std::min<size_t>(entry->bTextLength, kIelTextMax);
        for (;;) {
            OEM_SUB_BYTE_BODY follow = {kOemSubTextFollowUp, entry->bRequestId};
            OEM_FOLLOW_UP_ANSWER piece = {};
            unsigned short wPiece = sizeof(piece);
            ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&follow), sizeof(follow),
                                    &wPiece, reinterpret_cast<unsigned char*>(&piece));
            // Also guards the subtraction further down, which is unsigned and would wrap to a huge
            // number for a shorter piece.
            if (ret == IPMI_RET_OK && wPiece < offsetof(OEM_FOLLOW_UP_ANSWER, abText))
                ret = IPMI_RET_SHORT;
            if (ret != IPMI_RET_OK)
                break;
            const unsigned remaining = IpmiGet16(piece.abRemaining);
            const unsigned n = piece.bLength;
            dprintf("  RemainingTextDataLength=%u, TextDataLengthInThisResponse=%u\n", remaining, n);
            // A piece that claims more bytes than came, or would pass the 255 of acText, is
            // dropped whole: at 200 a piece of 60 would reach 260. The text so far stands and the
            // result remains IPMI_RET_OK.
            if (n > wPiece - offsetof(OEM_FOLLOW_UP_ANSWER, abText) || text + n > kIelTextMax)
                break;
            memcpy(entry->acText + text, piece.abText, n);
            text += n;
            // An empty piece ends the loop too, since a controller that keeps sending none while
            // reporting a remainder would hold it for ever.
            if (remaining == 0 || n == 0)
                break;
        }
    }
    // Ends the text for callers that treat it as a C string; a text of the full 255 bytes loses
    // its last one.
    entry->acText[kIelTextMax - 1] = 0;
    return ret;
}
