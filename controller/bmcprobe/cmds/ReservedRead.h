// One record read in chunks under a reservation: Get SDR and Get SEL Entry.
// The two families differ only in their rules, given as data.
#pragma once

class CIPMI_COMM;

struct RESERVE_AGAIN {
    unsigned short wResult;  // an answer of the reservation request that asks again
    long lPauseMillis;
};

struct RESERVED_READ_RULES {
    unsigned short wNetFnLun;
    unsigned short wReserveCommand;
    unsigned short wReadCommand;
    const char* pszReserveName;  // trace "%s()"
    const char* pszReadName;     // trace "%s(RecordID=0x%04X, Offset=%u)"
    // Record size: wSize, plus the byte at wLengthAt when the header counts the rest.
    bool bLengthInHeader;
    unsigned short wLengthAt;
    unsigned short wSize;
    // A new reservation before every chunk, or only at the first read and after one was cancelled.
    bool bReserveEveryChunk;
    // A failed reservation ends the read, or the chunk is asked with reservation 0.
    bool bReserveFailureEnds;
    RESERVE_AGAIN aReserveAgain[2];  // wResult 0: unused
    long lChunkPauseMillis;          // before each chunk request
    // Bounds; 0 leaves the case to the attempt bound.
    unsigned short wMaxLosses;    // cancelled reservations (1C5h) in a row; the next one ends with 1C5h
    unsigned short wMaxEmpty;     // answers without data in a row; the last one ends with 4
    unsigned short wMaxAttempts;  // attempts without progress (one more ends with the last result, or 4)
};

extern const RESERVED_READ_RULES kSdrReadRules;
extern const RESERVED_READ_RULES kSelReadRules;

// Reads records one after the other; the reservation and the count of cancelled
// reservations carry over from one record to the next.
class CReservedReader {
public:
    CReservedReader(CIPMI_COMM& comm, const RESERVED_READ_RULES& rules) : m_Comm(comm), m_Rules(rules) {}

    // Reads record `recordId` into `record`: the bytes beyond `room` are read but not
    // stored. `next` gets the next record id of the last answer. Returns a result word.
    unsigned short Read(unsigned short recordId, unsigned char* record, unsigned room, unsigned short* next);

private:
    CIPMI_COMM& m_Comm;
    const RESERVED_READ_RULES& m_Rules;
    unsigned short m_wReservation = 0;
    unsigned short m_wLosses = 1;  // so that the first chunked read makes a reservation
};
