// Byte streams on memory or on a C file stream, with the alignment padding of the firmware formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "CString.h"
#include "WinTypes.h"

// 80 blanks; DumpIt texts print "%.*s" of it to indent by a count.
extern const char g_szMscSpaces[81];

// The interface copies the C stream functions so that format code runs unchanged on a file or in memory.
class CStoreObj {
public:
    static const char s_sIndent[81];  // 80 blanks for the DumpIt texts

    virtual void init() {}
    virtual void cleanup() {}
    virtual size_t fread(void* buf, size_t size, size_t count) = 0;
    virtual size_t fwrite(const void* buf, size_t size, size_t count) = 0;
    virtual int64_t tell() = 0;
    virtual int feof() = 0;
    virtual int fgetc() = 0;
    virtual int ungetc(int c) = 0;
    virtual int fputc(int c) = 0;
    virtual int fseek(long offset, int whence) = 0;
    virtual bool IsMemFile() const = 0;
    virtual size_t SizeGet() const = 0;
    virtual bool PaddingBytesWrite(ULONG alignment, char fill);
    virtual bool PaddingBytesRead(ULONG alignment, int64_t base, ULONG& count, bool tolerant);
    virtual bool PaddingReadsRequired(ULONG alignment);
    virtual void DumpIt(int indent, CString& out) const;
    virtual CStoreObj& operator=(CStoreObj& src) = 0;

protected:
    CStoreObj() = default;
    CStoreObj(const CStoreObj&) = default;
    // Streams are never deleted through the base.
    ~CStoreObj() = default;

    static int IndentClamp(int indent) { return indent < 0 ? 0 : (indent > 80 ? 80 : indent); }
};

class CStoreObjMem : public CStoreObj {
public:
    CStoreObjMem();
    // Takes over mem, allocated with new[].
    CStoreObjMem(PUCHAR mem, ULONG size);
    CStoreObjMem(const CStoreObjMem& src);

    size_t fread(void* buf, size_t size, size_t count) override;
    size_t fwrite(const void* buf, size_t size, size_t count) override;
    int64_t tell() override { return static_cast<int64_t>(m_nPos); }
    int feof() override { return m_nPos >= m_nSize; }
    int fgetc() override;
    int ungetc(int c) override;
    int fputc(int c) override;
    int fseek(long offset, int whence) override;
    bool IsMemFile() const override { return true; }
    size_t SizeGet() const override { return m_nSize; }
    void cleanup() override;
    void DumpIt(int indent, CString& out) const override;
    CStoreObj& operator=(CStoreObj& src) override;

    virtual CStoreObjMem& operator=(const CStoreObjMem& src);
    virtual CStoreObjMem& operator+=(const CStoreObjMem& src);
    virtual ~CStoreObjMem();
    virtual bool CopyFrom(PUCHAR mem, size_t count);
    virtual bool CopyFrom(const uint8_t* mem, size_t count);
    virtual UCHAR* BaseAddressGet() const { return m_pucBuf; }
    virtual void Attach(PUCHAR mem, size_t size);
    // The caller releases the returned buffer with delete[].
    virtual UCHAR* Detach(size_t* capacity = nullptr);
    virtual size_t skip(size_t size, size_t count);
    virtual int fputc(char c);
    virtual bool Resize(size_t size, bool keep);
    virtual UCHAR* AddressGet() const { return m_pucBuf + m_nPos; }
    virtual const UCHAR* AddressGetConst() const { return m_pucBuf + m_nPos; }
    virtual size_t BytesToRead() { return m_nPos < m_nSize ? m_nSize - m_nPos : 0; }
    virtual bool SaveTo(PCTSTR szFile) const;
    virtual bool LoadFrom(PCTSTR szFile);

private:
    bool WriteAt(const void* buf, size_t n);
    bool Reserve(size_t capacity);

    UCHAR* m_pucBuf;
    size_t m_nCapacity;
    size_t m_nSize;
    size_t m_nPos;
};

class CStoreObjFile : public CStoreObj {
public:
    CStoreObjFile();
    // Takes over an open stream.
    explicit CStoreObjFile(FILE* fp);
    CStoreObjFile(const char* path, bool fRead);
    // Two objects would close the same stream.
    CStoreObjFile(const CStoreObjFile&) = delete;
    CStoreObjFile& operator=(const CStoreObjFile&) = delete;

    size_t fread(void* buf, size_t size, size_t count) override;
    size_t fwrite(const void* buf, size_t size, size_t count) override;
    int64_t tell() override;
    int feof() override;
    int fgetc() override;
    int ungetc(int c) override;
    int fputc(int c) override;
    int fseek(long offset, int whence) override;
    bool IsMemFile() const override { return false; }
    size_t SizeGet() const override { return m_fp ? m_nSize : 0; }
    void cleanup() override;
    void DumpIt(int indent, CString& out) const override;
    CStoreObj& operator=(CStoreObj& src) override;

    virtual ~CStoreObjFile();
    virtual FILE* Detach();
    virtual void Attach(FILE* fp);
    virtual bool SaveTo(CStoreObj& dst);

    void sizeUpdate();

private:
    FILE* m_fp;
    size_t m_nSize;
};
