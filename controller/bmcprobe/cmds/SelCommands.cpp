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

namespace {
const unsigned short kCmdGetSelInfo = 0x40;
const unsigned short kCmdGetSelAllocationInfo = 0x41;
const unsigned short kCmdReserveSel = 0x42;
const unsigned short kCmdGetSelEntry = 0x43;
const unsigned short kCmdClearSel = 0x47;
const unsigned short kCmdGetSelTime = 0x48;
const unsigned short kCmdSetSelTime = 0x49;
const unsigned kLineRoom = 512;
const int kMaxAttempts = 10;
const uint32_t kMicrosoftIana = 0x000137;

void PauseMillis(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void LineAppend(char* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LineAppend(char* line, const char* format, ...)
{
    const size_t used = strnlen(line, kLineRoom - 1);
    va_list args;
    va_start(args, format);
    vsnprintf(line + used, kLineRoom - used, format, args);
    va_end(args);
}
} // namespace

unsigned short CIPMI_COMM::GetSELEntries()
{
    delete[] m_pSelEntries;
    m_pSelEntries = nullptr;
    m_SelInfo = IPMI_SEL_INFO();

    dprintf("GetSELInfo()\n");
    unsigned short wLength = sizeof(m_SelInfo.m_ab);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdGetSelInfo, 0, &wLength, m_SelInfo.m_ab);
    if (ret != IPMI_RET_OK) {
        m_SelInfo = IPMI_SEL_INFO();
        return ret;
    }
    const unsigned short wCount = m_SelInfo.Entries();
    m_pSelEntries = new (std::nothrow) unsigned char[wCount + 1u][16]();
    if (m_pSelEntries == nullptr) {
        m_SelInfo = IPMI_SEL_INFO();
        return IPMI_RET_MEMORY;
    }
    dprintf("GetSELAllocationInfo()\n");
    wLength = sizeof(m_SelAllocationInfo.m_ab);
    ExecuteCommand(IPMI_NETFN_STORAGE, kCmdGetSelAllocationInfo, 0, &wLength, m_SelAllocationInfo.m_ab);

    unsigned short wRecord = 0;
    for (unsigned short index = 0; index < wCount && wRecord != 0xFFFF; ++index) {
        unsigned char* entry = m_pSelEntries[index];
        unsigned offset = 0;
        int attempts = 0;
        unsigned short wNext = wRecord;
        while (offset < 16) {
            // Eleven attempts without progress end the read; an answer without data is one of them.
            if (attempts > kMaxAttempts) {
                m_SelInfo.m_ab[1] = m_SelInfo.m_ab[2] = 0;
                return ret != IPMI_RET_OK ? ret : static_cast<unsigned short>(IPMI_RET_SHORT);
            }
            ++attempts;
            dprintf("ReserveSEL()\n");
            unsigned char abReservation[2] = {};
            wLength = 2;
            ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdReserveSel, 0, &wLength, abReservation);
            const unsigned short wReservation =
                ret == IPMI_RET_OK ? static_cast<unsigned short>(abReservation[0] | abReservation[1] << 8) : 0;
            if (ret == 0x181) {
                PauseMillis(500);
                continue;
            }
            if (ret == 0x1C5)
                continue;
            PauseMillis(1);
            const unsigned chunk = 16 - offset;
            dprintf("GetSELEntry(RecordID=0x%04X, Offset=%u)\n", wRecord, offset);
            unsigned char abData[2 + 16] = {static_cast<unsigned char>(wReservation),
                                            static_cast<unsigned char>(wReservation >> 8),
                                            static_cast<unsigned char>(wRecord), static_cast<unsigned char>(wRecord >> 8),
                                            static_cast<unsigned char>(offset), static_cast<unsigned char>(chunk)};
            wLength = static_cast<unsigned short>(chunk + 2);
            ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdGetSelEntry, 6, &wLength, abData);
            if (ret == 0x1C5)
                continue;
            if (ret != IPMI_RET_OK || wLength < 2) {
                m_SelInfo.m_ab[1] = m_SelInfo.m_ab[2] = 0;
                return ret != IPMI_RET_OK ? ret : static_cast<unsigned short>(IPMI_RET_SHORT);
            }
            unsigned n = wLength - 2u;
            if (n > chunk)
                n = chunk;
            wNext = static_cast<unsigned short>(abData[0] | abData[1] << 8);
            if (n == 0)
                continue;
            memcpy(entry + offset, abData + 2, n);
            offset += n;
            attempts = 0;
        }
        wRecord = wNext;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::GetSELTime(unsigned long* seconds)
{
    dprintf("GetSELTime()\n");
    if (seconds != nullptr)
        *seconds = 0;
    unsigned char abData[4] = {};
    unsigned short wLength = 4;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdGetSelTime, 0, &wLength, abData);
    if (ret == IPMI_RET_OK && seconds != nullptr)
        *seconds = abData[0] | static_cast<unsigned long>(abData[1]) << 8 | static_cast<unsigned long>(abData[2]) << 16 |
                   static_cast<unsigned long>(abData[3]) << 24;
    return ret;
}

unsigned short CIPMI_COMM::SetSELTime(unsigned long seconds)
{
    dprintf("SetSELTime()\n");
    unsigned char abData[4] = {static_cast<unsigned char>(seconds), static_cast<unsigned char>(seconds >> 8),
                               static_cast<unsigned char>(seconds >> 16), static_cast<unsigned char>(seconds >> 24)};
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_STORAGE, kCmdSetSelTime, 4, &wLength, abData);
}

void CIPMI_COMM::TranslateSELEntry(unsigned short index)
{
    if (index >= m_SelInfo.Entries() || m_pSelEntries == nullptr)
        return;
    if (m_pszSelLine == nullptr) {
        m_pszSelLine = new (std::nothrow) char[kLineRoom];
        if (m_pszSelLine == nullptr)
            return;
    }
    char* line = m_pszSelLine;
    const IPMI_SEL_RECORD* r = reinterpret_cast<const IPMI_SEL_RECORD*>(m_pSelEntries[index]);
    const unsigned char* b = r->m_ab;
    snprintf(line, kLineRoom, "%03u %19.19s", index + 1u, r->sTimestamp());
    const unsigned char type = r->RecordType();
    if (type == 0x02) {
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
        LineAppend(line, " %02X-%06lX%21s", type,
                   static_cast<unsigned long>(static_cast<const IPMI_SEL_RECORD_OEM*>(r)->_ManufacturerID()), "");
    } else {
        LineAppend(line, " %02X%28s", type, "");
    }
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

unsigned short CIPMI_COMM::MicrosoftTranslateSELEntry(unsigned short index)
{
    const IPMI_SEL_RECORD_OEM* r = reinterpret_cast<const IPMI_SEL_RECORD_OEM*>(m_pSelEntries[index]);
    const unsigned char* b = r->m_ab;
    if (r->RecordType() < 0xC0 || r->RecordType() > 0xDF || r->_ManufacturerID() != kMicrosoftIana)
        return 0xFFFF;
    const unsigned long dword = b[11] | static_cast<unsigned long>(b[12]) << 8 | static_cast<unsigned long>(b[13]) << 16 |
                                static_cast<unsigned long>(b[14]) << 24;
    switch (r->RecordType()) {
    case 0xDD:
        if (b[10] != 0)
            LineAppend(m_pszSelLine, " OS Shutdown Comment='%c%c'", b[13], b[11]);
        else
            LineAppend(m_pszSelLine, " OS Shutdown ReasonCode=0x%08lX", dword);
        return 0;
    case 0xDE:
        LineAppend(m_pszSelLine, " BugCheck %u - 0x%08lX", b[10], dword);
        return 0;
    case 0xDC:
        // The boot time: the four bytes from byte 11 (the record ends after byte 15).
        LineAppend(m_pszSelLine, " OS Boot %s", stime(static_cast<uint32_t>(dword)));
        return 0;
    default:
        return 0xFFFF;
    }
}

unsigned short CIPMI_COMM::ClearSEL()
{
    dprintf("ReserveSEL()\n");
    unsigned char abData[6] = {};
    unsigned short wLength = 2;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdReserveSel, 0, &wLength, abData);
    if (ret != IPMI_RET_OK)
        abData[0] = abData[1] = 0;
    dprintf("ClearSEL()\n");
    abData[2] = 'C';
    abData[3] = 'L';
    abData[4] = 'R';
    abData[5] = 0xAA;
    wLength = 1;
    return ExecuteCommand(IPMI_NETFN_STORAGE, kCmdClearSel, 6, &wLength, abData);
}

unsigned short CIPMI_COMM::SaveSELToFile(char* path)
{
    FILE* f = path != nullptr ? fopen(path, "w") : nullptr;
    if (f == nullptr)
        return IPMI_RET_FILE;
    unsigned short ret = IPMI_RET_OK;
    for (int index = static_cast<int>(m_SelInfo.Entries()) - 1; index >= 0; --index) {
        TranslateSELEntry(static_cast<unsigned short>(index));
        if (m_pszSelLine == nullptr || fprintf(f, "%s\n", m_pszSelLine) < 0)
            ret = IPMI_RET_FILE;
    }
    if (fclose(f) != 0)
        ret = IPMI_RET_FILE;
    return ret;
}
