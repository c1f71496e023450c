// Sections of an FFS file: the header in its per-type forms, one section with
// its body and (for encapsulations) decoded data and sub-sections, and the
// owned, ordered list of sections of a file or an encapsulation.
#pragma once

#include <cstdio>
#include <vector>

#include "CEfiGuid.h"
#include "CStoreObj.h"
#include "EfiFfs.h"

// Models firmware file sections as a tree that can be read from a stream, decoded, re-encoded and
// saved. Each section joins a header, a raw body, a decoded stream and a list of child sections,
// and that list points to further sections, which gives the nesting. Sizes are kept in the header:
// a section's total size is read and set there, not held beside the body. The budget for decoded
// data belongs to a whole scan instead of one section, so ScanBudgetReset comes before a new scan.
class CEfiFwSectionHeader : public CEfiStructT<EFI_SECTION_HEADER> {
public:
    CEfiFwSectionHeader() = default;
    // The base is default-constructed, so the assignment starts from an empty header and one copy
    // routine serves both cases.
    CEfiFwSectionHeader(const CEfiFwSectionHeader& other) : CEfiStructT<EFI_SECTION_HEADER>() { *this = other; }
    ~CEfiFwSectionHeader() override = default;

    using CEfiStructT<EFI_SECTION_HEADER>::operator=;
    CEfiFwSectionHeader& operator=(const CEfiFwSectionHeader& other);

    size_t SizeGet() const override;
    const char* ToString(CString& out) const override;
    virtual void DumpIt(int indent, CString& out) const;

    void Create(UINT8 type);
    void CreateGuidedSection(const EFI_GUID& guid, const EFI_FFS_GUIDED_SECTION_HEADER_ATTRIBUTES& attributes);
    EFI_STATUS Scan(CStoreObjMem& stream, ULONG& count);
    EFI_STATUS LoadSpecific(CStoreObj& stream, UINT32 headerSize, ULONG& count);
    EFI_STATUS Save(CStoreObj& store) const;

    // 4 for a type without a row in the type table.
    static size_t HeaderSizeGet(UINT8 type);
    // HeaderSizeGet falls back to 4 for a type it has no row for, so its result cannot show
    // whether a type is known; this check can.
    static bool IsValidType(UINT8 type);
    size_t HeaderSize() const { return SizeGet(); }
    // Gives 0 while no header is held, so callers need no null test of their own.
    UINT8 TypeGet() const { return m_p ? m_p->Type : 0; }
    // The common section header stores its size as three little-endian bytes, so 0x1234 lies there
    // as 34 12 00 and cannot be read as a plain UINT32.
    UINT32 TotalSectionSizeGet() const;
    void TotalSectionSizeSet(UINT32 size);
    const char* SectionType2Str() const;
};

// Breaks a cycle: the list needs only pointers to sections, while a section holds a list by value.
class CEfiFwSection;

class CEfiFwSectionLst {
public:
    CEfiFwSectionLst() = default;
    // A copied vector would leave two lists owning the same sections; duplicate through operator=
    // instead.
    CEfiFwSectionLst(const CEfiFwSectionLst&) = delete;
    virtual ~CEfiFwSectionLst();
    virtual const char* ToString(CString& out) const;
    virtual void DumpIt(int indent, CString& out) const;

    CEfiFwSectionLst& operator=(const CEfiFwSectionLst& other);
    // The list becomes the owner, so the same pointer must not be pushed twice or into a second
    // list.
    void Push_Back(CEfiFwSection* section);
    void cleanup();
    size_t size() const { return m_arSection.size(); }
    bool empty() const { return m_arSection.empty(); }
    // The index is unchecked and must be below size(). The list keeps ownership, yet even a const
    // list hands out a modifiable section.
    CEfiFwSection* operator[](size_t i) const { return m_arSection[i]; }

    UINT32 SizeGet() const;
    UINT32 SizeGetWithPadding() const;
    // Sections on 4-byte boundaries (none after the last); the first failure is returned.
    EFI_STATUS Save(CStoreObj& store) const;
    UINT8 CheckSum8() const;
    const char* PropertyFindRecurse(const CString& name, CString& value) const;
    EFI_STATUS WriteTo(CStoreObj& store) const;
    EFI_STATUS WriteToXml(FILE* fp, int indent) const;

    std::vector<CEfiFwSection*> m_arSection;
};

class CEfiFwSection {
public:
    enum E_COMPRESS {
        E_COMPR_INVALID = 0,
        E_COMPR_NONE = 1,
        // EFI and Tiano streams start with the same two size fields, so those alone cannot tell
        // the formats apart.
        E_COMPR_EFI_OR_TIANO = 2,
        E_COMPR_LZMA_LEGACY = 3,
        E_COMPR_TIANO = 4,
        E_COMPR_LZMA = 5,
        E_COMPR_LZMA_F86 = 6,
    };

    // Limits on what a section's data may announce: one decoded section, all
    // decoded data of one scan, and the nesting of encapsulations.
    static constexpr UINT64 MAX_UNCOMPRESSED_SECTION_SIZE = 256ull << 20;
    // 1024 << 20 is 1 GiB, so four sections at the 256 MiB limit use up a whole scan.
    static constexpr UINT64 MAX_UNCOMPRESSED_SCAN_TOTAL = 1024ull << 20;
    static constexpr int MAX_ENCAPSULATION_DEPTH = 32;
    // Starts a new budget for the decoded data of one scan.
    static void ScanBudgetReset();

    CEfiFwSection();
    CEfiFwSection(const CEfiFwSection&) = delete;
    virtual ~CEfiFwSection();
    virtual const char* ToString(CString& out) const;
    virtual void DumpIt(int indent, CString& out) const;

    CEfiFwSection& operator=(const CEfiFwSection& t);
    void cleanup();
    void Create(UINT8 type) { m_hdr.Create(type); }

    UCHAR* BodyGet() const { return m_pBody; }
    UINT32 BodySizeGet() const;
    UINT32 SizeGet() const { return m_hdr.TotalSectionSizeGet(); }
    // Changes the header only; the body buffer keeps its old allocation, so the caller must bring
    // the two into line.
    void SizeSet(UINT32 size) { m_hdr.TotalSectionSizeSet(size); }
    UINT32 SizeGetWithPadding(UINT32 alignment) const;
    void BodyFree();
    UCHAR* BodyRealloc();
    // Takes over body, an array allocation.
    EFI_STATUS BodyAttach(UCHAR* body, UINT32 size);
    EFI_STATUS BodyAssign(PUCHAR body, UINT32 size, UINT32 alignment);
    UCHAR* BodyDetach(UINT32& size);

    E_COMPRESS GetCompression() const;
    void CreateHeaderWithCompression(E_COMPRESS kind);

    EFI_STATUS SectionBdyScan(CStoreObjMem& stream, ULONG& count);
    UINT32 RawSectionBodyScan(CStoreObjMem& stream, UINT32 headerSize, ULONG& count);
    EFI_STATUS SubSectionsParse();

    EFI_STATUS UncompressSection();
    EFI_STATUS UncompressTianoCompressedSection(bool fLegacy);
    EFI_STATUS UncompressEfiCompressedSection();
    bool EfiVariantParses();
    EFI_STATUS UncompressLzmaCompressedSection(bool fUseF86Converter);

    EFI_STATUS CompressSection();
    EFI_STATUS CompressEfiCompressedSection();
    EFI_STATUS CompressLzmaCompressedSection(bool fUseF86Converter);
    EFI_STATUS CompressTianoCompressedSection(bool);

    EFI_STATUS Save(CStoreObj& store, UINT32 alignment) const;
    EFI_STATUS SectionBdySave(CStoreObj& store) const;
    size_t RawBodySave(CStoreObj& store, size_t headerSize) const;
    EFI_STATUS PaddingBytesWrite(CStoreObj& store) const;
    EFI_STATUS SubSectionsToMem(UCHAR** data, UINT32* size) const;

    UCHAR CheckSum8() const;
    int StringExtract(int offset, CString& text) const;
    EFI_STATUS FindSectionByType(EFI_SECTION_TYPE type, const CEfiFwSection*& found) const;
    const char* PropertyFindRecurse(const CString& name, CString& value) const;
    EFI_STATUS WriteTo(CStoreObj& store) const;
    EFI_STATUS WriteToXml(FILE* fp, int indent) const;
    static const char* ECompress2Str(E_COMPRESS kind);

    UINT64 m_nAllocated;
    int64_t m_llFileOffset;
    CEfiFwSectionHeader m_hdr;
    // Held as an array allocation, as BodyAttach requires; BodyGet lends this pointer without
    // giving up ownership.
    UCHAR* m_pBody;
    CStoreObjMem m_somUncompressed;
    CEfiPropertyMap m_PropertyMap;
    CEfiFwSectionLst m_SectionList;

private:
    EFI_STATUS SaveSubSectionsToScratch(CStoreObjMem& scratch, UINT32& n) const;
    bool TakeDecodeBudget(UINT64 size, const char* sig) const;
    void PropertyText(CString& extra) const;
};

// Declared without a bound, so code that includes this header cannot get the row count through
// sizeof.
extern const IdString EfiSectionTypeTable[];
