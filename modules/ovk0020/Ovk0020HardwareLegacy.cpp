// The hardware object of the module library: the legacy hardware object of the
// struct-interface modules with this deliverable's initialisation, which ends
// once the flash information has been read.
#include <cstring>

#include "CHardware.h"
#include "COvk0020Hardware.h"
#include "CZoltTrace.h"

namespace {

// Puts the module's hardware interface on top of CHardware. Initialize has to come first: it
// brings up the kernel modules, collects the system data and reads the flash information, which it
// then copies into m_Flash. After that most methods only forward to CHardware or return its
// fields, a few adapting results to the types the interface wants. A failed Initialize undoes its
// own steps, and Uninstall does the same for a successful one.
class COvk0020LegacyHardware : public CHardware, public COvk0020Hardware {
public:
    bool Initialize(const char* pszShell, const char* pszScript, const char* pszLogFile,
                    const char* pszSharedPath) override
    {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                     "szShell='%s', szVahCtrlScript='%s', szLogfile='%s', szSharedObjPath='%s'", pszShell, pszScript,
                     pszLogFile, pszSharedPath);
        m_csShell = pszShell;
        m_csVahCtrlScript = pszScript;
        m_csLogFile = pszLogFile;
        m_csSharedObjPath = pszSharedPath;
        // Runs before the pointers below are overwritten, so that it still sees the objects of an
        // earlier Initialize.
        Cleanup();
        m_pKybData = new CKybData();
        m_pKybCmos = new CKybCmos();
        m_pKybProc = new CKybProc();
        m_pCCAcTyxo = new CCAcTyxo();
        bool fRet = false;
        // The chain stops at the first step that fails, and the later ones are not tried. The last
        // two failures leave a code in m_ulHwStatus, from which StatusText takes its text; the
        // first two are only traced.
        if (!KernelModulesControl(start)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "KernelModulesControl failed", "%s", "");
        } else if (!SystemObjectsLocate()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "SystemObjectsLocate failed", "%s", "");
        } else if (!EfdmiDataCollect()) {
            m_ulHwStatus = HW_STATUS_EFDMI_NOT_READY;
        } else if (!CHardware::FlashImageInfoGet()) {
            m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        } else {
            // Copied only after the flash information was read successfully; the getters of this
            // copy would otherwise have nothing current to deliver.
            FlashInfoTake();
            fRet = true;
        }
        // Takes the same two steps in the same order as Uninstall, also when starting the kernel
        // modules was itself what failed.
        if (!fRet) {
            Cleanup();
            KernelModulesControl(stop);
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", fRet ? "true" : "false");
        return fRet;
    }

    // Undoes Initialize in reverse, objects first and kernel modules last. m_Flash is not reset
    // and keeps its last values.
    void Uninstall() override
    {
        Cleanup();
        KernelModulesControl(stop);
    }

    // The pointer test must stay in front: without the helper object the answer is false instead
    // of a call through null.
    bool RequestInterfacePresent() override { return m_pCCAcTyxo != nullptr && m_pCCAcTyxo->CheckHardwarePresent(); }
    uint32_t BoardIdGet() override { return dwBoardId; }
    uint32_t BiosIdGet() override { return dwBiosId; }
    // The source field has a fixed size and need not end in a zero, so it is copied into a member
    // one byte longer and terminated there; a field of 4 bytes would get its zero at index 4. The
    // returned pointer refers to that member, which the next call rewrites.
    const char* BiosExtGet() override
    {
        memcpy(m_szBiosExt, szBiosExt, sizeof(szBiosExt));
        m_szBiosExt[sizeof(szBiosExt)] = 0;
        return m_szBiosExt;
    }
    // The CHardware:: qualifier here and in the forwarding methods below is essential: without it
    // the call would find this override again and recurse without end.
    void BiosInfoGet(CString& cs) override { CHardware::BiosInfoGet(cs); }
    const char* SignOnShortGet() override { return m_SignOnRecord.BiosSignOnShortStringGet(); }
    const char* SignOnGet() override { return m_SignOnRecord.BiosSignOnStringGet(); }
    void UniqueCpuIdCreate() override { CHardware::UniqueCpuIdCreate(); }
    void MultiprocessorTable2Str(CString& cs) override { CHardware::MultiprocessorTable2Str(cs); }
    bool NvBapiPresent() override { return fNvBapiPresent != 0; }
    void GetMeFirmwareVersion(CString& cs) override { CHardware::GetMeFirmwareVersion(cs); }
    void GetDetailInfo2(bool& f) override { CHardware::GetDetailInfo2(f); }
    bool FlashWriteProtected() override { return m_fFlashMemWriteProtected; }
    // Hands out a reference to the member, not a copy, so it is good only as long as this object
    // lives, and its contents change with the next successful Initialize.
    const COvk0020FlashInfo& FlashInfoGet() override { return m_Flash; }
    bool HardwareTxtCheck() override { return CHardware::HardwareTxtCheck(); }
    bool HardwareAccessCheck() override { return CHardware::HardwareAccessCheck(); }
    bool GetImageInfo(uint32_t& ulSize) override { return CHardware::GetImageInfo(ulSize); }
    const char* StatusText() override { return Status2Str(m_ulHwStatus); }
    bool PassImageUefi(uint8_t* pBios, uint32_t ulBiosSize, uint8_t* pMicrocode, uint32_t ulMicrocodeSize) override
    {
        return CHardware::PassImageUefi(pBios, ulBiosSize, pMicrocode, ulMicrocodeSize);
    }
    bool UpdateBlockUefiStart() override { return CHardware::UpdateBlockUefiStart(); }
    bool UpdateBlockUefiContinue(bool fAbort, bool fMicrocode, bool& fContinue, uint16_t& usCompletion,
                                 uint16_t& usProgressState, uint16_t& usProgressCode) override
    {
        // The microcode flag is the object's second flag; this module never forces a runtime flash.
        E_COMPLETION_FLAG eCompletion = E_UNDEFINED;
        // Preset, so the caller sees 100 if the base call leaves the progress alone. The progress
        // code has no source in the base call and is always 0.
        usProgressState = 100;
        usProgressCode = 0;
        const bool fRet =
            CHardware::UpdateBlockUefiContinue(fAbort, fMicrocode, false, fContinue, eCompletion, usProgressState);
        // Stored whether or not the call succeeded; E_UNDEFINED comes back if the base call did
        // not set it.
        usCompletion = static_cast<uint16_t>(eCompletion);
        return fRet;
    }
    bool RetrieveImageUefi(uint8_t* pBuffer, uint32_t ulSize) override
    {
        return CHardware::RetrieveImageUefi(pBuffer, ulSize);
    }
    bool GetNvramImageInfo(uint32_t& ulSize) override { return CHardware::GetNvramImageInfo(ulSize); }
    bool RetrieveNvramVariables(uint8_t*& pData, uint32_t& ulSize, uint32_t& ulUsedSize) override
    {
        // The base method returns a status with 0 for success, which is turned into a bool here.
        return CHardware::RetrieveNvramVariables(pData, ulSize, ulUsedSize) == 0;
    }
    bool WriteNvramVariables(uint16_t usStoringPolicy, uint16_t usVariablePolicy, uint8_t* pHead, uint32_t ulHeadSize,
                             uint8_t* pData, uint32_t ulDataSize, uint8_t* pExclude, uint32_t ulExcludeSize) override
    {
        return CHardware::WriteNvramVariables(usStoringPolicy, usVariablePolicy, pHead, ulHeadSize, pData, ulDataSize,
                                              pExclude, ulExcludeSize);
    }

private:
    // The flash information as the module keeps it.
    void FlashInfoTake()
    {
        // Starting from a fresh structure keeps values of an earlier Initialize out of fields that
        // a getter does not fill.
        m_Flash = COvk0020FlashInfo();
        m_TyxoUefiFlashInfo.BoardIDGet(m_Flash.ulBoardId);
        m_TyxoUefiFlashInfo.BoardVariantIDGet(m_Flash.ulBoardVariantId);
        m_TyxoUefiFlashInfo.BiosIDGet(&m_Flash.BiosId);
        m_TyxoUefiFlashInfo.FlashSizeGet(m_Flash.ulFlashSize);
        m_TyxoUefiFlashInfo.BiosUpdateFileNameGet(m_Flash.csBiosUpdateFileName);
        // The name is taken over only if the getter reports success; otherwise the field keeps its
        // default.
        char szName[256] = {};
        if (m_TyxoUefiFlashInfo.MicrocodeFileNameGet(szName, sizeof(szName)))
            m_Flash.csMicrocodeFileName = szName;
    }

    COvk0020FlashInfo m_Flash;
    char m_szBiosExt[sizeof(tagSystemInfo::szBiosExt) + 1] = {};
};

}  // namespace

// The only way to get this class, which is local to the file. The caller owns the object and
// deletes it through the interface, which therefore needs a virtual destructor.
std::unique_ptr<COvk0020Hardware> Ovk0020HardwareCreate() { return std::make_unique<COvk0020LegacyHardware>(); }
