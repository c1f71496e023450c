/*
 * Formats the fields of one firmware product record as text: a BIOS version name, a board name and
 * a one-line summary that combines ids, version and level. The functions share no state; each
 * reads the record through a pointer that must not be null, writes its text to the caller's string
 * and returns true on every path.
 */
#include "CCTyxoSysInfo.h"

#include "CZoltTrace.h"

namespace {

const char* LevelWord(uint8_t ucLevel)
{
    // Levels other than 0 and 1 give an empty word, so the summary line then ends in a blank.
    if (ucLevel == 0)
        return "alpha";
    if (ucLevel == 1)
        return "beta";
    return "";
}

}  // namespace

bool CCTyxoSysInfo::BiosNameMake(PTYXO_SYS_N_PRODUCT_INFO p, CString& csName)
{
    static const char s_szSig[] = "static bool CCTyxoSysInfo::BiosNameMake(PTYXO_SYS_N_PRODUCT_INFO, CString&)";
    const uint8_t ucPrefix = p->MinorRevPrefix();
    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Enter", "",
                 "BiosLevel=%d, MajorVersion=%d, MinorVersion=%d, SubId=%d, MinorRevPrefix=%d, MinorRevision=%d",
                 p->BiosLevel, p->MajorVersion, p->MinorVersion, p->SubId, ucPrefix, p->MinorRevision);

    // Level 1, version 1.5, sub-id 1, prefix 2 and revision 7 give "Beta 1.05B.C07". Parts that
    // are zero drop out: level 2 with version 1.5 and nothing else gives "1.05".
    const char* pszLevel = p->BiosLevel == 0 ? "Alpha " : p->BiosLevel == 1 ? "Beta " : "";
    CString csSubId;
    if (p->SubId)
        csSubId.Format("%c", 'A' + p->SubId);
    CString csRevision;
    // The prefix letter belongs to the revision, so a zero revision drops the letter too, whatever
    // the prefix is.
    if (p->MinorRevision) {
        if (ucPrefix)
            csRevision.Format(".%c%2.2d", 'A' + ucPrefix, p->MinorRevision);
        else
            csRevision.Format(".%2.2d", p->MinorRevision);
    }
    csName.Format("%s%d.%2.2d%s%s", pszLevel, p->MajorVersion, p->MinorVersion, static_cast<const char*>(csSubId),
                  static_cast<const char*>(csRevision));

    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Leave", "", "csName='%s'", static_cast<const char*>(csName));
    return true;
}

bool CCTyxoSysInfo::SystemNameMake(PTYXO_SYS_N_PRODUCT_INFO p, CString& csName)
{
    static const char s_szSig[] = "static bool CCTyxoSysInfo::SystemNameMake(PTYXO_SYS_N_PRODUCT_INFO, CString&)";
    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Enter", "", "OemSubId=%d, BoardId=0x%4.4lx", p->OemSubId & 0x0F,
                 static_cast<unsigned long>(p->BoardId));
    csName.Format("%4.4x", p->BoardId);
    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Leave", "", "csName='%s'", static_cast<const char*>(csName));
    return true;
}

bool TyxoSysAndProductInfo2Str(PTYXO_SYS_N_PRODUCT_INFO p, CString& csOut)
{
    // Only the low four bits are used, which keeps the value to the one hexadecimal digit of the
    // format.
    const unsigned uOemSubId = p->OemSubId & 0x0F;
    if (p->MinorRevPrefix())
        csOut.Format("0x%4.4x 0x%2.2x 0x%1.1x, %c %u.%u.%u %s", p->BoardId, p->SubId, uOemSubId,
                     p->MinorRevPrefix() | 0x40, p->MajorVersion, p->MinorVersion, p->MinorRevision,
                     LevelWord(p->BiosLevel));
    else
        csOut.Format("0x%4.4x 0x%2.2x 0x%1.1x, %u.%u.%u %s", p->BoardId, p->SubId, uOemSubId, p->MajorVersion,
                     p->MinorVersion, p->MinorRevision, LevelWord(p->BiosLevel));
    return true;
}
