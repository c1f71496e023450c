// Payload FFS files built from a payload in memory: an option ROM as a
// free-form file, a DXE driver and a free-form file with a name.
#pragma once

#include "CBinaryImage.h"
#include "CEfiFwFile.h"
#include "CEfiGuid.h"
#include "CEfiOpAmiEfiLogoFfs.h"
#include "CString.h"

// An option ROM: a DXE_DEPEX section and a COMPRESSION section holding the
// payload in a RAW section.
class CEfiOpromFfs : public CEfiFwFile, public CBinaryImage {
public:
    CEfiOpromFfs() = default;
    CEfiOpromFfs(const CEfiOpromFfs&) = delete;
    CEfiOpromFfs& operator=(const CEfiOpromFfs&) = delete;
    ~CEfiOpromFfs() override = default;

    using CBinaryImage::Save;
    using CEfiFwFile::Save;
    // Takes over a DXE_DEPEX section and a COMPRESSION section (its first
    // section as the RAW section) that the file already holds.
    bool Rebuild() override;
    bool RebuildFromExisting(P_EFI_FW_FILE pExisting) override;
    void DumpIt(int indent, CString& out) const override;

    bool AssignData(PUCHAR pucData, ULONG ulSzData);

    CEfiGuid m_FfsName;
    CString m_csName;
};

// A DXE driver: the PE32 image and the name inside a COMPRESSION section.
class CEfiDxeDrvrFfs : public CEfiFwFile, public CBinaryImage {
public:
    CEfiDxeDrvrFfs() = default;
    CEfiDxeDrvrFfs(const CEfiDxeDrvrFfs&) = delete;
    CEfiDxeDrvrFfs& operator=(const CEfiDxeDrvrFfs&) = delete;
    ~CEfiDxeDrvrFfs() override = default;

    using CBinaryImage::Save;
    using CEfiFwFile::Save;
    bool Rebuild() override;
    bool RebuildFromExisting(P_EFI_FW_FILE pExisting) override;
    void DumpIt(int indent, CString& out) const override;

    bool AssignData(PUCHAR pucData, ULONG ulSzData);

    CEfiGuid m_FfsName;
    CString m_csName;
};

// A free-form file: the name and the RAW payload inside a COMPRESSION
// section; name and type come from the header the file already holds.
class CEfiFreeFormFfs : public CEfiFwFile {
public:
    CEfiFreeFormFfs() = default;
    CEfiFreeFormFfs(const CEfiFreeFormFfs&) = delete;
    CEfiFreeFormFfs& operator=(const CEfiFreeFormFfs&) = delete;
    ~CEfiFreeFormFfs() override = default;

    bool Rebuild() override;
    bool RebuildFromExisting(P_EFI_FW_FILE pExisting) override;
    void DumpIt(int indent, CString& out) const override;

    CBinaryImage m_Payload;
    CString m_csName;
};
