// What the payload FFS builders share: making and copying sections, laying a
// file out like an existing one, and finishing header, size and checksums.
#pragma once

#include <vector>

#include "CEfiFwFile.h"
#include "CString.h"

namespace ffsbuild {

// Section sizes are 24-bit: a larger section cannot be written.
constexpr UINT32 MAX_SECTION_SIZE = 0xFFFFFF;
constexpr UINT8 STATE_VALID = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

typedef std::vector<CEfiFwSection*> SectionVector;

void SectionsFree(SectionVector& sections);
// The file's section list becomes the given sections (taken over); the old ones are freed.
void SectionsReplace(CEfiFwFile& file, SectionVector& sections);

// A new section with an owned header of the type; null after an allocation
// failure, traced as "Exception" with failText.
CEfiFwSection* NewSection(UINT8 type, const char* sig, const char* failText);
// A section of the type holding a copy of the bytes; null (traced) when it
// cannot be made or would be too large.
CEfiFwSection* NewDataSection(UINT8 type, const UCHAR* data, UINT32 size, const char* sig, const char* failText);
// A self-contained copy of a section, null (traced) after an allocation failure.
CEfiFwSection* CopySection(const CEfiFwSection& section, const char* sig, const char* failText);
// A USER_INTERFACE section from the name with its body padded to the alignment; null for an empty name.
CEfiFwSection* NewUserInterfaceSection(CEfiFwFile& file, const CString& name, UINT32 alignment);

// Compresses an encapsulation of the kind around the sections (taken over in
// any case); null (traced) when it cannot be made or compressed.
CEfiFwSection* NewEncapsulation(CEfiFwSection::E_COMPRESS kind, SectionVector& inner, const char* sig,
                                const char* failText);

// Sections of a file laid out like existing: the user-interface, depex and
// data sections that sit at top level in existing stay at top level, the
// others go into one new encapsulation of the last kind found among them
// (order user interface, depex, data). The depex is copied when fDepex and
// found; the user interface is copied, or made from the name padded to 4
// bytes; data (taken over) is the new data section. False (traced) when a
// section cannot be made or compressed; out is then empty.
bool LayOutLikeExisting(const CEfiFwFile* existing, UINT8 dataType, bool fDepex, CEfiFwSection* data,
                        const CString& name, SectionVector& out, const char* sig);

// Makes the header (name, type, attributes, state 0x07 for the volume
// attributes already held), sets the file size from the section list and
// computes the checksums. With FFS_ATTRIB_CHECKSUM the file checksum covers
// the section bytes as Save writes them.
bool FinishFile(CEfiFwFile& file, const EFI_GUID& name, UINT8 type, UINT8 attributes, const char* sig);

// The sum of the bytes that Save writes for the file's sections.
bool SectionBytesSum(const CEfiFwFile& file, UINT8& sum);

EFI_GUID GuidFromText(const char* text);

}  // namespace ffsbuild
