/*
 * Runs one pass over a control file: ExecuteIniFile allocates the work objects, fills the settings
 * from the file, starts IPMI, picks the LAN channel and then works through the step tables. The
 * text of a result goes into the shared sDisplay buffer before HandleResult prints it as OK or
 * ERROR. A failure code stays in GRet, which a later success leaves alone. The file is read to its
 * end before IPMI starts, so a bad file ends the pass without any step having run.
 */
#include "IniRun.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcText.h"
#include "IniSteps.h"

const char kIniPasswordMask[] = "********";

namespace {
void VAppend(size_t at, const char* format, va_list args)
{
    // Keeps the subtraction below from wrapping around to a huge size.
    if (at >= sizeof(sDisplay))
        return;
    vsnprintf(sDisplay + at, sizeof(sDisplay) - at, format, args);
}

// The LAN channel: the LANChannel-th channel of medium 802.3 LAN, FFFFh when none.
unsigned short ChooseLanChannel(INI& ini)
{
    if (IpmiComm.GetChannelInfo() != 0)
        return kNoLanChannel;
    for (unsigned short i = 0; i < IpmiComm.m_wChannelCount; ++i) {
        if ((IpmiComm.m_pChannelList[i][1] & 0x7F) != 0x04)
            continue;
        // LANChannel counts LAN channels and is not a channel number: with 2, the first match
        // brings it to 1 and the second to 0, which picks that one. The count is used up here, and
        // a start value of 0 or less finds none.
        if (--ini.m_nLANChannel[0] == 0)
            return IpmiComm.m_pChannelList[i][0] & 0x0F;
    }
    return kNoLanChannel;
}

bool CreateWorkObjects(INI_RUN& run)
{
    run.pIni = new (std::nothrow) INI();
    if (run.pIni == nullptr)
        return false;
    run.pFru = new (std::nothrow) FRU();
    if (run.pFru == nullptr)
        return false;
    run.pFru1 = new (std::nothrow) unsigned char[kIniFruBuffer]();
    // Tried only when pFru1 exists, so the one null test below covers both buffers.
    run.pFru2 = run.pFru1 != nullptr ? new (std::nothrow) unsigned char[kIniFruBuffer]() : nullptr;
    if (run.pFru2 == nullptr)
        return false;
    run.pSignals = new (std::nothrow) IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL[kIniSignals]();
    if (run.pSignals == nullptr)
        return false;
    run.pFanTest = new (std::nothrow) IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO();
    return run.pFanTest != nullptr;
}

// Also cleans up after a CreateWorkObjects that stopped half way, so pointers it did not reach
// must already be null. The deleted pointers are not reset: call it once per run.
void ReleaseWorkObjects(INI_RUN& run)
{
    if (run.pSide != nullptr)
        fclose(run.pSide);
    run.pSide = nullptr;
    delete run.pIni;
    delete run.pFru;
    delete[] run.pFru1;
    delete[] run.pFru2;
    delete[] run.pSignals;
    delete run.pFanTest;
}

void RunSteps(INI_RUN& run)
{
    static const INI_STEP* const kGroups[] = {kIniCheckSteps, kIniFileSteps, kIniLanSteps, kIniOemSteps};
    for (const INI_STEP* group : kGroups)
        for (const INI_STEP* step = group; *step != nullptr; ++step) {
            (*step)(run);
            // Leaves the remaining groups out too. A step that reports through HandleResult alone
            // does not set bEnd, so the next step still runs.
            if (run.bEnd)
                return;
        }
}
}  // namespace

void IniDisplay(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VAppend(0, format, args);
    va_end(args);
}

// No argument may point into sDisplay, because vsnprintf must not read the buffer it is writing.
void IniAppend(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VAppend(strlen(sDisplay), format, args);
    va_end(args);
}

void IniFail(INI_RUN& run, unsigned short code)
{
    HandleResult(code);
    if (code != 0)
        run.bEnd = true;
}

void HandleResult(unsigned short code)
{
    if (code == 0) {
        printf("OK:    %s\n", sDisplay);
        return;
    }
    GRet = code;
    printf("ERROR: %s\n", sDisplay);
    fflush(stdout);
    FILE* log = fopen("error.log", "a");
    if (log == nullptr)
        return;
    fputs("\n[BMCPROBE]\n", log);
    fprintf(log, "  Version=%s\n", sTitle);
    fprintf(log, "  TimeStamp=%s\n", stime(time_rtc(nullptr)));
    fprintf(log, "  Error=%s R=%u\n", sDisplay, code);
    fclose(log);
}

unsigned short ExecuteIniFile(char* file, char* section)
{
    INI_RUN run;
    sDisplay[0] = '\0';
    if (!CreateWorkObjects(run)) {
        HandleResult(99);
    } else {
        IniDisplay("ReadINIFile %s [%s]", file, section != nullptr ? section : "");
        unsigned long line = 0;
        const unsigned short scan = INIScanFile(file, section, IniAnalyzeLine, run.pIni, &line);
        if (scan != 0) {
            if (scan == INI_LINE_TOO_LONG)
                IniAppend(": line %lu is longer than %u characters", line, static_cast<unsigned>(kIniLineMax));
            else if (scan == INI_NUL_BYTE)
                IniAppend(": line %lu holds a NUL byte", line);
            // The scan's own code only shapes the text; what reaches GRet is 1 for each kind of
            // scan failure.
            HandleResult(1);
        } else {
            HandleResult(0);
            IniDisplay("StartupIPMICommunication");
            if (IpmiComm.Startup() != 0) {
                HandleResult(99);
            } else {
                HandleResult(0);
                run.wLanChannel = ChooseLanChannel(*run.pIni);
                RunSteps(run);
            }
        }
    }
    ReleaseWorkObjects(run);
    printf("\n");
    fflush(stdout);
    return GRet;
}
