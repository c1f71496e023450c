// Configuration-space enumeration (F5h/E3h) and the definition files of the listing:
// the selection file "dconfigspace.cfg" and the overview table exported as HTML.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "OemConfigSpaceDefs.h"

namespace {
// Walks the controller's configuration-space ids, hands each one found to a callback, and can add
// columns from a table on disk to the listing. The selection file names the wanted columns and is
// read first, because the table reader keeps only those columns and stores them in the selection's
// order. Both results hang on the CIPMI_COMM object until ReleaseConfigSpaceDefinitions, and the
// two output functions look a value id up in them. After a new selection the table must be read
// again, or cells and entries no longer match.
const char kSelectionFile[] = "dconfigspace.cfg";
const char kTableFile[] = "ObmxS FW ConfigSpace Overview.htm";
// The highest id asked for; the table reader refuses an id above it too.
const unsigned long kLastValueId = 0xFFFE;
const unsigned short kRetCfgOpen = 0x200;
const unsigned short kRetCfgFormat = 0x201;
const unsigned short kRetHtmOpen = 0x202;
const unsigned short kRetHtmFormat = 0x203;
// One less than kHtmColumns, which keeps an accepted index inside asHeader.
const unsigned short kMaxIndex = 16;
const size_t kLineMax = 1023;
// Counts the closing zero, so a cell holds at most 2047 characters.
const unsigned short kCellBuffer = 2048;
const size_t kRowsTooMany = 0xFFFF;

// One line of at most kLineMax characters with its line end; the rest of a longer line is dropped.
bool ReadLine(FILE* f, char* line)
{
    size_t n = 0;
    int c = 0;
    // Tells the end of the file from an empty line, and lets a last line without a line end still
    // count as read.
    bool bAny = false;
    while ((c = fgetc(f)) != EOF) {
        bAny = true;
        // Reading goes on past the limit without storing, so the next call starts at a real line
        // and the callers' line numbers stay right. A line cut this way loses its '\n' too. The
        // caller's buffer needs kLineMax + 1 bytes.
        if (n < kLineMax)
            line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[n] = 0;
    return bAny;
}

// Must pass before Number is called, which takes its input for digits unchecked. An empty string
// fails. The casts keep bytes from 80h up from reaching the ctype functions as negative values.
bool AllDigits(const std::string& s, int base)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (base == 10 ? !isdigit(static_cast<unsigned char>(c)) : !isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Value of a digit string; large numbers saturate.
unsigned long Number(const std::string& s, int base)
{
    unsigned long v = 0;
    for (char c : s) {
        v = v * base +
            static_cast<unsigned long>(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10));
        // The cap lies above both kMaxIndex and kLastValueId, so an oversized number still fails
        // its range check instead of wrapping to a small valid one.
        if (v > 0xFFFFFul)
            return 0xFFFFFul;
    }
    return v;
}

// The text between the first '>' of the line and the next '<'; false when there is none.
bool TagText(const char* line, std::string& text)
{
    // "<TD>0x0010</TD>" gives "0x0010". A second tag right behind the first leaves nothing between
    // them and so gives false.
    const char* open = strchr(line, '>');
    if (open == nullptr)
        return false;
    const char* close = strchr(open + 1, '<');
    if (close == nullptr)
        return false;
    text.assign(open + 1, close);
    return !text.empty();
}
}  // namespace

const char* IPMI_COMM_OSTREL_CONFIGSPACE_ID::sStorageClass() const
{
    // The top two bits of the type pick the text: 0x80 >> 6 is 2, "String".
    static const char* const s_texts[] = {"Skalar", "Binary", "String", "Raw"};
    return s_texts[bType >> 6];
}

// Each request carries the lowest id still wanted, and the answer names the id found, which may be
// higher: asking for 0x0000 and getting 0x0010 makes 0x0011 the next request. A callback result
// other than IPMI_RET_OK stops the walk and becomes the return value. The answer lives only for
// the callback's run, so a callback must copy what it wants to keep. Without a callback the walk
// still runs to its end.
unsigned short CIPMI_COMM::OtEnumerateConfigSpaceValues(CONFIGSPACE_ID_CALLBACK callback, void* context)
{
    // Wider than an id on purpose: an answer of 0xFFFF makes the next value 0x10000, which ends
    // the loop, where 16 bits would wrap to 0 and start over.
    unsigned long v = 0;
    while (v <= kLastValueId) {
        dprintf("EnumerateConfigSpaceValues(ValueID=0x%04X)\n", static_cast<unsigned>(v));
        OEM_ENUM_CONFIG_BODY body = {kOemSubEnumConfigSpace, 0x01, {}, {0x01, 0x00, 0x80, 0x00}, {0xFF, 0xFF}};
        IpmiPut16(body.abValueId, static_cast<unsigned>(v));
        IPMI_COMM_OSTREL_CONFIGSPACE_ID answer = {};
        unsigned short wAnswer = sizeof(answer);
        unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                               sizeof(body), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
        if (ret != IPMI_RET_OK)
            return ret;
        // Two length checks, because the closing answer needs no id or name: this one covers the
        // part before the id, the later one applies only when More() is not 0. The closing answer
        // is not passed to the callback.
        if (wAnswer < offsetof(IPMI_COMM_OSTREL_CONFIGSPACE_ID, abValueId))
            return IPMI_RET_SHORT;
        if (answer.More() == 0)
            return IPMI_RET_OK;
        if (wAnswer < kEnumConfigNameAt)
            return IPMI_RET_SHORT;
        // Limits the stated name length to the bytes that came, so a callback that trusts
        // bNameLength stays within the answer.
        if (answer.bNameLength > wAnswer - kEnumConfigNameAt)
            answer.bNameLength = static_cast<uint8_t>(wAnswer - kEnumConfigNameAt);
        const unsigned long found = answer.ValueId();
        if (callback != nullptr) {
            ret = callback(&answer, context);
            if (ret != IPMI_RET_OK)
                return ret;
        }
        // An id below the one asked for would repeat the walk for ever.
        v = (found > v ? found : v) + 1;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::DebOtEnumerateConfigSpaceValues(CONFIGSPACE_ID_CALLBACK callback)
{
    // Set before the reading starts and left at 1 when a file fails, so it does not prove that the
    // definitions are complete.
    m_wConfigSpaceDefsRead = 1;
    // Must come before ReadConfigSpacehtm, which would otherwise store no cells or the cells of an
    // older selection. An error in either file ends the call before the controller is asked for
    // anything.
    unsigned short ret = ReadOutputIndexSet();
    if (ret != IPMI_RET_OK)
        return ret;
    dprintf("dconfigspace.cfg file read successful.\n");
    ret = ReadConfigSpacehtm();
    if (ret != IPMI_RET_OK)
        return ret;
    dprintf("ObmxS FW ConfigSpace Overview.htm file read successful.\n");
    return OtEnumerateConfigSpaceValues(callback, nullptr);
}

// Can be called again or before any reading, since deleting a null pointer does nothing and both
// pointers are null afterwards. The output functions accept that state.
void CIPMI_COMM::ReleaseConfigSpaceDefinitions()
{
    delete m_pConfigSpaceOutputIndex;
    delete m_pConfigSpaceData;
    m_pConfigSpaceOutputIndex = nullptr;
    m_pConfigSpaceData = nullptr;
}

// Each line gives a column and a position. "3, 1 ; note" loses its blanks, splits at the comma
// into "3" and "1;note", and the second part is cut at the semicolon, leaving column 3, position
// 1. Text behind a second comma is ignored. The first bad line ends the reading, and entries
// accepted before it stay in the set although an error is returned.
unsigned short CIPMI_COMM::ReadOutputIndexSet()
{
    if (m_pConfigSpaceOutputIndex == nullptr) {
        m_pConfigSpaceOutputIndex = new (std::nothrow) CONFIGSPACE_OUTPUT_INDEX_SET;
        if (m_pConfigSpaceOutputIndex == nullptr)
            return IPMI_RET_MEMORY;
    }
    CONFIGSPACE_OUTPUT_INDEX_SET& set = *m_pConfigSpaceOutputIndex;
    set.wCount = 0;
    FILE* f = fopen(kSelectionFile, "r");
    if (f == nullptr) {
        printf("dconfigspace.cfg file open error.\n");
        return kRetCfgOpen;
    }
    unsigned short ret = IPMI_RET_OK;
    char line[kLineMax + 1];
    // Counts comment and blank lines as well, so the number in a message is the one an editor
    // shows.
    for (unsigned lineNo = 1; ret == IPMI_RET_OK && ReadLine(f, line); ++lineNo) {
        const char* first = line + strspn(line, " \t");
        if (*first == 0 || *first == '\n' || *first == '\r' || *first == ';')
            continue;
        std::string s;
        for (const char* p = line; *p != 0; ++p)
            if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
                s += *p;
        const size_t comma = s.find(',');
        const char* message = nullptr;
        if (comma == std::string::npos) {
            message = "Some lines do not contain commas.";
        } else if (comma == 0) {
            message = "Index content not set.";
        } else if (set.wCount >= kOutputIndexMax) {
            message = "The index and output position are set to more than 5 items.";
        } else {
            const std::string index = s.substr(0, comma);
            const size_t next = s.find(',', comma + 1);
            std::string position =
                s.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
            const size_t semicolon = position.find(';');
            if (semicolon != std::string::npos)
                position.resize(semicolon);
            // The order matters: each text is proved to be digits before Number converts it, and
            // its range is checked before it is stored in 16 bits.
            if (!AllDigits(index, 10))
                message = "Index content not set.";
            else if (Number(index, 10) > kMaxIndex)
                message = "Invalid index value.";
            else if (!AllDigits(position, 10))
                message = "The output position is not set.";
            else if (Number(position, 10) > 1)
                message = "Invalid output position value.";
            else
                set.aEntries[set.wCount++] = {static_cast<unsigned short>(Number(index, 10)),
                                              static_cast<unsigned short>(Number(position, 10))};
        }
        if (message != nullptr) {
            printf("dconfigspace.cfg file format error on line %2u. %s\n", lineNo, message);
            ret = kRetCfgFormat;
        }
    }
    // A file with nothing but comments and blank lines is an error too.
    if (set.wCount == 0) {
        printf("dconfigspace.cfg file format error. The output content is not set.\n");
        ret = kRetCfgFormat;
    }
    fclose(f);
    return ret;
}

// Works in two passes over one open file: first the 17 headers, one per line, then the rows. A row
// gives one value id and one cell per selected column. A format error returns at once and leaves
// the headers and rows gathered so far in the object, so check the result before using them.
unsigned short CIPMI_COMM::ReadConfigSpacehtm()
{
    if (m_pConfigSpaceData == nullptr) {
        m_pConfigSpaceData = new (std::nothrow) HTM_CONFIGSPACE_DATA;
        if (m_pConfigSpaceData == nullptr)
            return IPMI_RET_MEMORY;
    }
    HTM_CONFIGSPACE_DATA& data = *m_pConfigSpaceData;
    // Drops the rows of an earlier call, which would otherwise be found first by the lookups.
    data = HTM_CONFIGSPACE_DATA();
    FILE* f = fopen(kTableFile, "r");
    if (f == nullptr) {
        printf("ObmxS FW ConfigSpace Overview.htm file open error.\n");
        return kRetHtmOpen;
    }
    // Closes the file on each of the returns below.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
    char line[kLineMax + 1];
    unsigned lineNo = 0;
    unsigned short headers = 0;
    while (headers < kHtmColumns && ReadLine(f, line)) {
        ++lineNo;
        if (strstr(line, "<TH>") == nullptr)
            continue;
        std::string text;
        if (strstr(line, "</TH>") == nullptr || !TagText(line, text)) {
            printf("ObmxS FW ConfigSpace Overview.htm file format error on line %2u. Could not get header "
                   "information.\n",
                   lineNo);
            return kRetHtmFormat;
        }
        data.asHeader[headers++] = text;
    }
    if (headers < kHtmColumns) {
        printf("ObmxS FW ConfigSpace Overview.htm file format error. %d pieces of header information could not be "
               "obtained.\n",
               kHtmColumns);
        return kRetHtmFormat;
    }
    if (ReadLine(f, line))
        ++lineNo;

    // Without a selection the rows still get their ids, but no cells.
    const CONFIGSPACE_OUTPUT_INDEX_SET empty;
    const CONFIGSPACE_OUTPUT_INDEX_SET& set = m_pConfigSpaceOutputIndex != nullptr ? *m_pConfigSpaceOutputIndex : empty;
    std::unique_ptr<char[]> cell(new (std::nothrow) char[kCellBuffer]);
    if (!cell)
        return IPMI_RET_MEMORY;
    while (ReadLine(f, line)) {
        ++lineNo;
        if (strstr(line, "<TR") == nullptr)
            continue;
        // Marks the start of the line behind "<TR", which holds column 0. The cell loop comes back
        // here for each column. In text mode only offsets from ftell are valid for such jumps, so
        // don't calculate one.
        const long rowStart = ftell(f);
        const unsigned rowLine = lineNo;
        // lineNo is not raised here: the line is either read again by the loop or counted at the
        // end of the row.
        if (!ReadLine(f, line))
            break;
        if (strstr(line, "<TD>") == nullptr) {
            // Not a row: look at that line again.
            fseek(f, rowStart, SEEK_SET);
            continue;
        }
        std::string text;
        const bool bText = strstr(line, "</TD>") != nullptr && TagText(line, text);
        const std::string digits =
            text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0 ? text.substr(2) : text;
        if (!bText || !AllDigits(digits, 16) || Number(digits, 16) > kLastValueId) {
            printf("ObmxS FW ConfigSpace Overview.htm file format error on line %2u. Could not get supporting "
                   "ValueID.\n",
                   rowLine + 1);
            return kRetHtmFormat;
        }
        // Ids and cells grow together, so one row number fits both lists.
        data.awValueId.push_back(static_cast<unsigned short>(Number(digits, 16)));
        data.aCells.emplace_back();
        const long afterId = ftell(f);
        for (unsigned short k = 0; k < set.wCount; ++k) {
            fseek(f, rowStart, SEEK_SET);
            bool bEnd = false;
            // Counts lines with "</TD>", not the tags themselves, so the table must close at most
            // one cell per line. For column 2 two such lines are passed; column 0 passes none and
            // yields the value id line itself.
            for (unsigned short skipped = 0; skipped < set.aEntries[k].wIndex && !bEnd;) {
                if (!ReadLine(f, line))
                    bEnd = true;
                else if (strstr(line, "</TD>") != nullptr)
                    ++skipped;
            }
            // If the file ends during the skipping, the cell stays empty but is still stored,
            // which keeps later cells in step with their entries.
            cell[0] = 0;
            size_t used = 0;
            while (!bEnd && ReadLine(f, line)) {
                Chomp(line);
                TrimLeft(line);
                // Cut at the buffer's end; the cell still ends at the line that closes it.
                const size_t n = strnlen(line, kLineMax);
                const size_t room = kCellBuffer - 1 - used;
                memcpy(cell.get() + used, line, n < room ? n : room);
                used += n < room ? n : room;
                cell[used] = 0;
                // The first test sees the end tag even when the buffer had no room for it; the
                // second finds a tag split over two lines, such as "</T" and "D>", once they are
                // joined.
                if (strstr(line, "</TD>") != nullptr || strstr(cell.get(), "</TD>") != nullptr)
                    break;
            }
            // The lines were joined without a separator, so a space in the text comes only from
            // "<BR>" or the lines themselves.
            StrChange(cell.get(), "<BR>", " ", kCellBuffer);
            for (const char* tag : {"<TD>", "</TD>", "</TR>", "</TBODY>", "</TABLE>"})
                StrChange(cell.get(), tag, "", kCellBuffer);
            const size_t length = strnlen(cell.get(), kCellBuffer);
            data.aCells.back().push_back(cell.get());
            if (length > data.wLongestCell)
                data.wLongestCell = static_cast<unsigned short>(length);
        }
        // Go on behind the value id line, so that no row start is passed over.
        fseek(f, afterId, SEEK_SET);
        // The cell loop read lines without counting them, so the number is set back to that of the
        // value id line.
        lineNo = rowLine + 1;
    }
    return IPMI_RET_OK;
}

// Prints the first cell with position 0 from the first row with this id; further entries with that
// position are passed over. An unknown id or absent definitions still give the line end, which
// closes a listing line begun elsewhere.
void CIPMI_COMM::OutputHtmColumn(unsigned short valueId)
{
    const HTM_CONFIGSPACE_DATA* data = m_pConfigSpaceData;
    const CONFIGSPACE_OUTPUT_INDEX_SET* set = m_pConfigSpaceOutputIndex;
    if (data != nullptr && data->awValueId.size() >= kRowsTooMany) {
        printf("The number of ValueID exceeds 0xFFFF.");
        return;
    }
    if (data != nullptr && set != nullptr) {
        for (size_t row = 0; row < data->awValueId.size(); ++row) {
            if (data->awValueId[row] != valueId)
                continue;
            for (unsigned short k = 0; k < set->wCount && k < data->aCells[row].size(); ++k) {
                if (set->aEntries[k].wPosition == 0) {
                    printf(" %s |", data->aCells[row][k].c_str());
                    break;
                }
            }
            break;
        }
    }
    printf("\n");
}

// The counterpart for position 1, where the cell follows its column header: header "Name" and cell
// "abc" print as " Name(abc)".
void CIPMI_COMM::OutputHtmAdd(unsigned short valueId)
{
    const HTM_CONFIGSPACE_DATA* data = m_pConfigSpaceData;
    const CONFIGSPACE_OUTPUT_INDEX_SET* set = m_pConfigSpaceOutputIndex;
    if (data != nullptr && data->awValueId.size() >= kRowsTooMany) {
        printf("The number of ValueID exceeds 0xFFFF.");
        return;
    }
    if (data != nullptr && set != nullptr) {
        for (size_t row = 0; row < data->awValueId.size(); ++row) {
            if (data->awValueId[row] != valueId)
                continue;
            // Both limits are needed, because the set can be reread without the table and may then
            // have more entries than the row has cells.
            for (unsigned short k = 0; k < set->wCount && k < data->aCells[row].size(); ++k) {
                if (set->aEntries[k].wPosition == 1) {
                    printf(" %s(%s)", data->asHeader[set->aEntries[k].wIndex].c_str(), data->aCells[row][k].c_str());
                    break;
                }
            }
            break;
        }
    }
    printf("\n");
}

// n stays the length before the cut, so n - 2 is the character ahead of the line end: "abc\r\n"
// has n = 5, and places 4 and 3 become zero.
void CIPMI_COMM::Chomp(char* line)
{
    const size_t n = strnlen(line, kLineMax + 1);
    if (n > 0 && line[n - 1] == '\n')
        line[n - 1] = 0;
    if (n > 2 && line[n - 2] == '\r')
        line[n - 2] = 0;
}

// Removes spaces only; a leading tab stays. The two ranges overlap, hence memmove.
void CIPMI_COMM::TrimLeft(char* line)
{
    const size_t n = strnlen(line, kLineMax);
    size_t blanks = 0;
    while (blanks < n && line[blanks] == ' ')
        ++blanks;
    if (blanks > 0) {
        memmove(line, line + blanks, n - blanks);
        line[n - blanks] = 0;
    }
}

// Replaces in place and searches from the start after each change. size is the whole buffer with
// its closing zero. When a longer text would not fit, it stops and keeps the replacements already
// made.
void CIPMI_COMM::StrChange(char* text, const char* from, const char* to, unsigned short size)
{
    const size_t nFrom = strlen(from), nTo = strlen(to);
    // An empty search text, or a replacement that contains it, would be found again without end.
    if (nFrom == 0 || size == 0 || strstr(to, from) != nullptr)
        return;
    char* at = nullptr;
    while ((at = strstr(text, from)) != nullptr) {
        const size_t length = strnlen(text, size - 1);
        if (length - nFrom + nTo > static_cast<size_t>(size - 1))
            return;
        // For "a<BR>b" and " " the length is 6 and the tag is at 1, so the tail is 6 - 1 - 4 = 1
        // and the result "a b" has 6 - 4 + 1 = 3 characters. The tail moves first, because a
        // longer replacement would overwrite it.
        const size_t tail = length - (at - text) - nFrom;
        memmove(at + nTo, at + nFrom, tail);
        memcpy(at, to, nTo);
        text[length - nFrom + nTo] = 0;
    }
}
