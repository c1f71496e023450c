// The boot logo FFS file: the picture file (BMP or JPEG) in a RAW section and
// its name in a USER_INTERFACE section, both inside an LZMA GUID-defined
// section. Builds such a file from a picture and takes one apart again.
#pragma once

#include <cstdint>
#include <memory>

#include "CEfiFwFile.h"
#include "CImageFile.h"
#include "CImageFileBmp.h"
#include "CStoreObj.h"
#include "CString.h"

// The FFS name of the logo file.
#define EFI_LOGO_FFS_GUID_TEXT "7BB28B99-61BB-11D5-9A5D-0090273FC14D"

typedef const CEfiFwFile* P_EFI_FW_FILE;

// A picture format that a firmware accepts.
class CSupportedImageFormat {
public:
    enum : uint32_t { KIND_BMP = 1, KIND_JPEG = 2 };

    CSupportedImageFormat() = default;
    CSupportedImageFormat(uint32_t width, uint32_t height, uint32_t colors, uint32_t kind)
        : m_ulWidth(width), m_ulHeight(height), m_ulColors(colors), m_ulKind(kind)
    {
    }

    uint32_t m_ulWidth = 0;
    uint32_t m_ulHeight = 0;
    // 2 to the power of the bits per pixel.
    uint32_t m_ulColors = 0;
    uint32_t m_ulKind = 0;
};

class CEfiOpAmiEfiLogoFfs : public CEfiFwFile {
public:
    CEfiOpAmiEfiLogoFfs();
    CEfiOpAmiEfiLogoFfs(const CEfiOpAmiEfiLogoFfs&) = delete;
    CEfiOpAmiEfiLogoFfs& operator=(const CEfiOpAmiEfiLogoFfs&) = delete;
    ~CEfiOpAmiEfiLogoFfs() override;

    using CEfiFwFile::Rebuild;
    bool RebuildFromExisting(P_EFI_FW_FILE pExisting) override;
    void DumpIt(int indent, CString& out) const override;
    // Builds sections and header from the assigned picture and the name; true
    // adds FFS_ATTRIB_CHECKSUM. The picture store is empty afterwards. An object
    // that already holds sections is built anew only from a newly assigned
    // picture; without one it is left as it is and false returned.
    virtual bool Rebuild(bool fChecksum);

    // The picture's file bytes become the picture store; false for a picture that is not valid.
    bool Assign(const CImageFile& image);
    bool GetImage(CStoreObjMem& out);
    // Name and picture from a logo file in the layout that Rebuild makes.
    bool Disassemble();

    static bool ImageFormatCheck(const CImageFileBmp& image, const std::unique_ptr<CSupportedImageFormat>& format);
    static bool ImageFormatCheck(const CImageFile& image, const std::unique_ptr<CSupportedImageFormat>& format);
    static bool ImageFormatMaxCheck(const CImageFileBmp& image,
                                    const std::unique_ptr<CSupportedImageFormat>& format);
    static bool ImageFormatMaxCheck(const CImageFile& image, const std::unique_ptr<CSupportedImageFormat>& format);

    CString m_csName;

private:
    CStoreObjMem m_somImage;
};
