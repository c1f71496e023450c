/*
 * Maps a numeric operation code to the function that carries it out and turns its outcome into the
 * result of the run. Small adapters give the operations one common signature taking the parsed
 * options, and a constant table ties code, name, adapter and result handling together. BmcDispatch
 * looks up the row, calls the adapter and either passes its result on or replaces it with 0. The
 * session with the controller is not opened here; the operations do that themselves.
 */
#include "BmcOperations.h"

#include <cstdio>
#include <string>
#include <vector>

#include "BmcFrontEnd.h"
#include "BmcGlobals.h"
#include "BmcIdProm.h"
#include "BmcInfoOperations.h"
#include "BmcListings.h"
#include "BmcOemOperations.h"
#include "BmcOutput.h"
#include "BmcPsuFirmware.h"
#include "BmcRaw.h"
#include "BmcScd.h"
#include "BmcXmlReport.h"
#include "CIPMI_COMM.h"
#include "IniRun.h"

namespace {
// Operations that return nothing are wrapped like this one and report 0, so a failure inside them
// shows only in what they print.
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

// EXEC and EXECX run the same list and differ only in the first argument.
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
    // The descriptors are printed by ProcessConfigSpaceId as the enumeration delivers them; it
    // ignores its context, so null is enough.
    return IpmiComm.OtEnumerateConfigSpaceValues(ProcessConfigSpaceId, nullptr);
}

unsigned short RunDEnumCfg(const BMC_OPTIONS&)
{
    return IpmiComm.DebOtEnumerateConfigSpaceValues(ProcessConfigSpaceId);
}

unsigned short RunXml(const BMC_OPTIONS&) { return XML(); }

unsigned short RunScd(const BMC_OPTIONS&) { return SCD(BMCPROBE_VERSION, 0); }
unsigned short RunScds(const BMC_OPTIONS&) { return SCD(BMCPROBE_VERSION, 1); }

unsigned short RunPni(const BMC_OPTIONS&)
{
    SCD_PNI(nullptr);
    return 0;
}

// The argument combines two choices: the F forms add 1 and the WO forms add 2, so WOF passes 3.
unsigned short RunPmbusUpdate(const BMC_OPTIONS&) { return PMBusFWUpdate(0); }
unsigned short RunPmbusUpdateF(const BMC_OPTIONS&) { return PMBusFWUpdate(1); }
unsigned short RunPmbusUpdateWO(const BMC_OPTIONS&) { return PMBusFWUpdate(2); }
unsigned short RunPmbusUpdateWOF(const BMC_OPTIONS&) { return PMBusFWUpdate(3); }

unsigned short RunFanInfo(const BMC_OPTIONS&) { return FanInfo(); }
unsigned short RunMemInfo(const BMC_OPTIONS&) { return MemInfo(0); }
unsigned short RunMemInfoX(const BMC_OPTIONS&) { return MemInfo(1); }
unsigned short RunCssInfo(const BMC_OPTIONS&) { return CssInfo(); }
unsigned short RunChannelInfo(const BMC_OPTIONS&) { return ChannelInfo(); }
unsigned short RunUserInfo(const BMC_OPTIONS&) { return UserInfo(); }
unsigned short RunCpuInfo(const BMC_OPTIONS&) { return CpuInfo(); }
unsigned short RunPciInfo(const BMC_OPTIONS&) { return PciInfo(); }
unsigned short RunCli(const BMC_OPTIONS& options) { return CLI(options.sCli.c_str()); }

unsigned short RunMem(const BMC_OPTIONS& options) { return MEM(options.sMem.c_str()); }

// ExecuteIniFile takes writable character pointers, while the options are const, so it gets
// terminated copies that live until it returns. A null section means that none was given, which
// differs from a section given as empty text; that is why bIniSection decides and not the length.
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

// The fourth value of a row is bResultTaken. Where it is false, BmcDispatch returns 0 whatever the
// adapter returned, which also applies to BOOTWD and ENUMCFG although their adapters pass on a
// real result. A new operation needs its own unused code, since the lookup goes by code and not by
// position.
const BMC_OPERATION_ROW kOperations[] = {
    {1, "SCD", RunScd, true},
    {2, "SCDS", RunScds, true},
    {3, "IDP0", RunIdp0, false},
    {4, "IDP", RunIdp1, false},
    {5, "IDP2", RunIdp2, false},
    {6, "PNI", RunPni, false},
    {7, "SENSORINFO", RunSensorInfo, false},
    {8, "SEL", RunSel, false},
    {9, "CLEARSEL", RunClearSel, true},
    {10, "IEL", RunIel, false},
    {11, "SDRR", RunSdrr, false},
    {12, "INI", RunIni, true},
    {13, "EXEC", RunExec, true},
    {14, "EXECX", RunExecX, true},
    {15, "TFTPFLASH", RunTftpFlash, true},
    {16, "FANINFO", RunFanInfo, true},
    {17, "MEMINFO", RunMemInfo, true},
    {18, "MEMINFOX", RunMemInfoX, true},
    {19, "CSSINFO", RunCssInfo, true},
    {20, "CHANNELINFO", RunChannelInfo, true},
    {21, "USERINFO", RunUserInfo, true},
    {22, "CPUINFO", RunCpuInfo, true},
    {23, "PCIINFO", RunPciInfo, true},
    {24, "CLI", RunCli, true},
    {25, "MEM", RunMem, true},
    {26, "PMBusFWUpd", RunPmbusUpdate, true},
    {27, "PMBusFWUpdF", RunPmbusUpdateF, true},
    {28, "PMBusFWUpdWO", RunPmbusUpdateWO, true},
    {29, "PMBusFWUpdWOF", RunPmbusUpdateWOF, true},
    {30, "BOOTWD", RunBootWd, false},
    {31, "XML", RunXml, true},
    {32, "ENUMCFG", RunEnumCfg, false},
    {33, "DENUMCFG", RunDEnumCfg, true},
    {34, "LOGD", RunLogd, true},
    {35, "Usage", RunUsage, false, true},
};
// Catches a row added or lost without this number being changed. It checks the count only, not
// that the codes are unique or consecutive.
static_assert(sizeof(kOperations) / sizeof(kOperations[0]) == 35, "operation codes");
}  // namespace

// Searches from the top and returns the first match, so a repeated code would hide the later row.
// The pointer refers to the constant table and stays valid for the whole run; an unknown code
// gives null.
const BMC_OPERATION_ROW* BmcOperationRow(unsigned short wCode)
{
    for (const BMC_OPERATION_ROW& row : kOperations)
        if (row.wCode == wCode)
            return &row;
    return nullptr;
}

// Runs the operation selected in the options. An unknown code, or a row without a function, prints
// a message and returns IPMI_RET_FAILED; the name in the message is "?" when there is no row to
// take it from.
unsigned short BmcDispatch(const BMC_OPTIONS& options)
{
    const BMC_OPERATION_ROW* pRow = BmcOperationRow(options.wOperation);
    if (pRow == nullptr || pRow->pfnRun == nullptr) {
        fprintf(stderr, "bmcprobe: operation %s is not available in this build\n",
                pRow != nullptr ? pRow->pszName : "?");
        return IPMI_RET_FAILED;
    }
    unsigned short ret = pRow->pfnRun(options);
    // The adapter has already run at this point; the flag affects only what the caller sees, not
    // whether the operation takes place.
    return pRow->bResultTaken ? ret : 0;
}
