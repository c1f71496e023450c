/*
 * Reads one record from a management controller piece by piece and puts the pieces together in the
 * caller's buffer. Two constant rule sets steer the same loop, so a change to the loop touches
 * sensor records and log entries alike. Each pass checks the size and the attempt bound, renews
 * the reservation if the rules or an earlier cancellation ask for it, then requests the next
 * chunk. The reservation and the loss count live in the reader object, while offset, attempts and
 * empty answers start afresh with each record.
 */
#include "ReservedRead.h"

#include <cstring>
#include <ctime>

#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

namespace {
const unsigned short kReservationCancelled = 0x1C5;
const unsigned kMaxChunk = 16;

void PauseMillis(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the time still to wait back into ts, so a signal does not cut the pause
    // short.
    while (nanosleep(&ts, &ts) != 0) {}
}
}  // namespace

// The SDR repository: the header first, then the rest its length byte counts; a
// reservation only when one is needed; ten cancelled reservations in a row, or
// ten answers without data, end the read.
const RESERVED_READ_RULES kSdrReadRules = {
    IPMI_NETFN_STORAGE,
    ipmicmd::kReserveSdrRepository,
    ipmicmd::kGetSdr,
    "ReserveSDRRepository",
    "GetSDR",
    /* bLengthInHeader */ true,
    /* wLengthAt */ kSdrLengthAt,
    /* wSize */ kSdrHeaderBytes,
    /* bReserveEveryChunk */ false,
    /* bReserveFailureEnds */ true,
    /* aReserveAgain */ {{0, 0}, {0, 0}},
    /* lChunkPauseMillis */ 0,
    /* wMaxLosses */ 10,
    /* wMaxEmpty */ 10,
    /* wMaxAttempts */ 0,
};

// The SEL: entries of 16 bytes; a new reservation for every chunk, a pause while
// the log is erased; eleven attempts without progress end the read.
const RESERVED_READ_RULES kSelReadRules = {
    IPMI_NETFN_STORAGE,
    ipmicmd::kReserveSel,
    ipmicmd::kGetSelEntry,
    "ReserveSEL",
    "GetSELEntry",
    /* bLengthInHeader */ false,
    /* wLengthAt */ 0,
    /* wSize */ kSelEntrySize,
    /* bReserveEveryChunk */ true,
    /* bReserveFailureEnds */ false,
    /* aReserveAgain */ {{0x181, 500}, {kReservationCancelled, 0}},
    /* lChunkPauseMillis */ 1,
    /* wMaxLosses */ 0,
    /* wMaxEmpty */ 0,
    /* wMaxAttempts */ 10,
};

// `next` is written only on success; after a failure `record` may hold the first chunks.
unsigned short CReservedReader::Read(unsigned short recordId, unsigned char* record, unsigned room,
                                     unsigned short* next)
{
    unsigned offset = 0;
    unsigned short wAttempts = 0, wEmpty = 0, wNext = recordId;
    unsigned short ret = IPMI_RET_OK;
    // A stale length byte in the buffer would enlarge the first size; with 0 the first pass asks
    // for the header alone.
    if (m_Rules.bLengthInHeader && room > m_Rules.wLengthAt)
        record[m_Rules.wLengthAt] = 0;
    for (;;) {
        // Computed anew on each pass, because the length byte arrives with the first chunk and
        // only then raises the size.
        const unsigned size = m_Rules.wSize + (m_Rules.bLengthInHeader ? record[m_Rules.wLengthAt] : 0u);
        if (offset >= size)
            break;
        // Tested before counting: with a bound of 10, passes with counts 0 to 10 run, which makes
        // eleven, and the twelfth returns.
        if (m_Rules.wMaxAttempts != 0 && wAttempts > m_Rules.wMaxAttempts)
            return ret != IPMI_RET_OK ? ret : static_cast<unsigned short>(IPMI_RET_SHORT);
        ++wAttempts;

        if (m_Rules.bReserveEveryChunk || m_wLosses != 0) {
            dprintf("%s()\n", m_Rules.pszReserveName);
            IPMI_RESERVATION_ANSWER reservation = {};
            unsigned short wLength = sizeof(reservation);
            ret = m_Comm.ExecuteCommand(m_Rules.wNetFnLun, m_Rules.wReserveCommand, 0, &wLength,
                                        reservation.abReservation);
            bool bAgain = false;
            // An unused slot holds the success value, so without the first test a granted
            // reservation would match it and be asked for again.
            for (const RESERVE_AGAIN& again : m_Rules.aReserveAgain)
                if (again.wResult != IPMI_RET_OK && ret == again.wResult) {
                    if (again.lPauseMillis > 0)
                        PauseMillis(again.lPauseMillis);
                    bAgain = true;
                    break;
                }
            if (bAgain)
                continue;
            if (ret != IPMI_RET_OK) {
                if (m_Rules.bReserveFailureEnds)
                    return ret;
                m_wReservation = 0;
            } else if (wLength < sizeof(reservation) && m_Rules.bReserveFailureEnds) {
                return IPMI_RET_SHORT;
            } else {
                m_wReservation = IpmiGet16(reservation.abReservation);
            }
        }
        if (m_Rules.lChunkPauseMillis > 0)
            PauseMillis(m_Rules.lChunkPauseMillis);

        // For example, 40 bytes left are fetched as 16, 16 and 8.
        unsigned chunk = size - offset;
        if (chunk > kMaxChunk)
            chunk = kMaxChunk;
        dprintf("%s(RecordID=0x%04X, Offset=%u)\n", m_Rules.pszReadName, recordId, offset);
        IPMI_RECORD_READ read = {};
        IpmiPut16(read.Request.abReservation, m_wReservation);
        IpmiPut16(read.Request.abRecordId, recordId);
        read.Request.bOffset = static_cast<uint8_t>(offset);
        read.Request.bCount = static_cast<uint8_t>(chunk);
        // The answer puts the two bytes of the next record id in front of the data.
        unsigned short wLength = static_cast<unsigned short>(chunk + 2);
        ret = m_Comm.ExecuteCommand(m_Rules.wNetFnLun, m_Rules.wReadCommand, sizeof(read.Request), &wLength,
                                    reinterpret_cast<unsigned char*>(&read));
        if (ret == kReservationCancelled) {
            if (m_Rules.wMaxLosses == 0)
                continue;
            // A new reader starts with a count of 1, so with a bound of 10 the tenth cancellation
            // ends its first read; once an answer has reset the count to 0, it takes the eleventh.
            if (m_wLosses < m_Rules.wMaxLosses) {
                ++m_wLosses;
                continue;
            }
            return ret;
        }
        if (ret != IPMI_RET_OK)
            return ret;
        if (wLength < 2)
            return IPMI_RET_SHORT;
        m_wLosses = 0;
        unsigned nGot = wLength - 2u;
        // Surplus bytes are cut off, so that the offset cannot pass the size asked for.
        if (nGot > chunk)
            nGot = chunk;
        wNext = IpmiGet16(read.Answer.abNextRecordId);
        // An answer without data makes no progress.
        if (nGot == 0) {
            if (m_Rules.wMaxEmpty != 0 && ++wEmpty >= m_Rules.wMaxEmpty)
                return IPMI_RET_SHORT;
            continue;
        }
        wEmpty = 0;
        // The offset advances even when the chunk does not fit, so the loop still reaches the
        // record's end and its next id.
        if (offset + nGot <= room)
            memcpy(record + offset, read.Answer.abData, nGot);
        offset += nGot;
        wAttempts = 0;
    }
    *next = wNext;
    return IPMI_RET_OK;
}
