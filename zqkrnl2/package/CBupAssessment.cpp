/*
 * Keeps the assessment of a package, copies it, and turns it into text, trace output and a fixed
 * binary image. CBupAssessment holds the common fields, while CBupAssessmentEx adds usage flags
 * and an ME version and extends the image behind the base part. The free functions at the end work
 * on the module's verdict instead: one translates its area booleans into CUsageFlags, the others
 * decide whether its consistency and areas suffice for a chosen update.
 */
#include "CBupAssessment.h"

#include <cstring>

#include "CZoltTrace.h"

namespace {

// Cuts commas and blanks off the end: "BIOS, " has six characters, n drops to 4 and "BIOS"
// remains. An empty string stays empty.
void TrailingSeparatorsRemove(CString& cs)
{
    int n = cs.GetLength();
    while (n > 0 && (cs[n - 1] == ',' || cs[n - 1] == ' '))
        --n;
    cs = cs.Left(n);
}

// Copies the bytes with memcpy, so pImage + ofs need not be aligned for T. The width written is
// that of T, which is why callers name the type explicitly. There is no bounds check; the caller's
// buffer must reach ofs + sizeof(T).
template <typename T>
void Put(uint8_t* pImage, size_t ofs, T value)
{
    memcpy(pImage + ofs, &value, sizeof(value));
}

}  // namespace

// Builds the list by appending each area with its separator and trimming the last one. The
// returned pointer belongs to out and lasts only while out is unchanged. Flags of 0x051 give
// "BIOS, Logo, Setup Settings" in a different order: the text follows the tests below, so it reads
// "BIOS, Setup Settings, Logo".
const char* CUsageFlags::AreasToString(CString& out) const
{
    out.Empty();
    if (IsSet(fBiosUpdate))
        out += "BIOS, ";
    // Setup settings take precedence over NVRAM: with both bits set only "Setup Settings" is
    // listed, and "NVRAM" appears only when the settings bit is clear.
    if (IsSet(fSetupSettingsArea))
        out += "Setup Settings, ";
    else if (IsSet(fNvramUpdate))
        out += "NVRAM, ";
    if (IsSet(fLogoArea))
        out += "Logo, ";
    if (IsSet(fSystemDataArea))
        out += "System Data, ";
    if (IsSet(fPasswordArea))
        out += "Passwords, ";
    if (IsSet(fBootOrderVariablesArea))
        out += "BOOT Order Variables, ";
    if (IsSet(fDebugCodeArea))
        out += "Debug Code, ";
    TrailingSeparatorsRemove(out);
    return out;
}

CBupAssessment::CBupAssessment() { init(); }

// Members are copied one by one here and again in operator=, so a new member must be added to
// both, and to init, or copies will silently lack it.
CBupAssessment::CBupAssessment(const CBupAssessment& other)
    : m_ArcType(other.m_ArcType),
      m_csName(other.m_csName),
      m_csBiosVer(other.m_csBiosVer),
      m_Usability(other.m_Usability),
      m_Consistency(other.m_Consistency),
      m_confirmflags(other.m_confirmflags),
      m_BuildTime(other.m_BuildTime)
{
}

CBupAssessment& CBupAssessment::operator=(const CBupAssessment& other)
{
    if (this != &other) {
        m_ArcType = other.m_ArcType.Get();
        m_csName = other.m_csName;
        m_csBiosVer = other.m_csBiosVer;
        m_Usability = other.m_Usability;
        m_Consistency = other.m_Consistency;
        m_confirmflags = other.m_confirmflags;
        m_BuildTime = other.m_BuildTime;
    }
    return *this;
}

CBupAssessment::~CBupAssessment() = default;

// Also usable to reset a filled record. Consistency starts as unknown or invalid, so a record
// counts as valid only after someone has set it. Members added by CBupAssessmentEx are not
// touched.
void CBupAssessment::init()
{
    m_ArcType = CArcType::eNone;
    m_csName.Empty();
    m_csBiosVer.Empty();
    m_Usability = USABILITY_EQUAL_VERSION;
    m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
    m_confirmflags.Set(0);
    m_BuildTime = CTime(0L);
}

// Needs a buffer of at least IMAGE_SIZE bytes. The last field is eight bytes at offset 48 and so
// ends exactly at 56. The name and BIOS version are not written; the bytes between the fields stay
// zero from the memset.
void CBupAssessment::ImageWrite(uint8_t* pImage) const
{
    memset(pImage, 0, IMAGE_SIZE);
    Put<int32_t>(pImage, 8, m_ArcType.Get());
    Put<int32_t>(pImage, 32, m_Usability.AsEnum());
    Put<int32_t>(pImage, 36, m_Consistency.AsEnum());
    Put<uint32_t>(pImage, 40, m_confirmflags.Get());
    Put<int64_t>(pImage, 48, static_cast<int64_t>(m_BuildTime.GetTime()));
}

CBupAssessmentEx::CBupAssessmentEx() = default;

// The base copy constructor has to be named; otherwise the base part would be default-constructed
// and hold the init values.
CBupAssessmentEx::CBupAssessmentEx(const CBupAssessmentEx& other)
    : CBupAssessment(other), m_UsageFlags(other.m_UsageFlags), m_csMeFirmwareVersion(other.m_csMeFirmwareVersion)
{
}

CBupAssessmentEx& CBupAssessmentEx::operator=(const CBupAssessmentEx& other)
{
    if (this != &other) {
        CBupAssessment::operator=(other);
        m_UsageFlags = other.m_UsageFlags;
        m_csMeFirmwareVersion = other.m_csMeFirmwareVersion;
    }
    return *this;
}

// Put only switches the two bits on here, so other area bits already set in this object stay set.
CBupAssessmentEx& CBupAssessmentEx::operator=(const CBupAssessment& other)
{
    CBupAssessment::operator=(other);
    m_UsageFlags.Put(CUsageFlags::fBiosUpdate | CUsageFlags::fNvramUpdate, true);
    m_csMeFirmwareVersion.Empty();
    return *this;
}

CBupAssessmentEx::~CBupAssessmentEx() = default;

// Needs IMAGE_SIZE_EX (72) bytes. ImageWrite clears and fills only the first 56, so the usage
// flags go in directly behind it at offset 56, and the first memset keeps bytes 60 to 71 zero.
void CBupAssessmentEx::ImageWriteEx(uint8_t* pImage) const
{
    memset(pImage, 0, IMAGE_SIZE_EX);
    ImageWrite(pImage);
    Put<uint32_t>(pImage, 56, m_UsageFlags.Get());
}

void CBupAssessmentEx::TraceOut(unsigned int uLevel, const char* pszTitle) const
{
    // Leaves before the long text is formatted when the level is disabled.
    if (!g_trc.CheckEnabledNLevel(uLevel))
        return;
    const CUsageFlags& u = m_UsageFlags;
    const CConfirmFlags& c = m_confirmflags;
    CString csText;
    csText.Format("%s\nm_csName=%s\nfBiosUpdate=%s\nfNvramUpdate=%s\nfNvramCrossUpdateSupported=%s\n"
                  "fDebugCodeArea=%s\nfPasswordArea=%s\nfLogoArea=%s\nfSystemDataArea=%s\nBiosOverwrite=%s\n"
                  "BootForUpdate=%s\nBootAfterUpdate=%s\nBupInconsistency=%s\nFileOverwrite=%s\nFullUpdate=%s\n"
                  "IgnoreAc=%s\nWarnDialog=%s",
                  pszTitle ? pszTitle : "", static_cast<const char*>(m_csName), MscBoolStr(u.IsSet(CUsageFlags::fBiosUpdate)),
                  MscBoolStr(u.IsSet(CUsageFlags::fNvramUpdate)),
                  MscBoolStr(u.IsSet(CUsageFlags::fNvramCrossUpdateSupported)),
                  MscBoolStr(u.IsSet(CUsageFlags::fDebugCodeArea)), MscBoolStr(u.IsSet(CUsageFlags::fPasswordArea)),
                  MscBoolStr(u.IsSet(CUsageFlags::fLogoArea)), MscBoolStr(u.IsSet(CUsageFlags::fSystemDataArea)),
                  MscBoolStr(c.IsSet(CConfirmFlags::CF_OVERWRITE)), MscBoolStr(c.IsSet(CConfirmFlags::CF_BOOT_FOR_UPDATE)),
                  MscBoolStr(c.IsSet(CConfirmFlags::CF_BOOT_AFTER_UPDATE)),
                  MscBoolStr(c.IsSet(CConfirmFlags::CF_BUP_INCONSISTENCY)),
                  MscBoolStr(c.IsSet(CConfirmFlags::CF_FILE_OVERWRITE)), MscBoolStr(c.IsSet(CConfirmFlags::CF_FULL_UPDATE)),
                  MscBoolStr(c.IsSet(CConfirmFlags::CF_IGNORE_AC)), MscBoolStr(c.IsSet(CConfirmFlags::CF_WARN_DIALOG)));
    g_trc.OutTVBigRaw(TRC_LEVEL_INFO, "CBupAssessmentEx", csText);
}

// Writes all nine area bits, on or off, so earlier values of these bits in usage do not survive;
// bits outside USAGE_ALL are left alone.
void UsageFlagsFromVerdict(const COvk2BupInfo& info, CUsageFlags& usage)
{
    usage.Put(CUsageFlags::fBiosUpdate, info.m_fBiosUpdate);
    usage.Put(CUsageFlags::fNvramUpdate, info.m_fNvramUpdate);
    usage.Put(CUsageFlags::fNvramCrossUpdateSupported, info.m_fNvramCrossUpdateSupported);
    usage.Put(CUsageFlags::fDebugCodeArea, info.m_fDebugCodeArea);
    usage.Put(CUsageFlags::fLogoArea, info.m_fLogoArea);
    usage.Put(CUsageFlags::fSystemDataArea, info.m_fSystemDataArea);
    usage.Put(CUsageFlags::fSetupSettingsArea, info.m_fSetupSettingsArea);
    usage.Put(CUsageFlags::fBootOrderVariablesArea, info.m_fBootOrderVariablesArea);
    usage.Put(CUsageFlags::fPasswordArea, info.m_fPasswordArea);
}

bool IsConsistencyValid(const COvk2BupInfo& info)
{
    return info.m_Consistency == CONSISTENCY_INCOMPLETE_VALID_BY_USER ||
           info.m_Consistency == CONSISTENCY_INCOMPLETE_VALID || info.m_Consistency == CONSISTENCY_COMPLETE_VALID;
}

// An invalid consistency fails whatever is selected. Otherwise each selected area must be present
// in the verdict, while unselected ones are ignored: with fBios and fLogo selected and m_fLogoArea
// false the result is false. With nothing selected, the consistency alone decides.
bool IsConsistencyValidWithSelectedAreas(const COvk2BupInfo& info, bool fBios, bool fSettings, bool fPassword,
                                         bool fLogo, bool fSysData, bool fBootOrder)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "bios=%s, settings=%s, password=%s, logo=%s, sysdata=%s, bootorder=%s", MscBoolStr(fBios),
                 MscBoolStr(fSettings), MscBoolStr(fPassword), MscBoolStr(fLogo), MscBoolStr(fSysData), MscBoolStr(fBootOrder));
    const bool fValid = IsConsistencyValid(info);
    bool fRet = fValid;
    if (fRet) {
        // Pairs each selection with the verdict's flag for the same area; a new area needs a
        // parameter and one row here.
        const struct {
            bool fSelected;
            bool fCarried;
        } areas[] = {
            {fBios, info.m_fBiosUpdate},         {fSettings, info.m_fSetupSettingsArea},
            {fPassword, info.m_fPasswordArea},   {fLogo, info.m_fLogoArea},
            {fSysData, info.m_fSystemDataArea},  {fBootOrder, info.m_fBootOrderVariablesArea},
        };
        for (const auto& area : areas) {
            if (area.fSelected && !area.fCarried) {
                fRet = false;
                break;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, consistency valid=%s", MscBoolStr(fRet),
                 MscBoolStr(fValid));
    return fRet;
}
