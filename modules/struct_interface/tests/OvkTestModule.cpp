/*
 * Answers module operations with fixed values and records what they were handed. A counted
 * operation notes the call and, where it has them, the incoming text and data size before it
 * writes answers over the same info object; a nonzero m_ulFailWith becomes its status. Data
 * pointers are compared with null but not read. The object registers itself in g_pModule and keeps
 * its record from call to call, so Reset has to run between tests.
 */
#include "OvkTestModule.h"

#include <cstring>

const char* const COvkTestModule::MESSAGE_TEXT = "The BIOS update has finished";
const char* const COvkTestModule::LANGUAGE = "ENU";

COvkTestModule g_TestModule;

COvkTestModule::COvkTestModule()
{
    // The plain members have no initializers of their own; Reset gives them their first values.
    Reset();
    // The object constructed last owns g_pModule, so a second COvkTestModule would take over from
    // g_TestModule.
    g_pModule = this;
}

void COvkTestModule::Reset()
{
    m_nCalls = 0;
    m_ulFailWith = 0;
    m_csReceived.Empty();
    m_ulDataSize = 0;
    // Null is also the state before any call; check m_nCalls to tell the two apart.
    m_fDataNull = true;
    m_csPartInfo = "Saving the BIOS settings";
}

uint32_t COvkTestModule::OVK_Install(COvkInstallInfo& info)
{
    ++m_nCalls;
    m_csReceived = info.m_csOemProfile;
    // Reset leaves m_ulFailWith at 0, so this is success unless a test asked for a failure.
    return m_ulFailWith;
}

uint32_t COvkTestModule::OVK_Uninstall() { return 0; }

uint32_t COvkTestModule::OVK_GetMessageText(uint32_t dwCode, PTSTR szMessage)
{
    if (dwCode != MESSAGE_ID)
        return 0;
    // A null buffer asks for the length only. No buffer size is passed, so the caller must provide
    // 29 bytes: 28 characters and the NUL.
    if (szMessage != nullptr)
        strcpy(szMessage, MESSAGE_TEXT);
    return static_cast<uint32_t>(strlen(MESSAGE_TEXT));
}

uint32_t COvkTestModule::OVK_GetModuleInfo(COvkOemInfo& info)
{
    ++m_nCalls;
    // m_csLanguages carries both request and answer, so it has to be saved before LANGUAGE
    // replaces it.
    m_csReceived = info.m_csLanguages;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    info.m_fBiosUpdate = true;
    info.m_fBiosBackup = true;
    info.m_fProgressInfo = true;
    info.m_fDetailInfo = true;
    info.m_fListBupInfo = true;
    info.m_fGetGenericModuleInfo = true;
    info.m_csLanguages = LANGUAGE;
    info.m_csBiosInfo = "V1.0.0.0 R1.2.0";
    info.m_csSystemInfo = "D1234";
    info.m_csBiosID = "V1.0.0.0 R1.2.0";
    return 0;
}

uint32_t COvkTestModule::OVK_GetBiosSettings(COvkOemSettings& info)
{
    ++m_nCalls;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    info.m_BiosWriteLocked = OEM_SETTING_ENABLED;
    info.m_SmartCardProtection = OEM_SETTING_NOT_RELEVANT;
    return 0;
}

uint32_t COvkTestModule::OVK_SelectLanguage(PCSTR szLang)
{
    // The null test must come before strcmp. The comparison is case-sensitive, so "enu" is
    // refused, and m_ulFailWith has no influence here.
    return szLang != nullptr && strcmp(szLang, LANGUAGE) == 0
               ? 0
               : OVK_STATUS_MAKE(OVK_OP_SELECT_LANGUAGE, OVK_RSN_INVALID_PARAMETERS);
}

uint32_t COvkTestModule::OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, COvkBupInfo& info)
{
    ++m_nCalls;
    m_ulDataSize = ulSzData;
    m_fDataNull = pData == nullptr;
    m_csReceived = info.m_csBiosInfo;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    info.m_Usability = USABILITY_NEWER_VERSION;
    info.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    info.m_fBiosUpdate = true;
    info.m_csBiosInfo = "V1.0.0.1 R1.3.0";
    info.m_csSystemInfo = "D1234";
    return 0;
}

uint32_t COvkTestModule::OVK_DoBiosUpdate(COvkUpdateInfo& info, uint8_t* pData, uint32_t ulSzData)
{
    ++m_nCalls;
    m_ulDataSize = ulSzData;
    m_fDataNull = pData == nullptr;
    m_csReceived = info.m_csSourcePath;
    if (m_ulFailWith != 0) {
        // Changes the info object even on failure, which lets a test notice an answer that was
        // copied back despite the error status.
        info.m_iSeq = OVK_SEQ_FAILED;
        return m_ulFailWith;
    }
    // The step comes from the caller's sequence, not from module state: a start asks for another
    // file at 50 percent, and any other value finishes the update.
    if (info.m_iSeq == OVK_SEQ_START) {
        info.m_iSeq = 1;
        info.m_csNextFile = "*.UPD";
        info.m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE;
        info.m_csPartInfo = "Loading the BIOS image";
        info.m_ulProgress = 50;
    } else {
        info.m_iSeq = OVK_SEQ_FINISHED;
        info.m_csNextFile.Empty();
        info.m_NextFileLoc = 0u;
        info.m_csPartInfo = "Flashing";
        info.m_csFeedback = " POST_FLASH_PENDING";
        info.m_ulProgress = 100;
    }
    return 0;
}

uint32_t COvkTestModule::OVK_DoBiosBackup(COvkBackInfo& info)
{
    ++m_nCalls;
    m_csReceived = info.m_csDestPath;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    info.m_iSeq = OVK_SEQ_FINISHED;
    info.m_ulProgress = 100;
    // Taken from the member so that a test can make the answer longer than the caller's structure.
    info.m_csPartInfo = m_csPartInfo;
    info.m_csStatusInfo = "done";
    return 0;
}

uint32_t COvkTestModule::OVK_DoMicrocodeUpdate(COvkMicroInfo& info, uint8_t* pData, uint32_t ulSzData)
{
    ++m_nCalls;
    m_ulDataSize = ulSzData;
    m_fDataNull = pData == nullptr;
    m_csReceived = info.m_csSourcePath;
    // Not offered by this module: the failed start must not reach the caller's structure.
    info.m_iSeq = OVK_SEQ_FAILED;
    // A status set by the test wins; otherwise the operation reports not implemented, 0xC80B0000.
    return m_ulFailWith != 0 ? m_ulFailWith : OVK_STATUS_MAKE(OVK_OP_DO_MICROCODE_UPDATE, OVK_RSN_NOT_IMPLEMENTED);
}

uint32_t COvkTestModule::OVK_DoNvramUpdate(COvkNvramInfo& info, uint8_t* pData, uint32_t ulSzData)
{
    ++m_nCalls;
    m_ulDataSize = ulSzData;
    m_fDataNull = pData == nullptr;
    m_csReceived = info.m_csSourcePath;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    info.m_iSeq = OVK_SEQ_FINISHED;
    // Echoes the received size into the answer: a block of 3 bytes gives "3 bytes".
    info.m_csStatusInfo.Format("%u bytes", static_cast<unsigned>(ulSzData));
    return 0;
}

uint32_t COvkTestModule::OVK_DoDetailInfo(COvkDetailInfo& info)
{
    ++m_nCalls;
    m_csReceived = info.m_csParameters;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    info.m_iSeq = OVK_SEQ_FINISHED;
    info.m_csStatusInfo = "BIOS V1.0.0.0 R1.2.0";
    return 0;
}

uint32_t COvkTestModule::OVK_GetRunMode(COvkRunMode& info)
{
    // Stays outside the record: neither m_nCalls nor m_ulFailWith plays a part.
    info.m_eRunMode = OVK_RUN_MODE_DEFAULT;
    return 0;
}

uint32_t COvkTestModule::OVK_ListBupInfo(uint8_t* pData, uint32_t ulSzData, COvkListBupInfo& info)
{
    ++m_nCalls;
    m_ulDataSize = ulSzData;
    m_fDataNull = pData == nullptr;
    m_csReceived = info.m_csSourcePath;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    info.m_iSeq = OVK_SEQ_FINISHED;
    info.Insert("BiosVersion", "V1.0.0.1 R1.3.0");
    info.Insert("Board", "D1234");
    return 0;
}

uint32_t COvkTestModule::OVK_GetGenericModuleInfo(COvkGetGenericModuleInfo& info)
{
    ++m_nCalls;
    m_csReceived = info.m_csParameters;
    if (m_ulFailWith != 0)
        return m_ulFailWith;
    // Copied first, so the comparison does not depend on what Clear leaves in info.
    const CString csParameters = info.m_csParameters;
    info.Clear();
    if (csParameters == "/ACTIONSTATUS")
        info.Insert("ActionStatus", "none");
    // Set after Clear, which could otherwise undo it.
    info.m_iSeq = OVK_SEQ_FINISHED;
    return 0;
}
