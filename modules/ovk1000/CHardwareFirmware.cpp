// The methods of CHardware that talk to the firmware request client.
#include <cstring>
#include <new>

#include "CHardware.h"
#include "CStrArray.h"

#ifndef ZQ_HAVE_FLASH_UPDATE_API

// Built without the firmware request client: there is no firmware to reach, so
// every firmware action fails as if the device were missing.

std::string CHardware::UefiErrorText(uint16_t usCode)
{
    std::string s;
    return MscStdStringFormat(s, "Code 0x%4.4x not found", usCode);
}

bool CHardware::FirmwareOpen()
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no firmware request client in this build");
    return false;
}

void CHardware::FirmwareClose() {}

uint32_t CHardware::FlashImageInfoGet(const char*) { return HW_DS_INTERNAL_ERROR; }

bool CHardware::FlashImageInfoDataCollect() { return true; }

void CHardware::SetFlashUpdateConfigurationDataFlags(uint32_t ulAreas) { m_usedUpdateAreas = ulAreas; }

bool CHardware::PassMultipleImagesFlashUpdate(uint8_t*, uint32_t, uint8_t*, uint32_t) { return false; }

bool CHardware::PassSingleImageConfigurationRestore(uint8_t*, uint32_t) { return false; }

uint32_t CHardware::UpdateBlockStart(bool, int, bool, const char*) { return HW_DS_INTERNAL_ERROR; }

bool CHardware::FlashImageUpdateBlockContinue(bool, bool, bool& fContinue, E_COMPLETION_FLAG& eCompletion,
                                              uint16_t& usProgress)
{
    fContinue = false;
    eCompletion = E_UNDEFINED;
    usProgress = 100;
    return false;
}

bool CHardware::ConfigurationDataUpdateBlockContinue(bool, bool& fContinue, E_COMPLETION_FLAG& eCompletion,
                                                     uint16_t& usProgress)
{
    fContinue = false;
    eCompletion = E_UNDEFINED;
    usProgress = 100;
    return false;
}

uint32_t CHardware::SaveSystemConfigurationData(uint8_t*& pBuffer, uint32_t& ulSize, const char*)
{
    pBuffer = nullptr;
    ulSize = 0;
    return HW_DS_INTERNAL_ERROR;
}

uint32_t CHardware::RetrieveDebugCodeImage(uint8_t*& pBuffer, uint32_t& ulSize, const char*)
{
    pBuffer = nullptr;
    ulSize = 0;
    return HW_DS_INTERNAL_ERROR;
}

uint32_t CHardware::EnterWithPasswordFlashUpdateApiFindLevelAndRetry(const char*) { return HW_DS_INTERNAL_ERROR; }

uint32_t CHardware::EnterWithPasswordFlashUpdateApiRetry(int, uint16_t&, const char*) { return HW_DS_INTERNAL_ERROR; }

bool CHardware::GetLastTyxoStatus(uint16_t& usGeneralStatus, uint16_t& usErrorCode, uint16_t& usProgressCode)
{
    usGeneralStatus = m_usLastGeneralStatus;
    usErrorCode = m_usLastErrorCode;
    usProgressCode = m_usLastProgressCode;
    return true;
}

E_LAST_ACTION_STATUS_RESULT CHardware::LastFlashUpdateStatusGet(CStatusMap&) { return eAstInvalid; }

bool CHardware::GetUserLogoImage(uint8_t*& pBuffer, uint32_t& ulSize)
{
    pBuffer = nullptr;
    ulSize = 0;
    return false;
}

bool CHardware::SetUserLogoImage(const uint8_t*, uint32_t) { return false; }

#endif
