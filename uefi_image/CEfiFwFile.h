// Files of the firmware file system: the FFS header and the file with its
// body or its sections.
#pragma once

#include <cstdio>

#include "CEfiFwSection.h"
#include "EfiFfs.h"

// Only pointers to the volume appear here, so this declaration is enough and the volume's own
// header need not be included.
class CEfiFwVolume;

// Pairs an FFS file header with the attributes of the volume it belongs to. The on-disk header has
// no field for those attributes, so the object carries them beside it.
class CEfiFwFfsFileHeader : public CEfiStructT<EFI_FFS_FILE_HEADER> {
public:
    CEfiFwFfsFileHeader() : m_VolumeAttributes(0) {}
    explicit CEfiFwFfsFileHeader(const EFI_FVB_ATTRIBUTES_2& attributes) : m_VolumeAttributes(attributes) {}
    // Starts as an empty header with attributes 0 and leaves the copying to operator=, so the
    // rules for copying stand in one place.
    CEfiFwFfsFileHeader(const CEfiFwFfsFileHeader& other) : CEfiStructT<EFI_FFS_FILE_HEADER>(), m_VolumeAttributes(0)
    {
        *this = other;
    }
    ~CEfiFwFfsFileHeader() override = default;

    using CEfiStructT<EFI_FFS_FILE_HEADER>::operator=;
    // Declaring this operator hides the assignments of the base class; the using line above keeps
    // them callable.
    CEfiFwFfsFileHeader& operator=(const CEfiFwFfsFileHeader& other);

    // 32 for the large form, else 24; free space (24 bytes of 0xFF) has 24.
    size_t SizeGet() const override;
    const char* ToString(CString& out) const override;
    virtual void DumpIt(int indent, CString& out) const;

    EFI_STATUS Scan(CStoreObjMem& stream, CEfiFwVolume* volume);
    // Takes the attributes from the caller, since there is no volume object to ask for them.
    EFI_STATUS ScanOutsideOfAVolume(CStoreObjMem& stream, EFI_FVB_ATTRIBUTES_2 attributes);
    void Create(const EFI_GUID& name, const unsigned char& type);

    UINT32 FileSizeGet() const;
    void FileSizeSet(unsigned int size);
    static void FileSizeSet(unsigned int size, EFI_FFS_FILE_HEADER* header);
    void FileAttributesSet(const EFI_FFS_FILE_ATTRIBUTES& attributes);
    const EFI_FFS_FILE_ATTRIBUTES& FileAttributesGet() const;
    void StateGet(EFI_FFS_FILE_HEADER_STATE& state) const;
    void StateSet(const EFI_FFS_FILE_HEADER_STATE& state);
    UINT8 FileState() const;
    void VolumeAttributesSet(const EFI_FVB_ATTRIBUTES_2& attributes);
    EFI_FVB_ATTRIBUTES_2 VolumeAttributesGet() const { return m_VolumeAttributes; }
    void RebuildCheckSum();
    UCHAR MakeCheckSum8() const;
    bool IsPaddingHeader() const;
    // Gives 0 when no header is set, so a caller that must tell this from a stored type 0 has to
    // test m_p.
    UINT8 TypeGet() const { return m_p ? m_p->Type : 0; }
    // Takes bits 3 to 5 of Attributes, so the result lies in 0 to 7. Attributes 0x28, for example,
    // gives 0x28 >> 3 = 5. A missing header gives 0.
    UINT8 AlignmentCodeGet() const { return m_p ? static_cast<UINT8>((m_p->Attributes >> 3) & 7) : 0; }

    const char* FileType2Str() const;
    static const char* FileType2Str(unsigned char type);
    const char* Name2Str(CString& out) const;
    const char* FileAttributes2Str(CString& out) const;
    const char* State2Str() const;
    const char* IntegrityCheck2Str(CString& out) const;

    EFI_FVB_ATTRIBUTES_2 m_VolumeAttributes;

private:
    EFI_STATUS ScanCommon(CStoreObjMem& stream, EFI_FVB_ATTRIBUTES_2 attributes, CEfiFwVolume* volume);
    bool EnsureLargeRoom();
};

struct AlignMapRow {
    UINT32 ulAlignment;
    UINT32 ulCode;
    UINT32 ulMask;
};

struct HeaderDataAlignRow {
    UINT32 ulCode;
    UINT32 ulAlignment;
    UINT32 ulLog2;
};

// Joins the header, the body bytes and the list of sections of one file. Copying has its own
// constructor and operator= because m_pBody is a raw pointer: a member-wise copy would leave two
// files with the same buffer.
class CEfiFwFile {
public:
    // The number of rows is part of the type. A definition with fewer rows would still compile and
    // fill the rest with zeros, so change the count together with the rows.
    static const AlignMapRow AlignMap[8];
    static const HeaderDataAlignRow s_arHeaderDataAlign[11];

    CEfiFwFile();
    explicit CEfiFwFile(const EFI_FVB_ATTRIBUTES_2& attributes);
    CEfiFwFile(const CEfiFwFile& other);
    // Virtual, so that a derived file can be deleted through a pointer to this class.
    virtual ~CEfiFwFile();
    virtual const char* ToString(CString& out) const;
    virtual EFI_STATUS Save(CStoreObj& store, bool fAlign) const;
    virtual bool Rebuild();
    virtual bool RebuildFromExisting(const CEfiFwFile* existing);
    virtual void DumpIt(int indent, CString& out) const;

    CEfiFwFile& operator=(const CEfiFwFile& t);
    UCHAR* BodyRealloc();
    void BodyCleanUp();
    void cleanup() { BodyCleanUp(); }

    UINT32 FileSizeGet() const;
    bool FileSizeSet(unsigned int size);
    UINT32 BodySizeGet() const;
    // The pointer leads into the header itself, so it is good only while m_hdr keeps that header.
    // It is null when there is no header.
    const EFI_GUID* NameGet() const { return m_hdr.m_p ? &m_hdr.m_p->Name : nullptr; }
    // The attributes are kept in m_hdr alone; the file holds no second copy that could differ.
    void VolumeAttributesSet(const EFI_FVB_ATTRIBUTES_2& attributes) { m_hdr.VolumeAttributesSet(attributes); }
    bool IsPaddingFile() const { return m_hdr.IsPaddingHeader(); }
    bool HasSections() const;
    UINT32 AlignValueGet(UCHAR code) const;
    UINT32 AlignmentGet() const;

    EFI_STATUS FileBdyScan(CStoreObjMem& stream, bool fVolume);
    EFI_STATUS FileScanOutsideOfAVolume(CStoreObjMem& stream, EFI_FVB_ATTRIBUTES_2 attributes);
    EFI_STATUS FileBdyScanFfsMax(CStoreObj& store, ULONG size);

    // The const form hands out a section for reading only; the overload below gives one the caller
    // may change.
    EFI_STATUS FindSectionByType(EFI_SECTION_TYPE type, const CEfiFwSection*& section) const;
    EFI_STATUS FindSectionByType(EFI_SECTION_TYPE type, CEfiFwSection*& section);
    bool LookUpDataAndDepExAndUserInterfaceSection(const CEfiFwFile* existing, UINT8 dataType, CEfiFwSection*& data,
                                                   CEfiFwSection::E_COMPRESS& dataKind, CEfiFwSection*& depex,
                                                   CEfiFwSection::E_COMPRESS& depexKind, CEfiFwSection*& ui,
                                                   CEfiFwSection::E_COMPRESS& uiKind);
    bool CreateUserInterfaceSection(const CString& name, CEfiFwSection*& section, UINT32 alignment);
    EFI_STATUS PaddingFileWrite(CStoreObj& store) const;
    EFI_STATUS CreateCompatibilityFileForExtendedHeader(size_t extHeaderSize);
    // Passes on the status of the section list; the header and m_pBody take no part.
    EFI_STATUS WriteTo(CStoreObj& store) const { return m_SectionList.WriteTo(store); }
    void RebuildCheckSum();
    static UINT16 CheckSum16(const void* data, unsigned long size);
    static UINT8 CheckSum8(const void* data, unsigned int count);
    EFI_STATUS WriteToXml(FILE* fp, int indent) const;

    int64_t m_llFileOffset;
    CEfiFwFfsFileHeader m_hdr;
    UCHAR* m_pBody;
    UINT32 m_nAllocated;
    // Owns its sections and deletes them in its destructor, so pointers to them must not be used
    // after the file is gone.
    CEfiFwSectionLst m_SectionList;

private:
    // The entries of the microcode file, at trace level 6.
    void TraceMicrocode() const;
};

// Declared without a length, so code that includes this header cannot use sizeof to count the
// rows.
extern const IdString EfiFileTypeTable[];
