/*
 * Runs the maker-specific operations over the shared IpmiComm session: a firmware update by TFTP,
 * the controller's internal log, its event log chain and the configuration-space listing. The
 * update writes its settings, starts the flash and polls until the state is final. The log is
 * copied from controller memory into one flat buffer and then parsed, while the event chain is
 * followed entry by entry through the index each entry gives for the next. The configuration
 * listing is a callback that receives one descriptor per call and reads the values itself.
 */
#include "BmcOemOperations.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcText.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "OemConfigSpaceDefs.h"
#include "OemWait.h"

namespace {
const unsigned short kTftpServerValue = 0x1969;
const unsigned short kTftpFileValue = 0x196A;
const unsigned short kTftpDone = 9;
const unsigned short kLogDescriptorBytes = 20;
const unsigned short kLogEntryHead = 10;
const unsigned char kLogTypeText = 5;
const unsigned short kConfigValueRoom = 256;
const unsigned short kColumnWidthMax = 100;

// These states keep the polling loop of TftpFlash going. Any other value ends it, and of those
// only kTftpDone counts as success.
bool TftpInProgress(unsigned short status)
{
    return status == 1 || status == 2 || status == 4 || status == 5 || status == 8;
}

uint32_t Get32(const unsigned char* p) { return IpmiGet32(p); }

// Entries start at arbitrary byte offsets, so the value is copied out with memcpy instead of being
// read through a possibly misaligned pointer.
uint32_t Big32(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return Swap32(v);
}

// The entries of the log, from offset 0.
void WalkLog(unsigned char* log, uint64_t length)
{
    printf("Date       Time          Type        Info\n");
    printf("---------- ------------  ----------  -----------------------------------------------------\n");
    // The step taken is never larger than what remains, so the unsigned difference cannot wrap.
    // Fewer than ten bytes left cannot hold an entry head and end the walk.
    for (uint64_t at = 0; length - at >= kLogEntryHead;) {
        unsigned char* e = log + at;
        const unsigned n = e[0];
        // Byte 0 is the length of the whole entry, head included. Zero would keep the walk on the
        // same spot forever, and a length beyond the remaining bytes would read past the buffer.
        if (n == 0 || n > length - at)
            break;
        if (n >= kLogEntryHead) {
            // The remainder and the halving bring the counter into 0 to 999 for the three-digit
            // field: 4321 leaves 321, which prints as .160.
            const unsigned long ms = (Big32(e + 6) % 2000) / 2;
            printf("%s.%03lu  %02X %-7.7s  ", stime(Big32(e + 2)), ms, e[1], LOGD_ENTRY::sType(e[1]));
            const unsigned nData = n - kLogEntryHead;
            unsigned char* data = e + kLogEntryHead;
            if (e[1] == kLogTypeText) {
                // Text in the log has no terminator. Working on a terminated copy gives strtrim a
                // proper string and keeps it from altering the log buffer.
                std::string text(reinterpret_cast<char*>(data), nData);
                std::vector<char> clean(text.begin(), text.end());
                clean.push_back(0);
                strtrim(clean.data(), static_cast<unsigned short>(nData), 0);
                printf("%-.*s", static_cast<int>(nData), clean.data());
            } else {
                for (unsigned i = 0; i < nData; ++i)
                    printf("%02X ", data[i]);
            }
            printf("\n");
        }
        // Entries too short for a head print nothing but are still stepped over by their own
        // length, so the ones behind them are reached.
        at += n;
    }
    printf("\n");
}

// Walks the event log chain from index 0; stops at FFFFh, a failed read, an index seen before
// or the entry bound.
template <typename F>
void WalkIel(F each)
{
    // One flag for each possible 16-bit index, so any index the controller returns can be looked
    // up without a range check. The flags are what ends a chain that loops back on itself.
    std::vector<bool> seen(0x10000, false);
    unsigned short index = 0;
    for (unsigned long n = 0; n < kIelEntriesMax && index != 0xFFFF && !seen[index]; ++n) {
        seen[index] = true;
        IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT entry;
        if (IpmiComm.OtInterpretiELSELEntryAsText(index, &entry) != IPMI_RET_OK)
            break;
        each(entry);
        // The next index is read after the callback has had the entry by reference, so a callback
        // must leave that field alone.
        index = entry.NextEntryIndex();
    }
}

// Set by the first call of ProcessConfigSpaceId and not cleared again, so the heading appears once
// per process, even if the values are enumerated twice.
bool g_bListingHeader = false;
}  // namespace

// Two separate ranges index two tables: 5 gives s_low[4], "TEXT", and 131 gives s_high[3], "I2C0".
// A type outside both ranges gives "?", so the result is never null.
const char* LOGD_ENTRY::sType(unsigned char type)
{
    static const char* const s_low[] = {"RAW",    "RAW_TS", "KCS0",   "KCS1", "TEXT",   "TEXT_TS", "I2C",
                                        "I2C_TS", "SEL",    "SEL_TS", "POW",  "POW_TS", "SENS",    "SENS_TS"};
    static const char* const s_high[] = {"G", "G_TS", "?", "I2C0", "I2C1", "I2C2", "I2C3", "I2C4", "I2C5"};
    if (type >= 1 && type <= 14)
        return s_low[type - 1];
    if (type >= 128 && type <= 136)
        return s_high[type - 128];
    return "?";
}

// Expects "server,file,select", for example "host,image.bin,2". The text is split at the first two
// commas, so neither name can contain one, and a missing comma or number fails before any command
// is sent. The call blocks until the flash ends, fails or runs out of polls.
unsigned short TftpFlash(const char* list)
{
    const char* comma1 = strchr(list, ',');
    const char* comma2 = comma1 != nullptr ? strchr(comma1 + 1, ',') : nullptr;
    unsigned short select = 0;
    if (comma2 == nullptr || sscanf(comma2 + 1, "%hu", &select) != 1)
        return IPMI_RET_FAILED;
    std::string server(list, comma1), file(comma1 + 1, comma2);
    unsigned short ret = IpmiComm.Startup();
    if (ret != IPMI_RET_OK)
        return ret;
    // The length is passed as 16 bits and includes the terminator; a longer text would be silently
    // cut by the cast.
    if (server.size() + 1 > 0xFFFF || file.size() + 1 > 0xFFFF)
        return IPMI_RET_FAILED;
    printf("  Set TftpUdateServer = \"%s\"\n", server.c_str());
    ret = IpmiComm.VumiWriteConfigSpace(kTftpServerValue, 0, static_cast<unsigned short>(server.size() + 1),
                                        reinterpret_cast<unsigned char*>(&server[0]));
    if (ret != IPMI_RET_OK)
        return ret;
    printf("  Set TftpUpdateFile = \"%s\"\n", file.c_str());
    ret = IpmiComm.VumiWriteConfigSpace(kTftpFileValue, 0, static_cast<unsigned short>(file.size() + 1),
                                        reinterpret_cast<unsigned char*>(&file[0]));
    if (ret != IPMI_RET_OK)
        return ret;
    printf("  Start Obmx TFTP Flash (FlashSelect = %u)\n", select);
    // Started only after both settings were written successfully, since the call itself passes
    // nothing but the selection.
    ret = IpmiComm.StartObmxTFTPFlash(select);
    if (ret != IPMI_RET_OK)
        return ret;
    unsigned short status = 0, progress = 0;
    // A controller that stays in progress is given up after 30 minutes of polls.
    for (unsigned long poll = 0;; ++poll) {
        // The limit is 18000 polls at 100 ms. The time spent in the status requests comes on top,
        // so the real wait can exceed 30 minutes.
        if (poll == kTftpPollsMax) {
            ret = IPMI_RET_FAILED;
            break;
        }
        if (poll > 0)
            OemSleepMillis(kTftpPollMillis);
        ret = IpmiComm.GetObmxTFTPFlashStatus(&status, &progress);
        if (ret != IPMI_RET_OK)
            break;
        // The carriage return rewrites the same line at each poll. Without a newline the text
        // could stay in the buffer, hence the flush.
        printf("\r  Status = 0x%02X, OverallProgress = %u %%", status, progress);
        fflush(stdout);
        if (!TftpInProgress(status))
            break;
    }
    printf("\n\n");
    if (ret != IPMI_RET_OK)
        return ret;
    return status == kTftpDone ? static_cast<unsigned short>(IPMI_RET_OK)
                               : static_cast<unsigned short>(IPMI_RET_FAILED);
}

// Asks for the log descriptor, works out the used part of the ring buffer, reads it in one or two
// pieces and lists it. A short descriptor, inconsistent addresses or a failed allocation end it
// with IPMI_RET_OK and no entries listed.
unsigned short Logd()
{
    unsigned char descriptor[kLogDescriptorBytes] = {};
    unsigned short length = sizeof(descriptor);
    unsigned short ret = IpmiComm.OtControlLoggingFunctionality("", &length, descriptor);
    if (ret != IPMI_RET_OK)
        return ret;
    if (length < kLogDescriptorBytes)
        return IPMI_RET_OK;
    const uint64_t start = Get32(descriptor + 4), end = Get32(descriptor + 8), rd = Get32(descriptor + 12),
                   wr = Get32(descriptor + 16);
    printf("LogStartAddr = 0x%08lX\n", static_cast<unsigned long>(start));
    printf("LogEndAddr   = 0x%08lX\n", static_cast<unsigned long>(end));
    printf("LogRdAddr    = 0x%08lX\n", static_cast<unsigned long>(rd));
    printf("LogWrAddr    = 0x%08lX\n", static_cast<unsigned long>(wr));
    // Both pointers must lie within the log area. The lengths below are unsigned differences and
    // would become huge otherwise.
    if (start > end || rd < start || rd > end || wr < start || wr > end)
        return IPMI_RET_OK;
    // The end address is inclusive. With start 1000h, end 1FFFh, read 1F00h and write 1100h, the
    // pieces are 100h and 100h bytes, 200h in total. Equal pointers count as a full buffer, not an
    // empty one: the two pieces then cover the whole area.
    const bool bWrapped = wr <= rd;
    const uint64_t first = bWrapped ? end - rd + 1 : wr - rd;
    const uint64_t second = bWrapped ? wr - start : 0;
    const uint64_t total = first + second;
    printf("LogLength    = 0x%08llX = %llu\n\n", static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(total));
    // The addresses could announce up to 4 GiB: the listing reads and walks the first MiB.
    const uint64_t used = total < kLogdMaxBytes ? total : kLogdMaxBytes;
    if (used < total)
        printf("Log longer than %llu bytes: only the first %llu bytes are read and listed.\n\n",
               static_cast<unsigned long long>(kLogdMaxBytes), static_cast<unsigned long long>(used));
    // The buffer is zero-filled on purpose: after a short read the missing part holds zeros, and
    // WalkLog stops at an entry length of zero.
    std::unique_ptr<unsigned char[]> log(new (std::nothrow) unsigned char[used > 0 ? used : 1]());
    if (!log)
        return IPMI_RET_OK;
    const uint64_t nFirst = first < used ? first : used;
    ret = IpmiComm.OstrelReadFromMemory(static_cast<unsigned long>(rd), static_cast<unsigned long>(nFirst), log.get());
    // The second piece goes directly behind the first, so an entry that crosses the wrap is
    // contiguous for WalkLog. It is skipped when the size limit is already used up by the first.
    if (bWrapped && used > nFirst) {
        if (ret != IPMI_RET_OK && ret != IPMI_RET_SHORT)
            return ret;
        ret = IpmiComm.OstrelReadFromMemory(static_cast<unsigned long>(start),
                                            static_cast<unsigned long>(used - nFirst), log.get() + nFirst);
    }
    if (ret == IPMI_RET_OK || ret == IPMI_RET_SHORT) {
        if (Deb)
            dumphex(log.get(), static_cast<size_t>(used));
        WalkLog(log.get(), used);
    }
    return ret;
}

// Follows the chain twice, once for the detailed dump and once for the table, asking the
// controller again each time. For an info version other than 2 only the info block is shown.
void IEL()
{
    IPMI_COMM_OSTREL_IEL_INFO info = {};
    if (IpmiComm.OtGetiELInfo(&info) != IPMI_RET_OK)
        return;
    info.Dump();
    if (info.bVersion != 2)
        return;
    WalkIel([](IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT& e) { e.Dump(); });
    // This zeroed entry is not data; it exists only because DumpList, which prints the heading, is
    // a member.
    IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT heading = {};
    heading.DumpList(true);
    WalkIel([](IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT& e) { e.DumpList(false); });
    printf("\n");
}

// Callback for the configuration-space enumeration, called with one descriptor at a time. It
// prints the descriptor's row, then reads and prints each of its objects, with extra columns when
// a definitions file was loaded. The context pointer is not used.
unsigned short ProcessConfigSpaceId(IPMI_COMM_OSTREL_CONFIGSPACE_ID* v, void*)
{
    IpmiComm.m_wSysId = 15;
    // All three are needed: the flag alone does not guarantee the two pointers, which are
    // dereferenced below.
    const bool bDefinitions = IpmiComm.m_wConfigSpaceDefsRead != 0 && IpmiComm.m_pConfigSpaceOutputIndex != nullptr &&
                              IpmiComm.m_pConfigSpaceData != nullptr;
    if (!g_bListingHeader) {
        g_bListingHeader = true;
        std::string title;
        unsigned width = 0;
        if (bDefinitions) {
            const auto* set = IpmiComm.m_pConfigSpaceOutputIndex;
            width = IpmiComm.m_pConfigSpaceData->wLongestCell < kColumnWidthMax
                        ? IpmiComm.m_pConfigSpaceData->wLongestCell
                        : kColumnWidthMax;
            for (unsigned short k = 0; k < set->wCount; ++k)
                if (set->aEntries[k].wPosition == 0 && set->aEntries[k].wIndex < kHtmColumns) {
                    // The title comes from the entry at output position 0; the bound on wIndex
                    // keeps the access within the header array. Without such an entry the title
                    // stays empty.
                    title = IpmiComm.m_pConfigSpaceData->asHeader[set->aEntries[k].wIndex];
                    break;
                }
        }
        printf("  VID    OIDs Type        Name                 ");
        if (bDefinitions)
            printf("%-*.100s", static_cast<int>(width), title.c_str());
        printf("\n");
        printf("  ------ ---- ----------- -------------------- ");
        if (bDefinitions)
            printf("%s ", std::string(width, '-').c_str());
        printf("\n");
    }
    // The name may fill its field without a terminator, so printing is limited by the smaller of
    // the announced length and the field size.
    const unsigned nameLength = v->bNameLength < sizeof(v->szName) ? v->bNameLength : sizeof(v->szName);
    printf("  0x%04X %3u  0x%02X %-6.6s %-.*s", v->ValueId(), v->bObjects, v->bType, v->sStorageClass(),
           static_cast<int>(nameLength), v->szName);
    if (bDefinitions)
        IpmiComm.OutputHtmColumn(v->ValueId());
    printf("\n");
    for (unsigned short j = 0; j < v->bObjects; ++j) {
        unsigned char buffer[kConfigValueRoom] = {};
        // Passed as the room available and used afterwards as the length of the value, so it must
        // be reset for each object. An object that cannot be read is left out and the others still
        // follow.
        unsigned short n = kConfigValueRoom;
        if (IpmiComm.VumiReadConfigSpace(v->ValueId(), j, &n, buffer) != IPMI_RET_OK)
            continue;
        printf("                                  [%u] (%u): ", j, n);
        // The type selects the format, and the length is checked before the bytes are used. A 04h
        // value of only two bytes prints just its index and length.
        switch (v->bType) {
        case 0x01:
            if (n >= 1)
                printf("0x%02X = %u", buffer[0], buffer[0]);
            break;
        case 0x02:
            if (n >= 2)
                printf("0x%04X = %u", IpmiGet16(buffer), IpmiGet16(buffer));
            break;
        case 0x04:
            if (n >= 4)
                printf("0x%08X = %u", IpmiGet32(buffer), IpmiGet32(buffer));
            break;
        case 0x06:
            if (n >= 6)
                printf("%02X:%02X:%02X:%02X:%02X:%02X", buffer[0], buffer[1], buffer[2], buffer[3], buffer[4],
                       buffer[5]);
            break;
        case 0x40:
            if (n == 4)
                printf("%u.%u.%u.%u", buffer[0], buffer[1], buffer[2], buffer[3]);
            else if (n == 16)
                printf("%s", reinterpret_cast<IPV6_ADDRESS*>(buffer)->sAddress());
            break;
        // The precision stops the output at n bytes; a value that fills all 256 bytes leaves no
        // terminator in the buffer.
        case 0x80: printf("\"%.*s\"", static_cast<int>(n), reinterpret_cast<char*>(buffer)); break;
        case 0xC0:
            for (unsigned short i = 0; i < n; ++i)
                printf("0x%02X ", buffer[i]);
            break;
        default: break;
        }
        if (bDefinitions)
            IpmiComm.OutputHtmAdd(v->ValueId());
        printf("\n");
    }
    return 0;
}
