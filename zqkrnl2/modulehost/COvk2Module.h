// The kernel server's proxy of one OVK2 extension module: binds the library, keeps
// one record per operation, sends it as JSON and reads the answer back into it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CModule.h"
#include "CString.h"
#include "Ovk2Entry.h"
#include "Ovk2Records.h"

class COvk2Module : public CModule {
public:
    COvk2Module();
    explicit COvk2Module(PCSTR szPath);
    ~COvk2Module() override;

    void Init();
    void CleanUp();
    // Loads the library once and resolves the entry points.
    BOOL Prepare() override;

    uint32_t Install();
    uint32_t Uninstall();
    uint32_t GetModuleInfo();
    uint32_t CheckBupInfo(uint8_t* pData, uint32_t ulSzData);
    uint32_t DoBiosUpdate(bool fStart);
    uint32_t DoConfigurationRestore(bool fStart);
    uint32_t DoConfigurationBackup(bool fStart, bool fDebugCodeArea);
    uint32_t GetGenericModuleInfo(PCTSTR szParameters, std::multimap<std::string, std::string>& map,
                                  bool fCheckParametersOnly, bool fExtendedStatus);
    uint32_t DoMakeCombinedArchive(PCTSTR szBiosInputFolder, PCTSTR szConfigurationDataInputFolder,
                                   PCTSTR szResultFolder);

    bool GetMessageText(uint32_t dwCode);
    // The module's own text of the word, else severity, operation and reason words.
    PCSTR Ret2Str(unsigned int dwCode);

    bool TransferDirPrepare(PCSTR szBaseDir);
    bool TransferDirRemove();
    BOOL ProfileSetFromBinary(PCSTR szDir);
    PCSTR FilterPasswordItemForJsonTracing(PCSTR szJson);

    struct {
#define OVK2_ENTRY_MEMBER(name, pfn, member, use, params, args) pfn member;
        OVK2_ENTRY_POINTS(OVK2_ENTRY_MEMBER)
#undef OVK2_ENTRY_MEMBER
    } m_pfn;

    CString m_csJsonTrace;
    CString m_csTransferDir;
    CString m_csStatusText;
    COvk2OemInfo m_OemInfo;
    COvk2OperationBase* m_pActionInfo;  // the record of the operation in progress; not owned
    COvk2BupInfo m_BupInfo;
    COvk2UpdateInfo m_UpdateInfo;
    COvk2ConfigBackInfo m_ConfigBackInfo;
    COvk2ConfigRestoreInfo m_ConfigRestoreInfo;
    COvk2InstallInfo m_InstallInfo;
    COvk2GetGenericModuleInfo m_GenericInfo;
    bool m_fInstalled;
    CString m_csProfile;
    CString m_csInstDir;
    CString m_csInstallLogFile;

private:
    void EntryPointsClear();
    // The bound library's file name without folder and extension.
    CString BinaryNameGet() const;
    void TraceJson(const char* pszSignature, const char* pszText, const std::string& sJson);
};
