// The simulated controller's firmware-flash side behind its IPMI responder:
// Get Device ID with a chosen device id, resets, the chassis ID PROM (FRU
// device 2), the maker's OEM commands (dual image selectors, TFTP flash start
// and status with its state machine, EEPROM versions, CLI "stat mi" and
// "fw cache", BIOS read support, configuration space) and the CIM service
// commands. Controls are listed in README.md.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CJtxSimController.h"
#include "CJtxSimProtocols.h"

namespace jtxsim {

class CJtxSimFlash {
public:
    CJtxSimFlash(CJtxSimController& controller, CJtxSimProtocols& protocols);

private:
    int Ipmi(const Bytes& request, Bytes& answer);  // as CJtxSimProtocols::IpmiExtension
    bool Oem(uint8_t command, const Bytes& d, Bytes& answer);
    bool Control(const std::string& command, std::istream& args, std::string& reply);
    void Advance();  // one step of the CIM transition

    struct Eeprom {
        int fwMajor = 9, fwMinor = 43, letter = 'F', sdrrMajor = 3, sdrrMinor = 25, sdrrId = 411, bootMajor = 1,
            bootMinor = 2;
    };
    struct Scripted {
        int value = 0;  // completion code or length
        int count = 0;  // answers left; -1 for ever
    };

    CJtxSimController& m_Controller;
    int m_iDeviceId = -1;  // -1: the responder's own Get Device ID
    uint32_t m_u32ResetMs = 300;
    bool m_bResetRestarts = true;  // a reset is followed by the controller's restart
    Bytes m_Prom;
    Eeprom m_Eeprom[3];
    bool m_bPfr = false;
    int m_iBootSelector = 0;
    int m_iUploadSelector = 1;
    bool m_bSelectorStuck = false;  // set requests of the upload selector change nothing
    int m_iRunning = 1;
    int m_iStatus = 0;
    int m_iProgress = 0;
    bool m_bStuck = false;  // set requests of the flash status change nothing
    bool m_bFlashing = false;
    std::vector<std::pair<int, int>> m_Sequence;
    size_t m_nStep = 0;
    std::deque<int> m_MemFree;  // kB per "stat mi"; -1: a text without MemFree
    bool m_bDropCache = true;
    int m_iReadBiosSupport = 1;
    std::map<int, int> m_Config;  // configuration space value id -> value
    std::map<int, bool> m_ConfigStuck;
    int m_iCimStatus = 0x01;
    std::map<std::string, Scripted> m_Cc, m_Length, m_Silent, m_Hold;
    std::vector<std::string> m_Log;
};

}  // namespace jtxsim
