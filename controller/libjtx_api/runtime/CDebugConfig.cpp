// Start-up of the trace object: configuration folder, environment, log file,
// ring-buffer file and header; the dynamic update of level and flags.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "CDebug.h"

namespace {

const char kConfigFolder[] = "/etc/quorvel/LumenfoldSuite/TraceConfig";
const char kGlobalFile[] = "global_trace.ini";
const char kGlobalSection[] = "GlobalDebugSettings";
const char kEndOfFileSection[] = "EndOfFile";
const char kDefaultOutputDir[] = "/var/log/lfmagt";
const char kWeightVariable[] = "LF_LOG_RINGBUF_WEIGHT";
// Upper limit on the characters of a numeric value that KeyNumber converts.
const size_t kValueMax = 64;
const size_t kDirectoryValueMax = 255;
// The variable name has 21 characters, so with 25 from the module name there is still room in the
// 64-byte buffer of FillEnvironmentLists.
const size_t kWeightSuffixMax = 25;
// Length of one fill line in a fresh ring file, its newline included.
const size_t kRingBlock = 1024;

// Names shown in the header's environment list, in this order.
const char* const kEnvironmentNames[41] = {
    "LD_LIBRARY_PATH",
    "LF_HOME",
    "LF_BIN_DIR",
    "LF_LIB_DIR",
    "LF_ETC_DIR",
    "LF_VAR_DIR",
    "LF_TMP_DIR",
    "LF_RUN_DIR",
    "LF_CFG_FILE",
    "LF_AGENT_NAME",
    "LF_AGENT_PORT",
    "LF_AGENT_USER",
    "LF_AGENT_GROUP",
    "LF_AGENT_TIMEOUT",
    "LF_AGENT_RETRIES",
    "LF_SOCKET_DIR",
    "LF_SOCKET_TIMEOUT",
    "LF_EVENT_DIR",
    "LF_EVENT_MAX",
    "LF_INVENTORY_DIR",
    "LF_INVENTORY_SCAN",
    "LF_SNMP_ENABLE",
    "LF_SNMP_COMMUNITY",
    "LF_HTTP_PORT",
    "LF_HTTPS_PORT",
    "LF_SSL_DIR",
    "LF_LANG",
    "LF_LOCALE_DIR",
    "LF_LOCK_DIR",
    "LF_PID_DIR",
    "LF_STARTUP_DELAY",
    "LF_WATCHDOG",
    "LF_LOG_DYNAMIC_UPDATE",
    "LF_LOG_FILE_DIR",
    "LF_LOG_FILE_MAX_SIZE",
    "LF_LOG_RINGBUF_DIR",
    "LF_LOG_DEBUG_LEVEL",
    "LF_LOG_RINGBUF_WEIGHT",
    "LF_LOG_NOHDR_TOSDTERR",
    "KMX_LF_HOME",
    "KMX_SYSLOG_FIFO",
};

const char* const kAgentNames[13] = {
    "AgentPermission",          "AgentShut",         "ShutdownDelay",      "UserGroup",
    "ScanTapeDevices",          "TraceFileLimit",    "NoAccountCheck",     "InventoryRescan",
    "CDPollInterval",           "AgentsToBeStarted", "WaitForOrvdSockets", "WaitForOrvdTerm",
    "InvAgtPollNetUtilization",
};

// Gives the text with the size and time that stat reported before the read. A write that lands
// during the read can therefore show up as a later time and cause another read. Anything but a
// regular file is refused, and the outputs stay untouched on failure.
bool ReadWholeFile(const std::string& path, std::string& text, int64_t& size, int64_t& modified)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    size = st.st_size;
    modified = st.st_mtime;
    return true;
}

// The last section of a configuration file must be [EndOfFile].
bool EndsWithEndOfFile(const std::string& text)
{
    // Searches backwards for the last bracket pair; text behind the last ']' is not looked at. A
    // ']' at position 0 cannot have a '[' before it, and close - 1 would wrap around for it.
    size_t close = text.rfind(']');
    if (close == std::string::npos || close == 0)
        return false;
    size_t open = text.rfind('[', close - 1);
    if (open == std::string::npos)
        return false;
    std::string name = text.substr(open + 1, close - open - 1);
    return strcasecmp(name.c_str(), kEndOfFileSection) == 0;
}

// Finds a section by name (case-insensitive): its text runs from behind the
// ']' to the next '[' or the end.
bool FindSection(const std::string& text, const char* name, size_t& begin, size_t& end)
{
    // Example: in "[A]\nx=1\n[B]" the name "A" gives begin 3 and end 8, the offset of the next
    // '['.
    for (size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
        size_t close = text.find(']', open + 1);
        // A '[' that is never closed ends the search, as no complete section name can follow it.
        if (close == std::string::npos)
            return false;
        std::string found = text.substr(open + 1, close - open - 1);
        if (strcasecmp(found.c_str(), name) == 0) {
            begin = close + 1;
            // Any '[' ends the section, even one inside a value, so values must not contain that
            // character.
            size_t next = text.find('[', begin);
            end = next == std::string::npos ? text.size() : next;
            return true;
        }
    }
    return false;
}

// Loads a file and locates one section in it. Three things must hold: the file is readable, it
// closes with [EndOfFile], and the section exists. On failure the caller's struct keeps its old
// content, so callers that want it empty must clear it themselves.
bool ReadConfigFile(TraceConfigFile& file, const std::string& path, const char* section)
{
    // Filled locally and assigned only at the end, so a failed read cannot leave a mix of new text
    // and old offsets.
    TraceConfigFile read;
    read.path = path;
    if (!ReadWholeFile(path, read.text, read.size, read.modified) || !EndsWithEndOfFile(read.text))
        return false;
    if (!FindSection(read.text, section, read.sectionBegin, read.sectionEnd))
        return false;
    read.present = true;
    file = read;
    return true;
}

// The raw value of a key: behind the first '=' after the key's first
// occurrence in the section, after leading blanks, up to the line end.
bool KeyValue(const TraceConfigFile& file, const char* key, size_t maxLength, std::string& value)
{
    std::string section = file.text.substr(file.sectionBegin, file.sectionEnd - file.sectionBegin);
    size_t at = section.find(key);
    if (at == std::string::npos)
        return false;
    size_t eq = section.find('=', at + strlen(key));
    if (eq == std::string::npos)
        return false;
    // A line end is not skipped here: for "Key=\n" start lands on the '\n', stop equals start and
    // the value is empty, yet the key counts as found.
    size_t start = section.find_first_not_of(" \t", eq + 1);
    // Reached when nothing but blanks follows up to the end of the section; the key exists with an
    // empty value.
    if (start == std::string::npos) {
        value.clear();
        return true;
    }
    size_t stop = section.find('\n', start);
    if (stop == std::string::npos)
        stop = section.size();
    // Values longer than maxLength are cut, not refused.
    value = section.substr(start, std::min(stop - start, maxLength));
    return true;
}

// Numbers take any base; all 32 bits set counts as absent.
uint32_t KeyNumber(const TraceConfigFile& file, const char* key)
{
    std::string value;
    if (!KeyValue(file, key, kValueMax, value))
        return CDebugTraceConfig::kAbsent;
    // Base 0 takes the base from the text: "10" is 10, "0x10" is 16 and "010" is 8. Text without
    // digits gives 0, not kAbsent, while "-1" becomes all ones and so counts as absent.
    return static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 0));
}

// Reads a decimal number from the environment; unlike in the ini files, "0x10" gives 0 here. A
// variable that is set but empty counts as present with value 0. When it is missing, value stays
// as it was, which ComputeRingSize relies on.
bool EnvironmentNumber(const char* name, uint32_t& value)
{
    const char* text = getenv(name);
    if (!text)
        return false;
    value = static_cast<uint32_t>(strtoul(text, nullptr, 10));
    return true;
}

uint32_t OrDefault(uint32_t value, uint32_t fallback) { return value == CDebugTraceConfig::kAbsent ? fallback : value; }

// Cuts text that is too long and terminates the result as long as size is not 0.
void CopyText(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }

// Opens a trace file for writing and empties it, never through a symbolic link
// and never when it is not a regular file (a FIFO, a device): -1 with errno
// then, ELOOP or EINVAL for the refused kinds. The open does not wait on a FIFO.
int OpenTraceFile(const char* path, int flags, mode_t mode)
{
    // O_TRUNC is left out on purpose of the order below: the file is emptied only after fstat has
    // shown it to be a regular one. O_CLOEXEC keeps the descriptor out of programs started with
    // exec.
    int fd = open(path, flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checks the opened descriptor instead of the path, so the answer holds for this very file
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Non-blocking mode was needed for the open alone; it is removed before the descriptor is
    // handed out.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        // Saved because close may overwrite errno, which InitRingBuffer reports.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

// Brings tracing up in a fixed order: environment and configuration first, since they supply the
// directory for the paths, then the log file, then the ring. It returns true when tracing is
// simply off, and false only when the ring could not be set up; in both cases ClearTracing has
// run.
bool CDebug::Init(const char* moduleName)
{
    RecursiveLockGuard guard(&m_Lock);
    // A null or empty name keeps the one from an earlier call.
    if (moduleName && *moduleName) {
        free(m_pszModuleName);
        m_pszModuleName = strdup(moduleName);
    }
    // Taken after the replacement above, since a pointer fetched earlier could refer to freed
    // memory.
    const char* name = m_pszModuleName ? m_pszModuleName : "";
    m_u32Pid = static_cast<uint32_t>(getpid());
    FillEnvironmentLists();
    ReadTraceConfig(name);
    m_bOn = m_u32TraceLevel != 0;

    std::string lower(name);
    StringToLower(&lower[0]);
    // With the default directory, module "Abc" logs to /var/log/lfmagt/log.abc and its ring file
    // is log.abc_a beside it.
    const std::string logPath = std::string(m_szOutputDir) + "/log." + lower;
    CopyText(m_szLogPath, sizeof m_szLogPath, logPath.c_str());
    CopyText(m_szRingPath, sizeof m_szRingPath, (logPath + "_a").c_str());
    // A repeated Init closes the previous stream before it opens the new one.
    if (m_pLogFile)
        fclose(m_pLogFile);
    // Opened even when the level is 0, and before the ring, so that InitRingBuffer can write its
    // errors there.
    int logFd = OpenTraceFile(m_szLogPath, O_RDWR, 0666);
    m_pLogFile = logFd >= 0 ? fdopen(logFd, "w+") : nullptr;
    // When fdopen fails it does not take over the descriptor, so it has to be closed here.
    if (!m_pLogFile && logFd >= 0)
        close(logFd);
    // A missing log file is not fatal; the ring is still set up.
    if (!m_pLogFile)
        syslog(LOG_ERR, "ERROR: Error during opening %s --> proceed without it\n", m_szLogPath);
    if (!m_bOn) {
        ClearTracing();
        return true;
    }
    uint64_t size = ComputeRingSize();
    // The size is 0 when factor or weight is 0. Both default to 0, so a trace level alone does not
    // start the ring.
    if (!size) {
        ClearTracing();
        return true;
    }
    if (!InitRingBuffer(m_szRingPath, size)) {
        ClearTracing();
        return false;
    }
    return true;
}

// Resets the flag, the target and both levels together, so that no level is left behind with
// tracing off. The log file stays open.
void CDebug::ClearTracing()
{
    m_bOn = 0;
    m_u32TraceTarget = kTargetNone;
    m_u32TraceLevel = 0;
    m_u32SavedLevel = 0;
}

// Takes a snapshot of the environment for the header, with "NotSet" for missing variables, and
// builds the module's own weight variable name. It must run before ComputeRingSize, which looks
// that name up.
void CDebug::FillEnvironmentLists()
{
    for (size_t i = 0; i < 41; ++i) {
        const char* v = getenv(kEnvironmentNames[i]);
        m_EnvValues[i] = v ? v : "NotSet";
    }
    for (size_t i = 0; i < 13; ++i) {
        const char* v = getenv(kAgentNames[i]);
        m_AgentValues[i] = v ? v : "NotSet";
    }
    char var[64];
    CopyText(var, sizeof var, kWeightVariable);
    std::string suffix(m_pszModuleName ? m_pszModuleName : "");
    // Only the first 25 characters of the module name take part, so longer names that agree in
    // them share one variable.
    suffix = suffix.substr(0, kWeightSuffixMax);
    AppendUpperSuffix(var, sizeof var, suffix.c_str());
    m_WeightVarName = var;
    const char* v = getenv(var);
    m_WeightVarValue = v ? v : "NotSet";
}

// Loads the global file, then the first ini file that has a section for the module, and finally
// lets the environment override the result. A folder that cannot be opened does not stop this:
// names stays empty and the defaults and the environment still apply.
bool CDebug::ReadTraceConfig(const char* moduleName)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(kConfigFolder)) {
        while (dirent* e = readdir(dir)) {
            if (strstr(e->d_name, ".ini"))
                names.push_back(e->d_name);
        }
        closedir(dir);
        // An existing folder without ini files ends the call here, so neither the resets below nor
        // ApplyEnvironment run and the settings keep their previous values.
        if (names.empty())
            return true;
        // readdir gives no fixed order; sorting makes the choice of the first matching file
        // repeatable.
        std::sort(names.begin(), names.end());
    }
    // Cleared first, so that a second Init does not show or use values from a file that no longer
    // has them.
    m_u32CfgFactor = kAbsent;
    m_u32CfgWeight = kAbsent;
    m_u32CfgNoHeader = kAbsent;
    MemoryTracesFlag = kAbsent;
    m_szCfgDirectory[0] = '\0';
    m_u32CfgDynamicUpdate = kAbsent;
    uint32_t fileLevel = kAbsent;

    const std::string folder = kConfigFolder;
    m_GlobalFile = TraceConfigFile();
    if (ReadConfigFile(m_GlobalFile, folder + "/" + kGlobalFile, kGlobalSection))
        m_u32CfgDynamicUpdate = KeyNumber(m_GlobalFile, "DynamicUpdate");
    // The environment wins over the global file at start.
    if (!EnvironmentNumber("LF_LOG_DYNAMIC_UPDATE", m_u32DynamicUpdate))
        m_u32DynamicUpdate = OrDefault(m_u32CfgDynamicUpdate, 0);

    m_ModuleFile = TraceConfigFile();
    for (const std::string& n : names) {
        // The global file is in this list too; it is passed over unless it has a section with the
        // module's name.
        if (!ReadConfigFile(m_ModuleFile, folder + "/" + n, moduleName))
            continue;
        std::string dirValue;
        if (KeyValue(m_ModuleFile, "RingBufferDirectory", kDirectoryValueMax, dirValue))
            CopyText(m_szCfgDirectory, sizeof m_szCfgDirectory, dirValue.c_str());
        fileLevel = KeyNumber(m_ModuleFile, "FileDebugLevel");
        TraceFlags = OrDefault(KeyNumber(m_ModuleFile, "TraceFlags"), 0);
        m_u32CfgFactor = KeyNumber(m_ModuleFile, "RingBufferSizeFactor");
        m_u32CfgWeight = KeyNumber(m_ModuleFile, "RingBufferSizeWeight");
        m_u32CfgNoHeader = KeyNumber(m_ModuleFile, "NoHeaderToStderr");
        // Stored without a default, so kAbsent can remain in this field, unlike in TraceFlags.
        MemoryTracesFlag = KeyNumber(m_ModuleFile, "MemoryTracesFlag");
        // The first match wins; settings from further files are not merged in.
        break;
    }
    m_u32FileDebugLevel = OrDefault(fileLevel, 0);
    ApplyEnvironment();
    return true;
}

// Settles the effective values, each from the environment first, then the file, then a fixed
// default. The m_u32Cfg fields and m_u32FileDebugLevel must be filled before this, as they are the
// fallbacks.
void CDebug::ApplyEnvironment()
{
    const char* dir = getenv("LF_LOG_RINGBUF_DIR");
    // Despite the variable's name, this directory holds the log file as well as the ring file.
    if (dir)
        CopyText(m_szOutputDir, sizeof m_szOutputDir, dir);
    else
        CopyText(m_szOutputDir, sizeof m_szOutputDir, m_szCfgDirectory[0] ? m_szCfgDirectory : kDefaultOutputDir);
    if (!EnvironmentNumber("LF_LOG_FILE_MAX_SIZE", m_u32LogMax))
        m_u32LogMax = 51200;
    if (!EnvironmentNumber("LF_LOG_DEBUG_LEVEL", m_u32TraceLevel))
        m_u32TraceLevel = m_u32FileDebugLevel;
    // The ring factor has its environment override under the name TraceFileLimit.
    if (!EnvironmentNumber("TraceFileLimit", m_u32RingFactor))
        m_u32RingFactor = OrDefault(m_u32CfgFactor, 0);
    // The general weight; ComputeRingSize replaces it if the module's own variable is set.
    if (!EnvironmentNumber(kWeightVariable, m_u32RingWeight))
        m_u32RingWeight = OrDefault(m_u32CfgWeight, 0);
    if (!EnvironmentNumber("LF_LOG_NOHDR_TOSDTERR", m_u32NoHeader))
        m_u32NoHeader = OrDefault(m_u32CfgNoHeader, 1);
    m_u32SavedLevel = m_u32TraceLevel;
}

// Example: a 4096-byte page, factor 1 and weight 2 give 4096 * 1 * 2 * 256 = 2097152 bytes. The
// result is a multiple of the page size, and 0 means no ring.
uint64_t CDebug::ComputeRingSize()
{
    EnvironmentNumber(m_WeightVarName.c_str(), m_u32RingWeight);
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    // Only the factor is capped, so a factor of 5 counts as 2; the weight is used as given.
    if (m_u32RingFactor > 2)
        m_u32RingFactor = 2;
    // The cast comes first so that the whole product is computed in 64 bits.
    m_u64RingSize = static_cast<uint64_t>(page) * m_u32RingFactor * m_u32RingWeight * 256;
    return m_u64RingSize;
}

// Writes the file to its full size, maps it, and then puts the header and the first line into it.
// Members are set only after the mapping succeeded; on an earlier failure the descriptor is closed
// and the reason goes to the log file.
bool CDebug::InitRingBuffer(const char* path, uint64_t size)
{
    int fd = OpenTraceFile(path, O_RDWR, 0700);
    if (fd < 0) {
        int err = errno;
        TraceToLogFile("\n### InitRingBuffer(): open of %s failed (errno=%d; %s) ###", path, err, strerror(err));
        return false;
    }
    char block[kRingBlock];
    // The file needs its full length before it is mapped, since touching mapped pages beyond its
    // end raises SIGBUS. A size of 2560 would be written as 1024, 1024 and 512 bytes.
    for (uint64_t left = size; left > 0; left -= std::min<uint64_t>(left, kRingBlock)) {
        size_t prefix = FormatPrefix(block, nullptr);
        // Fills up to the last byte, which takes the newline; the prefix must therefore stay
        // shorter than 1023 bytes.
        memset(block + prefix, '_', kRingBlock - 1 - prefix);
        block[kRingBlock - 1] = '\n';
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kRingBlock));
        // A short write, as on a full disk, counts as failure just like an error.
        if (write(fd, block, chunk) != static_cast<ssize_t>(chunk)) {
            close(fd);
            TraceToLogFile("\n### InitRingBuffer(): (2) write m_InternalDebugBuffer to %s failed ###", path);
            return false;
        }
    }
    // MAP_SHARED makes stores into the ring reach the file, so lines already written outlast a
    // crash of the process.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int err = errno;
        close(fd);
        TraceToLogFile("\n### InitRingBuffer(): mmap of %s failed (errno=%d; %s) ###", path, err, strerror(err));
        return false;
    }
    m_iRingFd = fd;
    m_pRing = static_cast<char*>(map);
    m_u64RingSize = size;
    // Set before the header is written, because the header prints the target, the descriptor and
    // the size.
    m_u32TraceTarget = kTargetRing;
    m_u64WriteOffset = 0;
    WriteTraceHeader(kTargetRing);
    // Moves to a 1024-byte boundary that lies 1025 to 2048 bytes further on: 5000 becomes 7048 and
    // is rounded down to 6144, while 5120 becomes 7168.
    m_u64WriteOffset = (m_u64WriteOffset + 2048) & ~uint64_t(1023);
    TraceToTarget(kTargetRing, "\n### Start of initialization. ###");
    return true;
}

// Prints command line, environment snapshot, ini values and effective values, one TraceToTarget
// call per line. The lock is held throughout so that lines from other threads that take it cannot
// fall in between.
void CDebug::WriteTraceHeader(uint32_t target)
{
    RecursiveLockGuard guard(&m_Lock);
    const char* name = m_pszModuleName ? m_pszModuleName : "";
    if (m_i32Argc > 0) {
        TraceToTarget(target, "\n%s Command Line Options:", name);
        // A missing argument array or a null entry is shown as an empty string, as "%s" must not
        // get a null pointer.
        for (int i = 0; i < m_i32Argc; ++i)
            TraceToTarget(target, "\nargv[%d] = \"%s\"", i, m_ppArgv && m_ppArgv[i] ? m_ppArgv[i] : "");
    }
    TraceToTarget(target, "\nLumenfold Environment:");
    for (size_t i = 0; i < 41; ++i)
        TraceToTarget(target, "\n%s=%s", kEnvironmentNames[i], m_EnvValues[i].c_str());
    TraceToTarget(target, "\n%s=%s", m_WeightVarName.c_str(), m_WeightVarValue.c_str());
    TraceToTarget(target, "\nLumenfold Configuration File:");
    for (size_t i = 0; i < 13; ++i)
        TraceToTarget(target, "\n%s=%s", kAgentNames[i], m_AgentValues[i].c_str());
    TraceToTarget(target, "\nDebug values from ini file :");
    TraceToTarget(target, "\nDynamicUpdate              : %d", static_cast<int>(m_u32CfgDynamicUpdate));
    // Already defaulted by ReadTraceConfig, so a missing key shows as 0 here.
    TraceToTarget(target, "\nDebugLevel                 : %d", static_cast<int>(m_u32FileDebugLevel));
    // The cast turns kAbsent into -1, which is how a key missing from the file appears in these
    // lines.
    TraceToTarget(target, "\nRingBufferSizeFactor       : %d", static_cast<int>(m_u32CfgFactor));
    TraceToTarget(target, "\nRingBufferSizeWeight       : %d", static_cast<int>(m_u32CfgWeight));
    TraceToTarget(target, "\nRingBufferDirectory        : %s", m_szCfgDirectory);
    TraceToTarget(target, "\nNo Header to LogFile       : %d", static_cast<int>(m_u32CfgNoHeader));
    // From here on the values in force are printed, after environment and defaults were applied.
    TraceToTarget(target, "\nInternal Debug values      :");
    TraceToTarget(target, "\nProcess PID                : %d", static_cast<int>(m_u32Pid));
    TraceToTarget(target, "\nTrace Target               : %d", static_cast<int>(m_u32TraceTarget));
    TraceToTarget(target, "\nTrace Level                : %d", static_cast<int>(m_u32TraceLevel));
    TraceToTarget(target, "\nTrace Level Saved          : %d", static_cast<int>(m_u32SavedLevel));
    TraceToTarget(target, "\nApplication Init Done      : %d", m_bAppInitDone);
    TraceToTarget(target, "\nLogFile Path               : %s", m_szLogPath);
    TraceToTarget(target, "\nLogFile Max Size           : %d", static_cast<int>(m_u32LogMax));
    TraceToTarget(target, "\nRing Buffer FD             : %d", m_iRingFd);
    TraceToTarget(target, "\nRing Buffer Factor         : %d", static_cast<int>(m_u32RingFactor));
    TraceToTarget(target, "\nRing Buffer Weight         : %d", static_cast<int>(m_u32RingWeight));
    TraceToTarget(target, "\nRing Buffer Size           : %d", static_cast<int>(m_u64RingSize));
    TraceToTarget(target, "\nRing Buffer Directory      : %s", m_szOutputDir);
    TraceToTarget(target, "\nRing Buffer Path           : %s", m_szRingPath);
    TraceToTarget(target, "\nNo Header to LogFile       : %d", static_cast<int>(m_u32NoHeader));
    TraceToTarget(target, "\n# End of header.");
}

// Looks at the time stamps of the loaded files once per period and takes over changed settings.
// Level, flags and period can change this way; paths and ring size stay as Init set them, and
// m_bOn is not touched.
void CDebug::DynamicUpdateCheck()
{
    RecursiveLockGuard guard(&m_Lock);
    if (!m_u32DynamicUpdate)
        return;
    int64_t now = time(nullptr);
    // With a last check at 1000 and a period of 60, calls from 1000 to 1059 return here and 1060
    // goes on. A clock set back to 990 also goes on, so it cannot block checks until the old time
    // is reached again.
    if (now >= m_i64LastCheck && now < m_i64LastCheck + static_cast<int64_t>(m_u32DynamicUpdate))
        return;
    m_i64LastCheck = now;
    struct stat st;
    if (m_GlobalFile.present) {
        if (stat(m_GlobalFile.path.c_str(), &st) != 0) {
            // Clearing the struct also clears present, so the file is no longer watched, even if
            // it comes back, until ReadTraceConfig loads it anew. The settings already taken from
            // it stay.
            m_GlobalFile = TraceConfigFile();
        } else if (st.st_mtime > m_GlobalFile.modified) {
            // A copy, because ReadConfigFile replaces the struct that owns this string.
            std::string path = m_GlobalFile.path;
            if (!ReadConfigFile(m_GlobalFile, path, kGlobalSection)) {
                m_GlobalFile = TraceConfigFile();
            } else {
                m_u32CfgDynamicUpdate = KeyNumber(m_GlobalFile, "DynamicUpdate");
                // The file now decides, even if the period first came from the environment. A
                // missing key gives 0, which ends the checks.
                m_u32DynamicUpdate = OrDefault(m_u32CfgDynamicUpdate, 0);
            }
        }
    }
    if (m_ModuleFile.present) {
        if (stat(m_ModuleFile.path.c_str(), &st) != 0) {
            m_ModuleFile = TraceConfigFile();
        } else if (st.st_mtime > m_ModuleFile.modified) {
            std::string path = m_ModuleFile.path;
            // A changed file that lacks the end section or the module's section is dropped from
            // watching, and the current level remains.
            if (!ReadConfigFile(m_ModuleFile, path, m_pszModuleName ? m_pszModuleName : "")) {
                m_ModuleFile = TraceConfigFile();
            } else {
                // The new file level replaces the active one, including a level that
                // LF_LOG_DEBUG_LEVEL set at start.
                m_u32FileDebugLevel = OrDefault(KeyNumber(m_ModuleFile, "FileDebugLevel"), 0);
                m_u32TraceLevel = m_u32FileDebugLevel;
                m_u32SavedLevel = m_u32FileDebugLevel;
                TraceFlags = OrDefault(KeyNumber(m_ModuleFile, "TraceFlags"), 0);
                MemoryTracesFlag = KeyNumber(m_ModuleFile, "MemoryTracesFlag");
            }
        }
    }
}
