// What the module reads once about the running machine, and the flash access check.
#include <cstring>

#include "COvk0010App.h"
#include "CZoltTrace.h"
#include "Ovk0010SysViews.h"

namespace {

// Collects the board, BIOS and processor identity of the running machine from SMBIOS views and the
// helper objects into m_SysInfo, then builds the display strings and traces the result. A required
// structure that is absent or too short ends the collection with FALSE. HardwareAccessCheck reads
// no hardware itself: it decides from the wBoardHwConfig and m_fTXTActive values stored by
// SystemInfoGet, so the collection has to come first.
const char* const SIG_SYSINFO = "BOOL COvk0010App::SystemInfoGet()";
const char* const REV_MARK = "Rev.";

// A view whose formatted area ends before the field counts as missing.
template <class TView>
bool Holds(const TView& view, size_t nEnd)
{
    // Byte 1 of an SMBIOS structure is the length of its formatted area, and nEnd is the offset
    // just past the wanted field. A four-byte field at offset 4 gives nEnd 8, so length 8 passes
    // and length 7 fails. The null test must stay first.
    return view.m_p != nullptr && nEnd <= view.m_p[1];
}

// pszFormat must consume exactly one unsigned long, because ulValue is passed on as a variable
// argument.
void TraceField(const char* pszName, const char* pszFormat, unsigned long ulValue)
{
    char szName[40];
    snprintf(szName, sizeof(szName), "%s ", pszName);
    const size_t n = strlen(szName);
    // The fill starts on the old terminator, which is why the last byte is set to 0 afterwards.
    // "dwBoardId " takes 10 characters, so 29 dots follow and the values line up at column 40. A
    // longer name is cut to 39 characters, leaving a fill of zero.
    memset(szName + n, '.', sizeof(szName) - 1 - n);
    szName[sizeof(szName) - 1] = 0;
    CString csLine;
    csLine.Format("%s ", szName);
    CString csValue;
    csValue.Format(pszFormat, ulValue);
    csLine += csValue;
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_SYSINFO, "Internal", "", "%s", static_cast<const char*>(csLine));
}

}  // namespace

// Returns FALSE at the first required structure that fails its check. Board values already stored
// stay in m_SysInfo if the later type 177 check fails.
BOOL COvk0010App::SystemInfoGet()
{
    CSmBios188_V0 ident(m_pKybData);
    if (!Holds(ident, offsetof(DMI_OEM_BIOS_IDENT, ulMagic) + 4)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_SYSINFO, "Internal", "Could not connect to COemBiosIdentification data",
                     nullptr);
        return FALSE;
    }
    // Types from 128 up are free for each maker to define, so the type number alone does not prove
    // whose structure this is.
    if (ident->ulMagic != DMI_OEM_BIOS_IDENT_MAGIC) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_SYSINFO, "Internal", "No magic identifier in CSmBios188_V0 found", nullptr);
        return FALSE;
    }
    CSmBios000_V1 bios(m_pKybData);
    if (!Holds(bios, offsetof(DMI_BIOS_INFO, bBiosVersion) + 1)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_SYSINFO, "Internal", "Could not connect to CSmBios000_V1 data", nullptr);
        return FALSE;
    }
    CSmBios176_V0 board(m_pKybData);
    if (!Holds(board, offsetof(DMI_OMF_BOARD_ID, ulBoardId) + 4)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_SYSINFO, "Internal", "Could not connect to CSmBios176_V0 data", nullptr);
        return FALSE;
    }
    m_SysInfo.dwBoardId = board->ulBoardId;
    m_SysInfo.wBoardHwConfig = board->usBoardHwConfig;
    CSmBios177_V0 biosId(m_pKybData);
    if (!Holds(biosId, offsetof(DMI_OMF_BIOS_ID_V0, ulLowestOmfBiosId) + 4)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_SYSINFO, "Internal", "Could not connect to CSmBios177_V0 data", nullptr);
        return FALSE;
    }
    m_SysInfo.dwBiosId = biosId->ulOmfBiosId;
    m_SysInfo.dwGtAllowedBiosId = biosId->ulLowestOmfBiosId;

    // An installed PC Lock is only traced; the collection goes on.
    CPCLockBiosHeader pcLock(m_pKybData);
    if (pcLock.m_p != nullptr)
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_SYSINFO, "Internal", "PC Lock is installed", nullptr);

    // Clearing first makes the signatures read as 0 when m_pKybProc is null.
    memset(m_SysInfo.dwCpuSig, 0, sizeof(m_SysInfo.dwCpuSig));
    char szFamily[256] = {};
    if (m_pKybProc != nullptr)
        m_pKybProc->ProcInfoGet(szFamily, m_SysInfo.dwCpuSig, &m_SysInfo.dwPlatformId);

    COmfBase::SysInfo2Str(m_SysInfo.dwBoardId, m_SysInfo.dwBiosId, m_csBiosInfo, '.');
    m_arCpuSig.assign(1, m_SysInfo.dwCpuSig[0]);

    // The running BIOS's version string carries the exact revision.
    const char* pszVersion = bios.String(bios->bBiosVersion);
    if (pszVersion != nullptr) {
        const CString csVersion = pszVersion;
        const int nVer = csVersion.Find(REV_MARK);
        const int nInfo = m_csBiosInfo.Find(REV_MARK);
        // Keeps the text before the mark and takes the rest from the version string: "A Rev. 1"
        // and "B Rev. 1.07" give "A Rev. 1.07". If either lacks the mark, m_csBiosInfo stays as it
        // was.
        if (nVer >= 0 && nInfo >= 0)
            m_csBiosInfo = m_csBiosInfo.Left(nInfo) + csVersion.Mid(nVer);
    }
    CString csBoard;
    COmfBase::SysInfo2Str(m_SysInfo.dwBoardId, 0, csBoard, '.');
    m_csSystemInfo = CString("D") + csBoard;
    m_csBiosFlashed.Empty();

    CMultiProHeader mp(m_pKybData);
    if (mp.m_p != nullptr)
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_SYSINFO, "Internal", "Found multi processor header", nullptr);

    m_SysInfo.fNvBapiPresent = m_pKybBapi != nullptr && m_pKybBapi->NvBapiCheck() ? 1 : 0;
    m_SysInfo.m_fTXTActive = 0;
    if (m_pKybBapi != nullptr) {
        TXT_STATUS_CELL nState = TXT_UNKNOWN;
        USHORT usStatus = 0;
        const BOOL fOk = m_pKybBapi->GetTXTStatus(reinterpret_cast<TXT_STATUS&>(nState), usStatus);
        // Both a successful call and the enabled state are needed; a failed query counts as not
        // active.
        m_SysInfo.m_fTXTActive = fOk && nState == TXT_ENABLED ? 1 : 0;
    }

    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_SYSINFO, "Internal", "results of collecting system information", nullptr);
    TraceField("wBoardHwConfig", "0x%4.4lx", m_SysInfo.wBoardHwConfig);
    TraceField("dwBoardId", "0x%8.8lx", m_SysInfo.dwBoardId);
    TraceField("dwBiosId", "0x%8.8lx", m_SysInfo.dwBiosId);
    TraceField("dwGtAllowedBiosId", "0x%8.8lx", m_SysInfo.dwGtAllowedBiosId);
    TraceField("dwCpuId", "0x%8.8lx", m_SysInfo.dwCpuId);
    TraceField("dwPlatformId", "0x%8.8lx", m_SysInfo.dwPlatformId);
    TraceField("usBiosApiVer", "0x%4.4lx", m_SysInfo.usBiosApiVer);
    TraceField("usMultiProcVer", "0x%4.4lx", m_SysInfo.usMultiProcVer);
    for (unsigned i = 0; i < 8; ++i) {
        char szName[16];
        snprintf(szName, sizeof(szName), "dwCpuSig[%u]", i);
        TraceField(szName, "0x%8.8lx", m_SysInfo.dwCpuSig[i]);
    }
    TraceField("usDmiVer", "0x%4.4lx", m_SysInfo.usDmiVer);
    TraceField("fNvBapiPresent", "%lu", m_SysInfo.fNvBapiPresent);
    TraceField("m_fTXTActive", "%lu", m_SysInfo.m_fTXTActive);
    return TRUE;
}

// TRUE lets the flash access go ahead. The first matching reason wins, so a board with both
// configuration bits set reports only event 2011.
BOOL COvk0010App::HardwareAccessCheck()
{
    if (m_SysInfo.wBoardHwConfig & HWCFG_CHIP_CARD) {
        ReportAnEvent(OVK0010_EVENT_ERROR, 2011, nullptr);
        g_trc.OutTV2(TRC_LEVEL_ERROR, "BOOL COvk0010App::HardwareAccessCheck()", "Internal",
                     "system is protected by chip card", nullptr);
        return FALSE;
    }
    if (m_SysInfo.wBoardHwConfig & HWCFG_WRITE_PROTECTED) {
        ReportAnEvent(OVK0010_EVENT_ERROR, 2010, nullptr);
        g_trc.OutTV2(TRC_LEVEL_ERROR, "BOOL COvk0010App::HardwareAccessCheck()", "Internal",
                     "device is write protected", nullptr);
        return FALSE;
    }
    // Unlike the two cases above, this refusal leaves only a trace and reports no event.
    if (m_SysInfo.m_fTXTActive) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, "BOOL COvk0010App::HardwareAccessCheck()", "Internal", "Intel TXT is enabled",
                     nullptr);
        return FALSE;
    }
    return TRUE;
}
