// String store of the OVK_ structures: the base of every info class, with the
// helpers that place texts behind a structure head and take them out again.
// All helpers work on one caller-owned byte range, its start and its length.
#pragma once

#include <cstdint>
#include <new>

#include "CString.h"

class CMultiStoreBase {
public:
    // Places the first text of a chain at ulOffset; the number of texts that did
    // not fit (0 or 1). A text that does not fit is traced and not written.
    static uint32_t CopyAssist(char* pStructBaseAdr, uint32_t ulMaxSize, uint32_t& ulNewOffset,
                               const CString& csNewString, uint32_t ulOffset);
    // Places the next text of a chain behind the previous one's NUL.
    static uint32_t CopyAssist(char* pStructBaseAdr, uint32_t ulMaxSize, uint32_t& ulNewOffset,
                               const CString& csNewString, uint32_t ulOldOffset, const CString& csOldString);
    // One text out of a structure; empty for offset 0, an offset at or beyond
    // ulMaxSize, or a text whose NUL lies at or beyond ulMaxSize (0: no limit).
    static void StringFromStruct(CString& csOut, const char* pStruct, uint32_t ulOffset, uint32_t ulMaxSize);
    // The reader form of the converters: offset 0 is an empty text; false when
    // the offset leaves the ulMaxSize bytes or the text's NUL is not inside them.
    static bool StringFromStructChecked(CString& csOut, const char* pStruct, uint32_t ulOffset, uint32_t ulMaxSize);
    // Places a text at ulPos; the position behind it. A text that does not fit
    // is cut in front of a NUL on the last byte, and ulMaxSize - 1 is returned.
    static uint32_t VariableStringSet(void* pStruct, const CString& csText, uint32_t ulPos, uint32_t ulMaxSize);
};

template <class T>
class CMultiStoreObj : public CMultiStoreBase {
public:
    CMultiStoreObj() : m_pFlatBuffer(nullptr), m_ulFlatBufferSize(0) {}
    // A copy takes the values, never the other's flat buffer.
    CMultiStoreObj(const CMultiStoreObj&) : CMultiStoreObj() {}
    CMultiStoreObj& operator=(const CMultiStoreObj&) { return *this; }
    virtual ~CMultiStoreObj() { delete[] m_pFlatBuffer; }

    // Makes the flat buffer hold the object as a structure; false when the
    // buffer cannot be allocated.
    virtual bool InitFlatBuffer(uint32_t ulMinSize)
    {
        uint32_t ulSize = StructMaxSize();
        if (ulMinSize > ulSize)
            ulSize = ulMinSize;
        if (!ReallocFlatBuffer(ulSize))
            return false;
        CopyData(reinterpret_cast<T*>(m_pFlatBuffer), m_ulFlatBufferSize);
        return true;
    }
    // Zero-fills ulLength bytes from pStruct and writes the object there.
    virtual void CopyData(T* pStruct, uint32_t ulLength) = 0;
    // The bytes the writer needs for the current content.
    virtual uint32_t StructMaxSize() = 0;
    // Reads the caller's structure of ulMaxSize bytes; true on success.
    virtual bool FromStruct(const T* pStruct, uint32_t ulMaxSize) = 0;
    // Writes with size check; on a short *pulMaxSize it answers the size needed.
    virtual bool ToStruct(T* pStruct, uint32_t* pulMaxSize) = 0;

    // Ensures a flat buffer of at least ulSize bytes; false (no buffer, size 0)
    // when it cannot be allocated.
    bool ReallocFlatBuffer(uint32_t ulSize)
    {
        if (m_pFlatBuffer != nullptr && m_ulFlatBufferSize >= ulSize)
            return true;
        delete[] m_pFlatBuffer;
        m_pFlatBuffer = new (std::nothrow) uint8_t[ulSize != 0 ? ulSize : 1];
        m_ulFlatBufferSize = m_pFlatBuffer != nullptr ? ulSize : 0;
        return m_pFlatBuffer != nullptr;
    }
    T* GetStructPtr() { return reinterpret_cast<T*>(m_pFlatBuffer); }
    uint32_t GetFlatBufferSize() const { return m_ulFlatBufferSize; }

private:
    uint8_t* m_pFlatBuffer;
    uint32_t m_ulFlatBufferSize;
};
