/*
 * Turns the command line into a BMC_OPTIONS, opens the link to the controller, runs one operation
 * and prints its result word. Control runs through BmcMain: the scan walks the kOptions table, the
 * row found for the scanned operation number tells whether a transport is needed, and BmcDispatch
 * runs only if that step gave IPMI_RET_OK. The global IpmiInterface is shared state: the scan may
 * set its BMC address and InitializeTransport sets its kind, both before InitializeInterface is
 * called. The numbers in kOptions must agree with those BmcOperationRow knows.
 */
#include "BmcFrontEnd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "BmcGlobals.h"
#include "BmcOperations.h"
#include "BmcOutput.h"

#ifndef BMCPROBE_DEFAULT_USER
// A build can define either macro to replace the fallback. The user applies without USR=, the
// password when neither PWD= nor the environment supplies one.
#define BMCPROBE_DEFAULT_USER "vorpe"
#endif
#ifndef BMCPROBE_DEFAULT_PASSWORD
#define BMCPROBE_DEFAULT_PASSWORD "vorpe"
#endif

// A const object is private to its source file unless an extern declaration comes first. The
// included header supplies that declaration, so other files can link to these two.
const char* const g_pszDefaultUser = BMCPROBE_DEFAULT_USER;
const char* const g_pszDefaultPassword = BMCPROBE_DEFAULT_PASSWORD;

namespace {
// What a matched row does with the text behind its word. kOperation and kQuestion store nothing
// and merely select the operation of their row.
enum OptionEffect {
    kHost,
    kUser,
    kPassword,
    kPrivilege,
    kOperation,
    kIniFile,
    kExecList,
    kTftpList,
    kCli,
    kMem,
    kQuestion,
    kIniSection,
    kBmc
};

struct OPTION_ROW {
    // Compared without regard to case and as a prefix of the argument, so a word that takes a
    // value ends in '=' and the value starts right behind it.
    const char* pszWord;
    OptionEffect effect;
    // 0 keeps the operation chosen so far, so HOST= or USR= may stand before or after the
    // operation.
    unsigned short wOperation;
};

// The scan applies each matching row from top to bottom, so a word that begins with another must
// come after it. IDP2 first matches IDP and gets 4, then its own row makes it 5; swapped, it would
// end as 4. IDP1 has no row and gets 4 through IDP. INISECTION= picks up 12 through INI, and the 0
// in its own row keeps that.
const OPTION_ROW kOptions[] = {
    {"HOST=", kHost, 0},
    {"USR=", kUser, 0},
    {"PWD=", kPassword, 0},
    {"PRVL=", kPrivilege, 0},
    {"SCD", kOperation, 1},
    {"SCDS", kOperation, 2},
    {"IDP", kOperation, 4},
    {"IDP0", kOperation, 3},
    {"IDP2", kOperation, 5},
    {"PNI", kOperation, 6},
    {"SENSORINFO", kOperation, 7},
    {"SEL", kOperation, 8},
    {"CLEARSEL", kOperation, 9},
    {"IEL", kOperation, 10},
    {"SDRR", kOperation, 11},
    {"INI", kOperation, 12},
    {"INI=", kIniFile, 12},
    {"EXEC=", kExecList, 13},
    {"EXECX=", kExecList, 14},
    {"TFTPFLASH=", kTftpList, 15},
    {"FANINFO", kOperation, 16},
    {"MEMINFO", kOperation, 17},
    {"MEMINFOX", kOperation, 18},
    {"CSSINFO", kOperation, 19},
    {"CHANNELINFO", kOperation, 20},
    {"USERINFO", kOperation, 21},
    {"CPUINFO", kOperation, 22},
    {"PCIINFO", kOperation, 23},
    {"CLI=", kCli, 24},
    {"MEM=", kMem, 25},
    {"PMBusFWUpd", kOperation, 26},
    {"PMBusFWUpdF", kOperation, 27},
    {"PMBusFWUpdWO", kOperation, 28},
    {"PMBusFWUpdWOF", kOperation, 29},
    {"BOOTWD", kOperation, 30},
    {"XML", kOperation, 31},
    {"ENUMCFG", kOperation, 32},
    {"DENUMCFG", kOperation, 33},
    {"LOGD", kOperation, 34},
    {"?", kQuestion, 35},
    {"INISECTION=", kIniSection, 0},
    {"BMC=", kBmc, 0},
};

// Usage prints each item with puts, which adds a newline: an item ending in \n is followed by a
// blank line, one without it continues on the next line.
const char* const kUsage[] = {
    "BMCPROBE(32/64)  [<LANAccess>]  <Operation>  [<Options>]\n",
    "LANAccess: [Windows/Linux only]\n",
    " -HOST=<HostAddress>   Selects the BMC IP address or host name to connect with",
    "                       (if missing, local BMC is accessed)\n",
    " -USR=<Username>       Selects the username for the connection",
    "                       (optional, default=vorpe)\n",
    " -PWD=<Password>       Selects the password for the connection",
    "                       (optional, default=vorpe)\n",
    " -PRVL=<PrivilegeLevl> Selects the desired privilege level number",
    "                       (optional, default=4)\n",
    "Operation:\n",
    " -SCD                  Writes BMC specific info to the text file bmcprobe.scd\n",
    " -SCDS                 As -SCD, but additionally adds sensor information\n",
    " -IDP0 / -IDP1 / -IDP2 Writes the binary contents of all FRU IdProms to the",
    "                       files IDPIeeii.BIN ee/ii=EntityID/Instance (both hex)\n",
    " -PNI                  Reads Platform Network Inventory and outputs info to console\n",
    " -SENSORINFO           Outputs information, status and current values of",
    "                       all sensors\n",
    " -SEL                  Outputs System Event Log (SEL) entries\n",
    " -CLEARSEL             Clears System Event Log (SEL)\n",
    " -IEL                  Reads and outputs the Internal Event Log\n",
    " -SDRR                 Outputs the Sensor Data Record Repositiory (SDRR)\n",
    " -INI[=<File>]         Starts unattended test execution controlled by the given",
    "                       file or bmcprobe.ini, if no <File> is given\n",
    " -EXEC=<NetFnLUN>,<Cmd>,<Data1>,..,<Data256> Directly executes an IPMI command\n",
    " -EXECX=<CtrlAddr>,<NetFnLUN>,<Cmd>,<Data1>,..,<Data32>\n",
    " -TFTPFLASH=<UpdateServer>,<UpdateFile>,<FlashSelect>\n",
    " -FANINFO              Outputs QLT-BMC specific fan information\n",
    " -MEMINFO[X]           Outputs QLT-BMC specific memory module information",
    "                       (MEMINFOX additionally outputs SPD information)\n",
    " -CSSINFO              Outputs QLT-BMC specific component status signal infos\n",
    " -CHANNELINFO          Outputs a list the BMC interface channels\n",
    " -USERINFO             Outputs information of all BMC users\n",
    " -CPUINFO              Outputs QLT-BMC specific CPU information\n",
    " -PCIINFO              Outputs QLT-BMC specific PCI device information\n",
    " -CLI=<command>        Executes a QLT-BMC specific internal firmware command (use '_' as ' ')\n",
    " -MEM=<Address>        Reads QLT-BMC internal memory at the given address\n",
    " -PMBusFWUpd[F]        Executes PMBus controller firmware update ([F]orce) for PSU Gen2 [Windows/Linux only]\n",
    " -PMBusFWUpdWO[F]      Executes PMBus controller firmware update ([F]orce) for PSU Gen3 [Windows/Linux only]\n",
    " -XML                  Write informations to BMCPROBE.xml [Windows/Linux only]\n",
    " -ENUMCFG              Enumerate all ConfigSpace variables\n",
    (" -DENUMCFG             Enumerates the information in the ConfigSpace definition file along with all ConfigSpace "
     "variables [Windows/Linux only]\n"),
    " -LOGD                 Read internal log\n",
    "Options:\n",
    " -INISECTION=<Section> Selects a specific [<Section>] in the above control file",
    "                       (optional, default=none=pre-section-area)\n",
    " -BMC=<Addr>           Select BMC Address (optional, default=autodetect)\n",
    " -IMB                  Enforce use of IMB interface\n",
    " -DEBUG                Allows detailed trace of IPMI interface communication\n",
};
// Two neighbouring literals with a missing comma would silently merge into one item; the count
// catches that. An intended split, as for DENUMCFG, stands in parentheses and counts once. Adding
// an item means raising the number.
static_assert(sizeof(kUsage) / sizeof(kUsage[0]) == 49, "usage items");
}  // namespace

void Usage()
{
    for (const char* pszItem : kUsage)
        puts(pszItem);
}

void BmcScanOptions(int argc, char** argv, const char* pszEnvPassword, BMC_OPTIONS& options)
{
    options.sUser = g_pszDefaultUser;
    // PWD= overrides this value below, so the order of preference is argument, environment,
    // built-in default.
    options.sPassword = pszEnvPassword != nullptr ? pszEnvPassword : g_pszDefaultPassword;
    for (int i = 1; i < argc; ++i) {
        char* pszArg = argv[i];
        // One sign is dropped, and a word without a sign works too. --SCD still starts with a dash
        // and matches no row; such arguments are ignored without a message.
        if (*pszArg == '-' || *pszArg == '/')
            ++pszArg;
        for (const OPTION_ROW& row : kOptions) {
            const size_t nWord = strlen(row.pszWord);
            char* pszRest = pszArg + nWord;
            if (row.effect == kQuestion) {
                // A question mark anywhere in the argument selects the usage text. This row comes
                // after PWD=, whose text is blanked by then, so a question mark inside a password
                // has no effect.
                if (strchr(pszArg, '?') == nullptr)
                    continue;
            } else if (strncasecmp(pszArg, row.pszWord, nWord) != 0) {
                continue;
            }
            switch (row.effect) {
            case kHost:
                options.bHost = true;
                options.sHost = pszRest;
                break;
            case kUser: options.sUser = pszRest; break;
            case kPassword:
                // pszRest points into argv, so the copy must be made before the blanking.
                options.sPassword = pszRest;
                // The password stays out of the process's argument memory.
                memset(pszRest, 0, strlen(pszRest));
                break;
            // Text without digits gives 0, and the cast keeps the low byte, so 260 becomes 4.
            case kPrivilege: options.bPrivilege = static_cast<unsigned char>(strtoul(pszRest, nullptr, 10)); break;
            case kIniFile: options.sIniFile = pszRest; break;
            case kExecList: options.sExecList = pszRest; break;
            case kTftpList: options.sTftpList = pszRest; break;
            case kCli: options.sCli = pszRest; break;
            case kMem: options.sMem = pszRest; break;
            case kIniSection:
                options.bIniSection = true;
                options.sIniSection = pszRest;
                break;
            case kBmc: {
                short hi = 0;
                // %hi detects the base: 0x20 and 32 mean the same address, 010 means 8. Unreadable
                // text leaves the address as it was.
                if (sscanf(pszRest, "%hi", &hi) == 1)
                    IpmiInterface.m_wBmcAddress = static_cast<unsigned short>(hi);
                break;
            }
            case kOperation:
            case kQuestion: break;
            }
            // The row loop goes on after a match, and later arguments overwrite earlier ones: -SEL
            // -PNI ends with 6.
            if (row.wOperation != 0)
                options.wOperation = row.wOperation;
        }
    }
}

int BmcExitStatus(unsigned short result)
{
    // A result such as 0x0300 would otherwise leave the process with status 0, which a calling
    // script takes as success.
    if (result != 0 && (result & 0xFF) == 0)
        return 255;
    return result & 0xFF;
}

namespace {
// LAN when a host was given (even an empty one), else the local driver.
unsigned short InitializeTransport(const BMC_OPTIONS& options)
{
    if (options.bHost) {
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        return IpmiInterface.InitializeInterface(options.sHost.c_str(), options.sUser.c_str(),
                                                 options.sPassword.c_str(), options.bPrivilege);
    }
    // The local driver gets no credentials, so USR=, PWD= and PRVL= play no part in this
    // connection.
    IpmiInterface.m_dwKind = IPMI_KIND_LOCAL;
    return IpmiInterface.InitializeInterface(nullptr, nullptr, nullptr, 0);
}
}  // namespace

unsigned short BmcMain(int argc, char** argv)
{
    printf("%s\n\n", sTitle);
    BMC_OPTIONS options;
    BmcScanOptions(argc, argv, getenv("IPMI_PASSWORD"), options);
    // The usage text needs no controller, so it shows on every machine.
    const BMC_OPERATION_ROW* pRow = BmcOperationRow(options.wOperation);
    // A number without a row still opens the transport. If that fails, the operation is skipped
    // and the failure code becomes the result.
    unsigned short ret = pRow != nullptr && pRow->bNoTransport ? IPMI_RET_OK : InitializeTransport(options);
    // The password is needed up to this point only. BmcDispatch receives a string of the same
    // length filled with zero characters.
    std::fill(options.sPassword.begin(), options.sPassword.end(), '\0');
    if (ret == IPMI_RET_OK)
        ret = BmcDispatch(options);
    printf("Ret = %u = 0x%02X\n", ret, ret);
    fflush(stdout);
    return ret;
}
