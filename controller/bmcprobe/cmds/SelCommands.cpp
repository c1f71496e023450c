// The System Event Log: entries, clock, text lines, clearing and saving.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcText.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "ReservedRead.h"

namespace {
const unsigned kLineRoom = 512;
const uint32_t kMicrosoftIana = 0x000137;

// Declared apart from the definition because GCC does not accept the attribute there; it lets the
// compiler check the arguments against the format.
void LineAppend(char* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LineAppend(char* line, const char* format, ...)
{
    // The search stops one short of the room, so at least one byte is left for the terminator.
    // Longer text is cut off, and a full line stays unchanged.
    const size_t used = strnlen(line, kLineRoom - 1);
    va_list args;
    va_start(args, format);
    vsnprintf(line + used, kLineRoom - used, format, args);
    va_end(args);
}
}  // namespace

// Replaces the stored log. m_wSelCount is set only after the whole chain has been read, so a
// failure leaves it at 0 and the rows already filled are not used by the translation.
unsigned short CIPMI_COMM::GetSELEntries()
{
    delete[] m_pSelEntries;
    m_pSelEntries = nullptr;
    m_wSelCount = 0;
    m_SelInfo = IPMI_SEL_INFO();

    dprintf("GetSELInfo()\n");
    unsigned short wLength = sizeof(m_SelInfo.m_ab);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kGetSelInfo, 0, &wLength, m_SelInfo.m_ab);
    if (ret != IPMI_RET_OK) {
        m_SelInfo = IPMI_SEL_INFO();
        return ret;
    }
    // The controller's count is an upper bound: the record chain may end before it.
    const unsigned short wCount = m_SelInfo.Entries();
    // One slot more than the count, so that an empty log still gets an array; the sum is unsigned
    // int and does not wrap at 65535.
    m_pSelEntries = new (std::nothrow) unsigned char[wCount + 1u][kSelEntrySize]();
    if (m_pSelEntries == nullptr) {
        m_SelInfo = IPMI_SEL_INFO();
        return IPMI_RET_MEMORY;
    }
    dprintf("GetSELAllocationInfo()\n");
    wLength = sizeof(m_SelAllocationInfo.m_ab);
    // The result is not looked at: entries are read whether or not the controller answers this
    // request.
    ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kGetSelAllocationInfo, 0, &wLength, m_SelAllocationInfo.m_ab);

    CReservedReader reader(*this, kSelReadRules);
    unsigned short wRecord = 0, index = 0;
    // Record id 0 asks for the first entry; from then on each answer supplies the next id.
    for (; index < wCount && wRecord != ipmicmd::kLastRecordId; ++index) {
        ret = reader.Read(wRecord, m_pSelEntries[index], kSelEntrySize, &wRecord);
        if (ret != IPMI_RET_OK) {
            // Clears the entry count in the stored info, so that it agrees with m_wSelCount.
            m_SelInfo.m_ab[1] = m_SelInfo.m_ab[2] = 0;
            return ret;
        }
    }
    m_wSelCount = index;
    return IPMI_RET_OK;
}

// The output is set to 0 first and so stays 0 on failure; a null pointer just drops the time.
unsigned short CIPMI_COMM::GetSELTime(unsigned long* seconds)
{
    dprintf("GetSELTime()\n");
    if (seconds != nullptr)
        *seconds = 0;
    IPMI_SEL_TIME time = {};
    unsigned short wLength = sizeof(time);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kGetSelTime, 0, &wLength, time.abSeconds);
    if (ret == IPMI_RET_OK && seconds != nullptr)
        *seconds = IpmiGet32(time.abSeconds);
    return ret;
}

unsigned short CIPMI_COMM::SetSELTime(unsigned long seconds)
{
    dprintf("SetSELTime()\n");
    IPMI_SEL_TIME time;
    IpmiPut32(time.abSeconds, static_cast<uint32_t>(seconds));
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kSetSelTime, sizeof(time), &wLength, time.abSeconds);
}

// Builds the line in a buffer that is allocated once and overwritten by each call. Common columns
// come first, then the first translator that accepts the entry finishes the line: Vumi, Microsoft,
// and last the generic text. An index out of range leaves the previous line standing.
void CIPMI_COMM::TranslateSELEntry(unsigned short index)
{
    if (index >= m_wSelCount || m_pSelEntries == nullptr)
        return;
    if (m_pszSelLine == nullptr) {
        m_pszSelLine = new (std::nothrow) char[kLineRoom];
        if (m_pszSelLine == nullptr)
            return;
    }
    char* line = m_pszSelLine;
    const IPMI_SEL_RECORD* r = reinterpret_cast<const IPMI_SEL_RECORD*>(m_pSelEntries[index]);
    const unsigned char* b = r->m_ab;
    // snprintf starts the line anew, the later parts append. Numbers shown count from 1, so index
    // 0 appears as 001.
    snprintf(line, kLineRoom, "%03u %19.19s", index + 1u, r->sTimestamp());
    const unsigned char type = r->RecordType();
    if (type == 0x02) {
        // The sensor type's name stands in if no sensor record matches. The loop does not stop at
        // a match, so the last one gives the name.
        const char* name = IPMI_SDR::sSensorType(b[10]);
        for (unsigned short i = 0; i < m_wSdrCount; ++i) {
            IPMI_SDR* s = Sdr(i);
            if ((s->RecordType() == SDR_FULL_SENSOR || s->RecordType() == SDR_COMPACT_SENSOR) && s->Byte(7) == b[11] &&
                s->Byte(12) == b[10] && s->Byte(13) == (b[12] & 0x7F))
                name = s->sIDString();
        }
        LineAppend(line, " %s-%02X", r->sSELEventCode(), b[11]);
        LineAppend(line, " %-16.16s", name);
    } else if (type >= 0xC0 && type <= 0xDF) {
        // Padded to the same 31 columns as the branch below: 1+2+1+6+21 here, 1+2+28 there.
        LineAppend(line, " %02X-%06lX%21s", type,
                   static_cast<unsigned long>(static_cast<const IPMI_SEL_RECORD_OEM*>(r)->_ManufacturerID()), "");
    } else {
        LineAppend(line, " %02X%28s", type, "");
    }
    // A result of 0 means the translator has finished the line; any other lets the next one try.
    if (VumiTranslateSELEntry(index) == 0)
        return;
    LineAppend(line, "%22s", "");
    if (MicrosoftTranslateSELEntry(index) == 0)
        return;
    if (type == 0x02) {
        const char* status = sSensorStatus(b[10], b[11], b[12], SENSOR_FROM_EVENT, b[13], b[14], b[15]);
        LineAppend(line, " %s-%s", status != nullptr ? status : "", r->sEventDir());
    } else {
        for (int i = 0; i < 16; ++i)
            LineAppend(line, " %02X", b[i]);
    }
}

// Appends to the line that TranslateSELEntry has begun, so it relies on that method for a valid
// index and an allocated buffer. Returns 0 if it added text and 0xFFFF if the entry is left to the
// generic output.
unsigned short CIPMI_COMM::MicrosoftTranslateSELEntry(unsigned short index)
{
    const IPMI_SEL_RECORD_OEM* r = reinterpret_cast<const IPMI_SEL_RECORD_OEM*>(m_pSelEntries[index]);
    const unsigned char* b = r->m_ab;
    if (r->RecordType() < 0xC0 || r->RecordType() > 0xDF || r->_ManufacturerID() != kMicrosoftIana)
        return 0xFFFF;
    // Least significant byte first: 78 56 34 12 gives 0x12345678. The casts keep a high last byte
    // from being shifted into the sign bit of an int.
    const unsigned long dword = b[11] | static_cast<unsigned long>(b[12]) << 8 |
                                static_cast<unsigned long>(b[13]) << 16 | static_cast<unsigned long>(b[14]) << 24;
    switch (r->RecordType()) {
    case 0xDD:
        if (b[10] != 0)
            LineAppend(m_pszSelLine, " OS Shutdown Comment='%c%c'", b[13], b[11]);
        else
            LineAppend(m_pszSelLine, " OS Shutdown ReasonCode=0x%08lX", dword);
        return 0;
    case 0xDE: LineAppend(m_pszSelLine, " BugCheck %u - 0x%08lX", b[10], dword); return 0;
    case 0xDC:
        // The boot time: the four bytes from byte 11 (the record ends after byte 15).
        LineAppend(m_pszSelLine, " OS Boot %s", stime(static_cast<uint32_t>(dword)));
        return 0;
    default: return 0xFFFF;
    }
}

// Only starts the erasure and does not wait for its end. The reservation answer lands directly in
// the first field of the clear request.
unsigned short CIPMI_COMM::ClearSEL()
{
    dprintf("ReserveSEL()\n");
    IPMI_CLEAR_SEL_REQUEST clear = {};
    unsigned short wLength = sizeof(IPMI_RESERVATION_ANSWER);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kReserveSel, 0, &wLength, clear.abReservation);
    // A refused reservation does not stop the clearing: it is tried with reservation 0, and the
    // result of that request is what the caller gets.
    if (ret != IPMI_RET_OK)
        clear.abReservation[0] = clear.abReservation[1] = 0;
    dprintf("ClearSEL()\n");
    // IPMI requires the letters CLR in the request as a guard against accidental erasure.
    clear.abClr[0] = 'C';
    clear.abClr[1] = 'L';
    clear.abClr[2] = 'R';
    clear.bAction = kClearSelInitiate;
    wLength = 1;
    return ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kClearSel, sizeof(clear), &wLength,
                          reinterpret_cast<unsigned char*>(&clear));
}

// Writes the stored entries from the last to the first, over any existing file. An empty log gives
// an empty file and success. The shared line buffer ends up holding the first entry.
unsigned short CIPMI_COMM::SaveSELToFile(char* path)
{
    FILE* f = path != nullptr ? fopen(path, "w") : nullptr;
    if (f == nullptr)
        return IPMI_RET_FILE;
    unsigned short ret = IPMI_RET_OK;
    // The index is a signed int so that it can reach -1 and end the loop.
    for (int index = static_cast<int>(m_wSelCount) - 1; index >= 0; --index) {
        TranslateSELEntry(static_cast<unsigned short>(index));
        // A failed line is remembered in ret, but the remaining entries are still tried.
        if (m_pszSelLine == nullptr || fprintf(f, "%s\n", m_pszSelLine) < 0)
            ret = IPMI_RET_FILE;
    }
    // Output is buffered, so a full disk may show only when the file is closed.
    if (fclose(f) != 0)
        ret = IPMI_RET_FILE;
    return ret;
}
