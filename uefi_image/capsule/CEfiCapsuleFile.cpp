/*
 * Builds the 32-byte capsule header and puts it in front of a payload file's bytes in a memory
 * store. TransferFileWithHeaderTo takes the payload size from the opened file, has
 * StoreFileHeaderTo write the header, then appends the file content.
 */
#include "CEfiCapsuleFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CZoltTrace.h"

namespace {
const char kSig[] = "CEfiCapsuleFile";
}

// The returned pointer is the text inside out, so it lives only as long as out stays unchanged.
// Without an attached header the text is empty.
const char* CEfiCapsuleFile::ToString(CString& out) const
{
    if (!m_p) {
        out.Empty();
        return out;
    }
    CString guid;
    out.Format("CapsuleGuid=%s,HeaderSize=%lu,Flags=0x%8.8lx,CapsuleImageSize=%lu,SequenceNumber=%lu",
               CEfiGuid::Guid2Str(m_p->CapsuleGuid, guid), static_cast<unsigned long>(m_p->HeaderSize),
               static_cast<unsigned long>(m_p->Flags), static_cast<unsigned long>(m_p->CapsuleImageSize),
               static_cast<unsigned long>(m_p->SequenceNumber));
    return out;
}

bool CEfiCapsuleFile::StoreFileHeaderTo(const EFI_GUID& guidFirmwareClass, uint32_t payloadSize,
                                        uint32_t ulCapsuleFlags, CStoreObjMem& output)
{
    CString cs;
    g_trc.OutTV2(3, kSig, "Enter", "", "guidFirmwareClass=%s, ulCapsuleFlags=0x%8.8lx",
                 CEfiGuid::Guid2Str(guidFirmwareClass, cs), static_cast<unsigned long>(ulCapsuleFlags));
    _tagCapsuleShortHeader h;
    // Leaves SequenceNumber, which is not assigned below, at 0.
    memset(&h, 0, sizeof(h));
    h.CapsuleGuid = guidFirmwareClass;
    h.HeaderSize = sizeof(h);
    h.Flags = ulCapsuleFlags;
    // The image size counts the header too: a payload of 1000 bytes gives 1032.
    h.CapsuleImageSize = payloadSize + static_cast<uint32_t>(sizeof(h));
    const bool ret = output.fwrite(&h, sizeof(h), 1) == 1;
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s", ret ? "true" : "false");
    return ret;
}

bool CEfiCapsuleFile::TransferFileWithHeaderTo(const EFI_GUID& guidFirmwareClass, uint32_t ulCapsuleFlags,
                                               PCTSTR szInputPath, CStoreObjMem& somOutput)
{
    FILE* fp = szInputPath ? fopen(szInputPath, "rb") : nullptr;
    if (!fp) {
        g_trc.OutTV2(1, kSig, "Internal", "Can't open input file", "szInputPath='%s'", szInputPath ? szInputPath : "");
        return false;
    }
    CStoreObjFile file(fp);  // closes the file
    // The header must go in before the payload, since both are written one after the other to the
    // same store.
    StoreFileHeaderTo(guidFirmwareClass, static_cast<uint32_t>(file.SizeGet()), ulCapsuleFlags, somOutput);
    const bool ret = file.SaveTo(somOutput);
    if (!ret)
        g_trc.OutTV2(1, kSig, "Internal", "Can't store data in somOutput", "%s", "");
    return ret;
}
