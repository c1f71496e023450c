// Growable byte queue of typed items (words, strings, raw bytes), popped in
// the order they were pushed; the payload store of the job protocol's frames.
#pragma once

#include <cstdint>

#include "CString.h"
#include "WinTypes.h"

// Frame and message types of the job protocol, shared by both frame kinds.
enum E_BFLASH_MSG : int32_t {
    eEmpty = 0,
    eError = 100,
    eWarning = 101,
    eInfo = 102,
    eProgress = 103,
    eFileName = 104,
    ePasswordRequ = 105,
    ePasswordData = 106,
    eAction = 107,
    eActionPart = 108,
    eBiosCurrentVersion = 109,
    eBiosFlashedVersion = 110,
    eBiosFileVersion = 111,
    eSystem = 112,
    eJobDone = 113,
    eShutDown = 114,
    eCheckFileResult = 115,
    eCheckFileResultEx = 116,
    eModuleInfo = 117,
    eDetailInfo = 118,
    eMicroCodeInfo = 119,
    eListBupInfo = 120,
    eGetGenericModuleInfo = 121,
    eUpdateArea = 122,
    eReject = 200,
    eRequestAction = 201,
    eAccept = 202,
    eShutdownKernel = 203,
};

class CBFlashMsg {
public:
    // The type's name; "<unknown>" for values without one (118 and 119 included).
    static const char* ToString(E_BFLASH_MSG eMsg);
};

class CParamQueue {
public:
    enum { GROWTH_MIN = 50 };

    CParamQueue();
    CParamQueue(const CParamQueue& src);
    virtual ~CParamQueue();

    // Holds a copy of src's unread bytes in a buffer of exactly that size.
    virtual CParamQueue& operator=(const CParamQueue& src);
    // Room for n more bytes behind the write position; false only when memory fails.
    virtual bool ExpandMem(int n);

    void Init();
    void CleanUp();
    void Assign(unsigned char* pBuf, unsigned int nSize);
    // Takes over pBuf, an array allocation, as buffer and content.
    void Attach(unsigned char* pBuf, unsigned int nSize);
    // Hands the unread content to the caller, who frees it with delete[].
    void Detach(unsigned char*& pBuf, unsigned int& nSize);

    bool PushBack(const CParamQueue& other);
    bool PushBack(const void* p, unsigned int n);
    bool PushBack(int i);
    bool PushBack(unsigned int u);
    // A word with strlen + 1, then the text with its zero.
    bool PushBack(const char* psz);
    // Address of nSize bytes reserved at the write position; null when no room.
    unsigned char* ReserveSpace(unsigned int nSize);

    bool PopFront(unsigned int& u);
    bool PopFront(int& i);
    bool PopFront(E_BFLASH_MSG& e);
    // False when the item's body is incomplete (its length word is taken).
    bool PopFront(CString& cs);
    // A string item into a caller's buffer of nBufSize bytes; an item longer
    // than that is refused without taking anything. A char* destination always
    // means a string item; raw bytes go through the void* form.
    bool PopFront(char* pszBuf, unsigned int nBufSize);
    bool PopFront(void* p, unsigned int n);

    unsigned char* PtrGet() const { return m_pbData != nullptr ? m_pbData + m_ulPosRead : nullptr; }
    unsigned int SizeGet() const { return m_ulPosWrite - m_ulPosRead; }
    void ResetContent() { m_ulPosRead = m_ulPosWrite = 0; }

protected:
    void Consumed(unsigned int n);

    uint32_t m_ulPosRead;
    uint32_t m_ulPosWrite;
    int m_nSizeMax;
    unsigned char* m_pbData;
    int m_nGrowthMin;
};
