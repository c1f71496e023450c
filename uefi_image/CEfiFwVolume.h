// Firmware volumes: headers, block maps, the name-ordered file map, one
// volume, and the list of the volumes of an image.
#pragma once

#include <cstdio>
#include <map>
#include <vector>

#include "CEfiFwFile.h"

// Models the firmware volumes of a UEFI image as a list of volumes, each made of a header, a block
// list, a file map and an extended header. The header, block map entry and info types are holders
// built on CEfiStructT, so each one is empty, owns its bytes or only views bytes kept elsewhere.
// Data comes in through scan functions that read a memory stream and goes out through save and
// write functions that take a store. The containers keep raw pointers, and copy construction is
// deleted on them and on the volume, so these objects are passed by pointer or reference.
class CEfiFwVolumeHeader : public CEfiStructT<EFI_FIRMWARE_VOLUME_HEADER> {
public:
    using CEfiStructT<EFI_FIRMWARE_VOLUME_HEADER>::operator=;
    CEfiFwVolumeHeader() = default;
    // Without this deletion the implicit copy constructor would use the base one, which makes a
    // view on the source's bytes. Such a copy dangles as soon as the source frees or replaces its
    // buffer. Assignment stays available and makes an owned copy.
    CEfiFwVolumeHeader(const CEfiFwVolumeHeader&) = delete;
    virtual void DumpIt(int indent, CString& out) const;
    virtual EFI_STATUS Save(CStoreObj& store) const;
    // An offset of zero marks a volume without an extended header; an empty holder gives the same
    // answer, so callers may ask before a header is loaded.
    virtual bool HasExtended() const { return m_p && m_p->ExtHeaderOffset != 0; }
};

// The base class sizes its comparison, checksum and write functions through the virtual SizeGet,
// so the override here makes them reach past the fixed structure into the entries. Assignment from
// another holder asks that holder's SizeGet and takes the entries along, while assignment from a
// raw pointer copies sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) bytes only.
class CEfiFwVolumeExtendedHeader : public CEfiStructT<EFI_FIRMWARE_VOLUME_EXT_HEADER> {
public:
    using CEfiStructT<EFI_FIRMWARE_VOLUME_EXT_HEADER>::operator=;
    CEfiFwVolumeExtendedHeader() = default;
    CEfiFwVolumeExtendedHeader(const CEfiFwVolumeExtendedHeader&) = delete;
    // The whole extended header, entries included.
    size_t SizeGet() const override;
    virtual void DumpIt(int indent, CString& out) const;
    virtual EFI_STATUS SaveIfExists(unsigned long volumeStart, unsigned short extHeaderOffset, CStoreObj& store) const;
    EFI_STATUS Save(CStoreObj& store) const;
    const char* GetKnownVolumeName() const;
};

class CEfiFwBlockMapEntry : public CEfiStructT<EFI_FV_BLOCK_MAP_ENTRY> {
public:
    using CEfiStructT<EFI_FV_BLOCK_MAP_ENTRY>::operator=;
    // One object shared by the whole program: a write through a pointer to it is seen by everyone
    // who holds that pointer.
    static EFI_FV_BLOCK_MAP_ENTRY s_StaticSentinel;

    CEfiFwBlockMapEntry() = default;
    CEfiFwBlockMapEntry(unsigned long length, int numBlocks);
    CEfiFwBlockMapEntry(const CEfiFwBlockMapEntry&) = delete;
    virtual void DumpIt(int indent, CString& out) const;
    static CEfiFwBlockMapEntry* CreateStaticSentinel();
};

class CEfiFwVolumeBlockLst {
public:
    CEfiFwVolumeBlockLst() = default;
    // A memberwise copy would leave two lists holding the same entry pointers, each running
    // cleanup on them in its destructor.
    CEfiFwVolumeBlockLst(const CEfiFwVolumeBlockLst&) = delete;
    virtual ~CEfiFwVolumeBlockLst() { cleanup(); }
    virtual EFI_STATUS Save(CStoreObj& store) const;
    virtual EFI_STATUS WriteToXml(FILE* fp, int indent) const;
    virtual void DumpIt(int indent, CString& out) const;

    EFI_STATUS BlockListScan(CStoreObjMem& stream, int count);
    void Push_Back(CEfiFwBlockMapEntry* entry);
    void cleanup();
    CEfiFwVolumeBlockLst& operator=(const CEfiFwVolumeBlockLst& other);
    UINT16 CheckSum16() const;
    // An entry takes 8 bytes on the medium, so three entries give 24. Every pointer in the vector
    // counts, including a terminating entry if one was pushed.
    size_t SizeGet() const { return 8 * m_arBlocks.size(); }

    std::vector<CEfiFwBlockMapEntry*> m_arBlocks;
};

class CEfiFwFileMap {
public:
    CEfiFwFileMap() = default;
    CEfiFwFileMap(const CEfiFwFileMap&) = delete;
    virtual ~CEfiFwFileMap() { cleanup(); }
    virtual void DumpIt(int indent, CString& out) const;

    void Insert(CEfiFwFile* file);
    EFI_STATUS FileFindByName(const CEfiGuid& name, std::vector<const CEfiFwFile*>& found, EFI_FFS_FILE_STATE required,
                              EFI_FFS_FILE_STATE forbidden) const;
    EFI_STATUS FileFindByName(const CEfiGuid& name, std::vector<CEfiFwFile*>& found, EFI_FFS_FILE_STATE required,
                              EFI_FFS_FILE_STATE forbidden);
    EFI_STATUS FindFileByType(EFI_FV_FILETYPE type, std::vector<CEfiFwFile*>& found) const;
    UINT32 SizeGet() const;
    void VolumeAttributesSet(const EFI_FVB_ATTRIBUTES_2& attributes);
    EFI_STATUS SaveOnIndex(CStoreObj& store) const;
    EFI_STATUS Save(CStoreObj& store) const;
    EFI_STATUS Write(CStoreObj& store) const;
    void CopyFrom(const CEfiFwFileMap& other, EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden);
    void cleanup();
    EFI_STATUS WriteToXml(FILE* fp, int indent) const;
    size_t size() const { return m_arByIndex.size(); }

    // A multimap, because two files may carry the same GUID; files with equal names stay in
    // insertion order. The key is a CEfiGuid by value with its own 16 bytes, so it does not depend
    // on the file's buffer, and CEfiGuid::operator< sets the order. size() counts m_arByIndex
    // instead, so a change to one container alone makes the count and the lookup by name disagree.
    std::multimap<CEfiGuid, CEfiFwFile*> m_mapByName;
    std::vector<CEfiFwFile*> m_arByIndex;
};

// Unlike the other holders this one keeps the implicit copy constructor, so a copy-constructed
// object is a view that must not outlive its source, while assigning one object to another copies
// the bytes.
class CEfiFwVolumeInfo : public CEfiStructT<EFI_FV_INFO> {};

class CEfiFwVolume {
public:
    CEfiFwVolume();
    CEfiFwVolume(const CEfiFwVolume&) = delete;
    virtual ~CEfiFwVolume();
    virtual void DumpIt(int indent, CString& out) const;

    EFI_STATUS VolumeScan(CStoreObjMem& stream, const CEfiGuidSet& accepted);
    EFI_STATUS VolumeBodyFilesScan(CStoreObjMem& stream);
    EFI_STATUS Save(CStoreObj& store, bool fVolumePadding) const;
    uint64_t SizeGetWithPadding() const;
    uint32_t SizeGet() const;
    void RebuildBlockMap();
    EFI_STATUS InitFrom(const CEfiFwVolume* src);
    EFI_STATUS CopyFrom(const CEfiFwVolume* src, EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden);
    EFI_STATUS CopyNamedFilesFromVolume(const CEfiFwVolume* src, std::vector<CEfiGuid>& names,
                                        std::vector<unsigned char>& required, std::vector<unsigned char>& forbidden,
                                        int& count);
    EFI_STATUS InitializeAndCopyNamedFiles(const CEfiFwVolume* src, std::vector<CEfiGuid>& names,
                                           std::vector<unsigned char>& required,
                                           std::vector<unsigned char>& forbidden);
    // The constness of the pointer selects the overload, so adding or dropping a const at a call
    // site changes which function runs.
    void FileInsert(const CEfiFwFile* file);
    void FileInsert(CEfiFwFile* file);
    EFI_STATUS FileFindByName(const CEfiGuid& name, std::vector<const CEfiFwFile*>& found, EFI_FFS_FILE_STATE required,
                              EFI_FFS_FILE_STATE forbidden) const;
    EFI_STATUS FileFindByName(const CEfiGuid& name, std::vector<CEfiFwFile*>& found, EFI_FFS_FILE_STATE required,
                              EFI_FFS_FILE_STATE forbidden);
    EFI_STATUS FindFileByType(EFI_FV_FILETYPE type, std::vector<CEfiFwFile*>& found) const;
    // Goes straight to the file map; the volume header, block list and extended header take no
    // part.
    EFI_STATUS WriteAllFiles(CStoreObj& store) const { return m_FileMap.Write(store); }
    EFI_STATUS VolumeInfoGet(CEfiFwVolumeInfo& info) const;
    void FvLengthSet(uint64_t length);
    void HeaderCheckSumUpdate();
    // Gives 0 for an empty header, which a caller cannot tell from a header whose attribute bits
    // are all clear.
    EFI_FVB_ATTRIBUTES_2 AttributesGet() const { return m_hdr.m_p ? m_hdr.m_p->Attributes : 0; }
    int64_t FileOffsetGet() const { return m_llFileOffset; }
    EFI_STATUS PaddingBytesRead(CStoreObj& stream, ULONG alignment);
    void PaddingBytesWrite(CStoreObj& store, UCHAR code) const;
    const char* VolumeName2Str() const;
    EFI_STATUS WriteToXml(FILE* fp, int indent) const;
    void cleanup();

    int64_t m_llFileOffset;
    CEfiFwVolumeHeader m_hdr;
    CEfiFwVolumeBlockLst m_BlockLst;
    CEfiFwFileMap m_FileMap;
    CEfiFwVolumeExtendedHeader m_ExtHdr;
    int64_t m_llScanBase;

private:
    // Lays the volume out behind an owned copy of the header, which gets the
    // length and checksum of the layout; the held header is never changed.
    EFI_STATUS Layout(CStoreObjMem& mem, bool fVolumePadding, uint64_t& size, uint64_t& pad) const;
};

class CEfiFwVolumeLst {
public:
    CEfiFwVolumeLst();
    CEfiFwVolumeLst(const CEfiFwVolumeLst&) = delete;
    virtual ~CEfiFwVolumeLst();
    virtual void DumpIt(int indent, CString& out) const;

    EFI_STATUS Scan(CStoreObjMem& image, int64_t base);
    EFI_STATUS Save(CStoreObj& store) const;
    void VolumePaddingSet(bool fPadding) { m_fVolumePadding = fPadding; }
    uint64_t TotalSizeGet() const;
    void SupportedVolumeGuidAdd(const CEfiGuid& guid, bool fClear);
    // Replaces the whole set: the assignment deletes the GUID objects held so far, so pointers to
    // them become invalid. A malformed text is not dropped but becomes a zero GUID in the set.
    void SupportedVolumeGuidsSet(const std::vector<CString>& texts) { m_SupportedGuids = texts; }
    // Clears texts first. The result follows the addresses of the GUID objects, not the order in
    // which the texts were given.
    void SupportedVolumeGuidsGet(std::vector<CString>& texts) const { m_SupportedGuids.Get(texts); }
    void Push_Back(CEfiFwVolume* volume);
    void RebuildBlockMaps();
    EFI_STATUS WriteToXml(FILE* fp, int indent) const;
    void cleanup();
    size_t size() const { return m_arVolume.size(); }
    // Not range checked: i must be below size(). The caller gets the list's own pointer, not a
    // copy.
    CEfiFwVolume* operator[](size_t i) const { return m_arVolume[i]; }

    std::vector<CEfiFwVolume*> m_arVolume;
    CEfiGuidSet m_SupportedGuids;
    bool m_fVolumePadding;
    // The image buffer given up by a stream whose scan failed part-way: the
    // volumes found before the failure point into it.
    UCHAR* m_pKeptImage;
};

const char* FileState2Str(EFI_FFS_FILE_STATE state, CString& out);
