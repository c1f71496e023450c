#include "BmcOperations.h"

#include <cstdio>
#include <string>
#include <vector>

#include "BmcFrontEnd.h"
#include "BmcGlobals.h"
#include "BmcIdProm.h"
#include "BmcListings.h"
#include "BmcOemOperations.h"
#include "BmcRaw.h"
#include "BmcXmlReport.h"
#include "CIPMI_COMM.h"
#include "IniRun.h"

namespace {
unsigned short RunUsage(const BMC_OPTIONS&)
{
    Usage();
    return 0;
}

unsigned short RunSensorInfo(const BMC_OPTIONS&)
{
    SensorInfo();
    return 0;
}

unsigned short RunSel(const BMC_OPTIONS&)
{
    Sel();
    return 0;
}

unsigned short RunClearSel(const BMC_OPTIONS&) { return ClearSel(); }

unsigned short RunSdrr(const BMC_OPTIONS&)
{
    Sdrr();
    return 0;
}

unsigned short RunIdp0(const BMC_OPTIONS&)
{
    IDP(0);
    return 0;
}

unsigned short RunIdp1(const BMC_OPTIONS&)
{
    IDP(1);
    return 0;
}

unsigned short RunIdp2(const BMC_OPTIONS&)
{
    IDP(2);
    return 0;
}

unsigned short RunExec(const BMC_OPTIONS& options) { return Exec(0, options.sExecList.c_str()); }

unsigned short RunExecX(const BMC_OPTIONS& options) { return Exec(1, options.sExecList.c_str()); }

unsigned short RunTftpFlash(const BMC_OPTIONS& options) { return TftpFlash(options.sTftpList.c_str()); }

unsigned short RunLogd(const BMC_OPTIONS&) { return Logd(); }

unsigned short RunIel(const BMC_OPTIONS&)
{
    IEL();
    return 0;
}

unsigned short RunEnumCfg(const BMC_OPTIONS&)
{
    return IpmiComm.OtEnumerateConfigSpaceValues(ProcessConfigSpaceId, nullptr);
}

unsigned short RunDEnumCfg(const BMC_OPTIONS&)
{
    return IpmiComm.DebOtEnumerateConfigSpaceValues(ProcessConfigSpaceId);
}

unsigned short RunXml(const BMC_OPTIONS&) { return XML(); }

unsigned short RunIni(const BMC_OPTIONS& options)
{
    std::vector<char> file(options.sIniFile.begin(), options.sIniFile.end());
    file.push_back('\0');
    std::vector<char> section(options.sIniSection.begin(), options.sIniSection.end());
    section.push_back('\0');
    return ExecuteIniFile(file.data(), options.bIniSection ? section.data() : nullptr);
}

// Session start alone: identity, watchdog stop, the SDR repository.
unsigned short RunBootWd(const BMC_OPTIONS&) { return IpmiComm.Startup(); }

const BMC_OPERATION_ROW kOperations[] = {
    {1, "SCD", nullptr, true},
    {2, "SCDS", nullptr, true},
    {3, "IDP0", RunIdp0, false},
    {4, "IDP", RunIdp1, false},
    {5, "IDP2", RunIdp2, false},
    {6, "PNI", nullptr, false},
    {7, "SENSORINFO", RunSensorInfo, false},
    {8, "SEL", RunSel, false},
    {9, "CLEARSEL", RunClearSel, true},
    {10, "IEL", RunIel, false},
    {11, "SDRR", RunSdrr, false},
    {12, "INI", RunIni, true},
    {13, "EXEC", RunExec, true},
    {14, "EXECX", RunExecX, true},
    {15, "TFTPFLASH", RunTftpFlash, true},
    {16, "FANINFO", nullptr, true},
    {17, "MEMINFO", nullptr, true},
    {18, "MEMINFOX", nullptr, true},
    {19, "CSSINFO", nullptr, true},
    {20, "CHANNELINFO", nullptr, true},
    {21, "USERINFO", nullptr, true},
    {22, "CPUINFO", nullptr, true},
    {23, "PCIINFO", nullptr, true},
    {24, "CLI", nullptr, true},
    {25, "MEM", nullptr, true},
    {26, "PMBusFWUpd", nullptr, true},
    {27, "PMBusFWUpdF", nullptr, true},
    {28, "PMBusFWUpdWO", nullptr, true},
    {29, "PMBusFWUpdWOF", nullptr, true},
    {30, "BOOTWD", RunBootWd, false},
    {31, "XML", RunXml, true},
    {32, "ENUMCFG", RunEnumCfg, false},
    {33, "DENUMCFG", RunDEnumCfg, true},
    {34, "LOGD", RunLogd, true},
    {35, "Usage", RunUsage, false},
};
static_assert(sizeof(kOperations) / sizeof(kOperations[0]) == 35, "operation codes");
}  // namespace

const BMC_OPERATION_ROW* BmcOperationRow(unsigned short wCode)
{
    for (const BMC_OPERATION_ROW& row : kOperations)
        if (row.wCode == wCode)
            return &row;
    return nullptr;
}

unsigned short BmcDispatch(const BMC_OPTIONS& options)
{
    const BMC_OPERATION_ROW* pRow = BmcOperationRow(options.wOperation);
    if (pRow == nullptr || pRow->pfnRun == nullptr) {
        fprintf(stderr, "bmcprobe: operation %s is not available in this build\n",
                pRow != nullptr ? pRow->pszName : "?");
        return IPMI_RET_FAILED;
    }
    unsigned short ret = pRow->pfnRun(options);
    return pRow->bResultTaken ? ret : 0;
}
