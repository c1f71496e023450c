// The server's record of one update or configuration package: name, the
// module's verdict, BIOS version, build date, updatable areas and the
// confirmations an update from it needs.
#pragma once

#include <cstdint>

#include "CConfirmFlags.h"
#include "CString.h"
#include "Ovk2Records.h"
#include "Ovk2Types.h"

// Areas a package can update; each bit mirrors the package-check flag of the same name.
class CUsageFlags {
public:
    enum : uint32_t {
        fBiosUpdate = 0x001,
        fNvramUpdate = 0x002,
        fNvramCrossUpdateSupported = 0x004,
        fDebugCodeArea = 0x008,
        fLogoArea = 0x010,
        fSystemDataArea = 0x020,
        fSetupSettingsArea = 0x040,
        fBootOrderVariablesArea = 0x080,
        fPasswordArea = 0x100,
        USAGE_ALL = 0x1FF,
    };

    CUsageFlags() : m_dwFlags(0) {}
    explicit CUsageFlags(uint32_t dwFlags) : m_dwFlags(dwFlags) {}

    uint32_t Get() const { return m_dwFlags; }
    void Set(uint32_t dwFlags) { m_dwFlags = dwFlags; }
    bool IsSet(uint32_t dwMask) const { return (m_dwFlags & dwMask) != 0; }
    void Put(uint32_t dwMask, bool fOn)
    {
        if (fOn)
            m_dwFlags |= dwMask;
        else
            m_dwFlags &= ~dwMask;
    }

    // "BIOS, Setup Settings, ..." without the trailing separator; empty for no area.
    const char* AreasToString(CString& out) const;

private:
    uint32_t m_dwFlags;
};

class CBupAssessment {
public:
    CBupAssessment();
    CBupAssessment(const CBupAssessment& other);
    CBupAssessment& operator=(const CBupAssessment& other);
    virtual ~CBupAssessment();

    void init();
    CString& Name() { return m_csName; }
    const CString& Name() const { return m_csName; }
    CString& BiosVer() { return m_csBiosVer; }
    const CString& BiosVer() const { return m_csBiosVer; }

    enum { IMAGE_SIZE = 56 };
    // The record image of the client message (native byte order, reserved bytes zero).
    void ImageWrite(uint8_t* pImage) const;

    CArcType m_ArcType;
    CString m_csName;
    CString m_csBiosVer;
    CBupUsability m_Usability;
    CBupConsistency m_Consistency;
    CConfirmFlags m_confirmflags;
    CSuperTime m_BuildTime;  // time 0: the package has no date
};

class CBupAssessmentEx : public CBupAssessment {
public:
    CBupAssessmentEx();
    CBupAssessmentEx(const CBupAssessmentEx& other);
    CBupAssessmentEx& operator=(const CBupAssessmentEx& other);
    // Takes the base part; BIOS and NVRAM become updatable, the ME text is dropped.
    CBupAssessmentEx& operator=(const CBupAssessment& other);
    ~CBupAssessmentEx() override;

    enum { IMAGE_SIZE_EX = 72 };
    void ImageWriteEx(uint8_t* pImage) const;

    void TraceOut(unsigned int uLevel, const char* pszTitle) const;

    CUsageFlags m_UsageFlags;
    CString m_csMeFirmwareVersion;
};

// The areas a package can update, as the module's verdict names them.
void UsageFlagsFromVerdict(const COvk2BupInfo& info, CUsageFlags& usage);

// Consistency tests of a module verdict: valid means incomplete-valid-by-user,
// incomplete-valid or complete-valid; the selected areas must also be carried.
bool IsConsistencyValid(const COvk2BupInfo& info);
bool IsConsistencyValidWithSelectedAreas(const COvk2BupInfo& info, bool fBios, bool fSettings, bool fPassword,
                                         bool fLogo, bool fSysData, bool fBootOrder);
