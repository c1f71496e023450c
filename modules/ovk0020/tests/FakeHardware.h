// A hardware object of the tests: the firmware's answers are fields, the calls
// are recorded.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "COvk0020Hardware.h"

// Stands in for the hardware so that tests can drive the module without a board. A test sets
// public fields to choose the answers and afterwards reads other fields to see what the module
// passed in. Buffers handed over are copied, so they can be examined after the caller has released
// them. The poll counter alone drives the simulated flash progress; no order of calls is enforced.
class CFakeHardware : public COvk0020Hardware {
public:
    // Joins the four arguments with bars, so a test can compare them as one string. None of them
    // may be null, because they are turned into std::string.
    bool Initialize(const char* pszShell, const char* pszScript, const char* pszLogFile,
                    const char* pszSharedPath) override
    {
        m_sInit = std::string(pszShell) + "|" + pszScript + "|" + pszLogFile + "|" + pszSharedPath;
        return m_fInitialize;
    }
    void Uninstall() override { ++m_nUninstalls; }
    bool RequestInterfacePresent() override { return m_fRequestInterface; }
    uint32_t BoardIdGet() override { return m_Flash.ulBoardId; }
    uint32_t BiosIdGet() override { return m_ulBiosId; }
    const char* BiosExtGet() override { return m_sBiosExt.c_str(); }
    void BiosInfoGet(CString& cs) override { cs = m_sBiosInfo.c_str(); }
    const char* SignOnShortGet() override { return "short"; }
    const char* SignOnGet() override { return "long"; }
    void UniqueCpuIdCreate() override {}
    void MultiprocessorTable2Str(CString& cs) override { cs = "000506E3"; }
    bool NvBapiPresent() override { return false; }
    void GetMeFirmwareVersion(CString& cs) override { cs = "99.99.99.99"; }
    void GetDetailInfo2(bool& f) override { f = m_fChipCard; }
    bool FlashWriteProtected() override { return m_fWriteProtected; }
    const COvk0020FlashInfo& FlashInfoGet() override { return m_Flash; }
    bool HardwareTxtCheck() override { return !m_fTxt; }
    // Either condition alone denies access, so a test can provoke the refusal in two ways.
    bool HardwareAccessCheck() override { return !m_fChipCard && !m_fWriteProtected; }
    // Always succeeds; a test provokes the module's size error through a small ulFlashSize, such
    // as 99.
    bool GetImageInfo(uint32_t& ulSize) override
    {
        ulSize = m_Flash.ulFlashSize;
        return true;
    }
    const char* StatusText() override { return "Accessor TYXO not ready"; }
    // Records the buffers and counts the call even when m_fPass makes it fail. A null pointer
    // yields an empty record, which is how a test sees that no microcode was passed.
    bool PassImageUefi(uint8_t* pBios, uint32_t ulBiosSize, uint8_t* pMicrocode, uint32_t ulMicrocodeSize) override
    {
        m_passedBios.assign(pBios, pBios + (pBios ? ulBiosSize : 0));
        m_passedMicrocode.assign(pMicrocode, pMicrocode + (pMicrocode ? ulMicrocodeSize : 0));
        ++m_nPasses;
        return m_fPass;
    }
    bool UpdateBlockUefiStart() override { return m_fStart; }
    bool UpdateBlockUefiContinue(bool, bool fMicrocode, bool& fContinue, uint16_t& usCompletion,
                                 uint16_t& usProgressState, uint16_t& usProgressCode) override
    {
        // Counted before the failure test, so the first poll has number 1 and failed polls count
        // too.
        ++m_nPolls;
        m_fMicrocodeFlag = fMicrocode;
        usCompletion = 0;
        usProgressCode = 0;
        // With m_nFailAtPoll = 3, polls 1 and 2 succeed and all from the third on fail; 0 turns
        // this off. A failing poll leaves the continue flag and progress state as they were.
        if (!m_fContinueOk || (m_nFailAtPoll != 0 && m_nPolls >= m_nFailAtPoll))
            return false;
        // The state moves every m_nPollsPerState polls; m_nStates states in all.
        const unsigned nState = m_nPollsPerState == 0 ? 0 : m_nPolls / m_nPollsPerState;
        // With the defaults, poll 1 gives state 0, polls 2 and 3 give state 1, and poll 2000
        // reaches state 1000 and clears the flag. Setting m_nPollsPerState to 0 holds the state at
        // 0, which lets a test run into the timeout.
        fContinue = nState < m_nStates && !m_fClearAtFirstPoll;
        usProgressState = static_cast<uint16_t>(nState);
        return true;
    }
    // m_flash must hold at least ulSize bytes; it starts out empty, so a test has to fill it
    // first.
    bool RetrieveImageUefi(uint8_t* pBuffer, uint32_t ulSize) override
    {
        if (!m_fRetrieve || m_flash.size() < ulSize)
            return false;
        memcpy(pBuffer, m_flash.data(), ulSize);
        return true;
    }
    // The size is set even when the service is reported as missing.
    bool GetNvramImageInfo(uint32_t& ulSize) override
    {
        ulSize = m_ulNvramSize;
        return m_fNvramService;
    }
    bool RetrieveNvramVariables(uint8_t*& pData, uint32_t& ulSize, uint32_t& ulUsedSize) override
    {
        if (!m_fNvramService)
            return false;
        // The caller takes over this array and has to release it with delete[].
        pData = new uint8_t[m_nvram.size()];
        memcpy(pData, m_nvram.data(), m_nvram.size());
        ulSize = ulUsedSize = static_cast<uint32_t>(m_nvram.size());
        return true;
    }
    // Keeps policy, header and body as passed, with null recorded as empty; the unnamed arguments
    // are not recorded.
    bool WriteNvramVariables(uint16_t usStoringPolicy, uint16_t, uint8_t* pHead, uint32_t ulHeadSize, uint8_t* pData,
                             uint32_t ulDataSize, uint8_t*, uint32_t) override
    {
        m_usStoringPolicy = usStoringPolicy;
        m_writtenHead.assign(pHead, pHead + (pHead ? ulHeadSize : 0));
        m_writtenBody.assign(pData, pData + (pData ? ulDataSize : 0));
        return m_fNvramWrite;
    }

    bool m_fInitialize = true;
    bool m_fRequestInterface = true;
    bool m_fChipCard = false;
    bool m_fWriteProtected = false;
    bool m_fTxt = false;
    bool m_fPass = true;
    bool m_fStart = true;
    bool m_fContinueOk = true;
    unsigned m_nFailAtPoll = 0;  // this poll and the later ones fail
    bool m_fClearAtFirstPoll = false;
    bool m_fRetrieve = true;
    bool m_fNvramService = true;
    bool m_fNvramWrite = true;
    unsigned m_nPollsPerState = 2;
    unsigned m_nStates = 1000;
    uint32_t m_ulBiosId = 0x12345600;
    uint32_t m_ulNvramSize = 4096;
    std::string m_sBiosInfo = "V1.2.3.4 R5.6.7  ";
    std::string m_sBiosExt;
    COvk0020FlashInfo m_Flash;
    std::vector<uint8_t> m_flash;
    std::vector<uint8_t> m_nvram;

    std::string m_sInit;
    int m_nUninstalls = 0;
    int m_nPasses = 0;
    // Never reset by the class, so a second update on the same object goes on from the old count
    // unless the test clears it.
    unsigned m_nPolls = 0;
    bool m_fMicrocodeFlag = false;
    std::vector<uint8_t> m_passedBios;
    std::vector<uint8_t> m_passedMicrocode;
    uint16_t m_usStoringPolicy = 0;
    std::vector<uint8_t> m_writtenHead;
    std::vector<uint8_t> m_writtenBody;
};
