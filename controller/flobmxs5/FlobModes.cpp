// BIOS transfer, emergency flash, PFR test and the test modes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Flob.h"
#include "FlobCommands.h"
#include "FlobModes.h"
#include "FlobSignals.h"
#include "JTX_API.h"

// Moves BIOS images over JTX in both directions, runs the emergency flash as a separate Yafuflash
// process and holds two controller tests. RunProgram starts the child processes: with an output
// string it collects the answer of a query that a stop signal may cancel, without one it waits for
// a flash to run to its end. StartLoadAndFlash picks the normal or the emergency way. The
// emergency way first asks isThisPFREnabledSystem, which uses RunProgram for ipmitool and then the
// controller itself. Errors leave through ErrorAndExit with the number shown in the message.
extern char** environ;

namespace {

const char kYafuProgram[] = "YAFU/Yafuflash";
const char kYafuArguments[] = "-ini YAFU/Yafu.ini -force-boot -non-interactive -kcs";
const size_t kYafuCommandLimit = 256;

void TransferFailed()
{
    PRINT("ERROR 11: File transfer failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n", JTX_GetLastErrorCode(),
          JTX_GetLastErrorMessage());
    ErrorAndExit(11, "ERROR 11: File transfer failed\n");
}

// Runs a program with its arguments, no shell; its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& args, bool searchPath, std::string* output)
{
    // The pointers borrow the strings in args, which outlives the spawn call; posix_spawn does not
    // write to them, so the const_cast holds. The null pointer ends the list.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // -1 means no pipe: the close calls further down test for it.
    int fds[2] = {-1, -1};
    if (output != nullptr) {
        // Both ends close at the child's exec; only the copy that dup2 puts on its stdout stays
        // open there.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // Error texts of the queried program are dropped, so they neither reach the terminal nor
        // mix with the answer.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with the signal mask this program found.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (const sigset_t* mask = StopSignalsStartMask()) {
        // A signal mask survives exec. Without this the child would inherit SIGTERM, SIGINT and
        // SIGHUP as blocked.
        posix_spawnattr_setsigmask(&attr, mask);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    // And SIGPIPE with the action it had at the start.
    if (StopSignalsPipeIgnored()) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // An ignored signal also stays ignored across exec, so the default action must be asked
        // for here.
        posix_spawnattr_setsigdefault(&attr, &pipe);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    // The flash program in a process group of its own: a signal to the tool's
    // group (Ctrl-C, a hang-up) is held by the tool and never cuts it short.
    if (output == nullptr) {
        // Group 0 makes the child the leader of a new group whose id is its own pid.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // The mask, the default actions and the group count only if their flag bits are set here.
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid;
    // With searchPath the name is looked up in PATH; otherwise it is a path as it stands, so
    // YAFU/Yafuflash is found relative to the current directory.
    int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // While the tool keeps its own write end open, read would not report the end of the output
    // after the child has ended.
    if (fds[1] >= 0)
        close(fds[1]);
    if (rc != 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        return -1;
    }
    if (output != nullptr) {
        // A query, no flash: a stop signal ends it (and the run) while its
        // answer is awaited.
        char buf[4096];
        for (;;) {
            struct pollfd ready = {fds[0], POLLIN, 0};
            // The stop signals are unblocked just around poll. One that arrives during poll ends
            // it with EINTR; one taken shortly before poll starts is noticed after the one second
            // timeout at the latest.
            StopSignalsWaitOpen();
            const int r = poll(&ready, 1, 1000);
            StopSignalsWaitClose();
            if (StopSignalsEndWait()) {
                close(fds[0]);
                // SIGKILL can't be held by the child, so the waitpid after it returns soon and
                // leaves no zombie. EndIfStopped then acts on the signal; the -1 serves a return
                // from it.
                kill(pid, SIGKILL);
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
                EndIfStopped();
                return -1;
            }
            // A timeout (0) or EINTR goes round again. Another poll error ends the reading, but
            // the child is still waited for below.
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            output->append(buf, static_cast<size_t>(n));
        }
        // Closed before waitpid: a child still writing then gets a write error instead of blocking
        // on a full pipe.
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit status and counts as not run, so exit 1 gives 1 but a
    // crash gives -1.
    if (!WIFEXITED(status))
        return -1;
    // posix_spawn reports a program that could not be started as exit 127.
    return WEXITSTATUS(status);
}

}  // namespace

bool EmergencyFirmwareInDeviceIdText(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at each single blank and keeps empty fields, so the positions depend on leading
        // blanks: " 20 01" gives "", "20", "01". In such a line fields[10] is the tenth byte.
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t blank = line.find(' ', start);
            fields.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
        if (fields.size() >= 12 && fields[10] + fields[11] == "0000")
            return true;
    }
    return false;
}

bool isThisPFREnabledSystem()
{
    // Get Device ID through the system's own IPMI driver: without ipmitool, or
    // with the controller in its emergency firmware, the system is not PFR enabled.
    std::string out;
    int rc = RunProgram({"ipmitool", "raw", "0x06", "0x01"}, true, &out);
    // 127 is the child's status when the program was not found; -1 comes from RunProgram itself.
    if (rc == -1 || rc == 127) {
        DEBUG_PRINT(30, "DEBUG[30]: ipmitool is not available\n");
        return false;
    }
    // An ipmitool that ran but failed decides nothing; the controller's answer below does.
    if (rc == 0 && EmergencyFirmwareInDeviceIdText(out))
        return false;
    // FindOutTheEepromVersions asks the same command for 1 and 2. Here only the completion code
    // for 3 counts, not the data.
    IpmiCmd_GetEepromVersinInfo(3);
    return RespByteText(kAnswerCompletionCode) == "00";
}

void StartLoadAndSendInBIOSSendMode()
{
    const char* path = gbl_Cla.sBiosSendPath.c_str();
    // Tests before any connection that the file can be read. The descriptor is closed again
    // because JTX_WriteFile takes the path. O_NONBLOCK keeps the open from waiting on a FIFO
    // without a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        ErrorAndExit(5, "ERROR 05: Firmware image file <%s> could not be opened\n", path);
    else
        close(fd);
    ConnectToJtx(0);
    PRINT("Sending BIOS file, please wait ...\n");
    DEBUG_PRINT(10, "DEBUG[10]: Start time of sending BIOS image file: %s\n", NowText().c_str());
    DEBUG_PRINT(
        10,
        "DEBUG[10]: Sending firmware image file with JTX_WriteFile(filePath: '%s', fileName: '%s', fileType: %d, "
        "timeout: %d) ...\n",
        path, kBiosFileName, JTX_XFER_FILETYPE_BIOS_TRANSFER, gbl_JtxWriteFileTimeOutValue);
    DEBUG_PRINT(10, "DEBUG[10]: JTX connection type : %d\n", gbl_Cla.bEmulation ? 0 : JTX_GetConnectionType());
    // In emulation the transfer counts as done and JTX is not called.
    bool ok = gbl_Cla.bEmulation ||
              JTX_WriteFile(path, kBiosFileName, JTX_XFER_FILETYPE_BIOS_TRANSFER, gbl_JtxWriteFileTimeOutValue);
    if (!ok)
        TransferFailed();
    else
        PRINT("File successfully sended\n");
    DEBUG_PRINT(10, "DEBUG[10]: Finished time of sending BIOS image file: %s\n", NowText().c_str());
}

void StartLoadAndReadInBIOSReadMode()
{
    const char* path = gbl_Cla.sBiosReadPath.c_str();
    // Asked before the target file is opened, so an unsupported read creates no file.
    if (!IpmiCmd_ReadBiosSupport()) {
        DEBUG_PRINT(30, "DEBUG[30]: Function 'IpmiCmd_ReadBiosSupport' returns FALSE\n");
        ErrorAndExit(57, "ERROR %d: '/readBios' option not support\n", 57);
    }
    // Creates the target for its owner alone if it is missing. There is no O_TRUNC, so this test
    // leaves the content of an existing file as it is; a symbolic link as the last path part is
    // refused.
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        ErrorAndExit(5, "ERROR 05: Firmware image file <%s> could not be opened\n", path);
    else
        close(fd);
    ConnectToJtx(0);
    PRINT("Reading file, please wait ...\n");
    DEBUG_PRINT(10, "DEBUG[10]: Start time of reading file: %s\n", NowText().c_str());
    DEBUG_PRINT(
        10,
        "DEBUG[10]: Reading firmware image file with JTX_ReadFile(fileName: '%s', filePath: '%s', fileType: %d, "
        "timeout: %d) ...\n",
        kBiosFileName, path, JTX_XFER_FILETYPE_BIOS_TRANSFER, gbl_JtxWriteFileTimeOutValue);
    DEBUG_PRINT(10, "DEBUG[10]: JTX connection type : %d\n", gbl_Cla.bEmulation ? 0 : JTX_GetConnectionType());
    bool ok = gbl_Cla.bEmulation ||
              JTX_ReadFile(kBiosFileName, path, JTX_XFER_FILETYPE_BIOS_TRANSFER, gbl_JtxWriteFileTimeOutValue);
    if (!ok)
        TransferFailed();
    else
        PRINT("File successfully readed\n");
    DEBUG_PRINT(10, "DEBUG[10]: Finished time of readding BIOS image file: %s\n", NowText().c_str());
}

void StartLoadAndFlashInOBMXEmergencyMode()
{
    if (isThisPFREnabledSystem())
        ErrorAndExit(53, "ERROR %d: Emergency flashing is not possible on PFR system\n", 53);
    std::vector<std::string> args = {kYafuProgram};
    // The fixed options are split at blanks, while the image name is added whole, so blanks in it
    // do not break it into several arguments.
    std::istringstream in(kYafuArguments);
    for (std::string a; in >> a;)
        args.push_back(a);
    args.push_back(gbl_ImageNameComplete);
    // Counts each argument plus one separator, so length - 1 is the length of the joined line. The
    // fixed part takes 68 characters with its last blank, which leaves 188 for the image name.
    size_t length = 0;
    for (const std::string& a : args)
        length += a.size() + 1;
    // A flash that did not run or did not succeed is no success of the run.
    if (gbl_ImageNameComplete[0] == '\0' || length - 1 > kYafuCommandLimit) {
        PRINT("Flashing command for Yafuflash cannot be created!\n");
        ErrorAndExit(17, "ERROR 17: Flash process failed\n");
        return;
    }
    // The program would wait on a FIFO with the stop signals held.
    struct stat st;
    // A failed stat passes on to the flash program; only an existing file of another kind is
    // refused here.
    if (stat(gbl_ImageNameComplete, &st) == 0 && !S_ISREG(st.st_mode)) {
        ErrorAndExit(5, "ERROR 05: Firmware image file <%s> could not be opened\n    The file is no regular file\n",
                     gbl_ImageNameComplete);
        return;
    }
    // The last moment a stop signal ends the run without a flash.
    EndIfStopped();
    DEBUG_PRINT(10, "DEBUG[10]: Starting the emergency flash program '%s'\n", kYafuProgram);
    // No output string: the program gets its own process group and the call blocks until it ends.
    // A failed start and a nonzero status are treated alike.
    if (RunProgram(args, false, nullptr) != 0) {
        PRINT("Yafuflash command was not successfully completed in the system!\n");
        ErrorAndExit(17, "ERROR 17: Flash process failed\n");
    } else if (StopSignalsArrived()) {
        // A stop held while the program flashed is acted on after this line.
        PRINT("Yafuflash command was successfully completed in the system\n");
    }
}

void StartLoadAndFlash(Obmx_FlashingMode_t mode)
{
    if (mode == Obmx_FLASH_NORMAL) {
        DEBUG_PRINT(2, "Proceeding with JTX FW flashing\n");
        StartLoadAndFlashInOBMXNormalMode();
    } else if (mode == Obmx_FLASH_EMERGENCY) {
        DEBUG_PRINT(2, "Proceeding with KCS FW flashing\n");
        StartLoadAndFlashInOBMXEmergencyMode();
    } else {
        // An unknown mode flashes nothing and leaves just this debug line.
        DEBUG_PRINT(2, "Cannot recognize Obmx flashing mode, aborting!!!\n");
    }
}

void ForcedColdResetTest()
{
    PRINT("########## TEST: Force Obmx cold reset and try to connect to JTX ##########\n");
    // The flag is read after ConnectToJtx, so an old true must not pass for a new connection.
    gbl_JtxIsConnected = false;
    PRINT("Connecting to JTX ...\n");
    ConnectToJtx(0);
    if (gbl_JtxIsConnected)
        PRINT("JTX is connected\n");
    SleepSeconds(5);
    PRINT("Initiating an Obmx 'cold reset [18 02]' ...\n");
    IpmiCmd_ColdReset();
    PRINT("IPMI command 'cold reset [18 02]' was initiated\n");
    if (gbl_JtxIsConnected) {
        PRINT("Disconnecting from JTX ...\n");
        if (!gbl_Cla.bEmulation)
            JTX_Disconnect();
        gbl_JtxIsConnected = false;
        PRINT("JTX is disconnected\n");
    }
    // A fixed wait without polling; with the two short pauses the test sleeps 5 + 300 + 5 = 310
    // seconds.
    PRINT("Waiting 300 seconds until Obmx firmware comes up ...\n");
    SleepSeconds(300);
    gbl_JtxIsConnected = false;
    PRINT("Connecting to JTX after Obmx firmware resetting ...\n");
    ConnectToJtx(0);
    if (gbl_JtxIsConnected)
        PRINT("JTX is connected\n");
    SleepSeconds(5);
}

void RunTheTest()
{
    // There is no end condition: the runs repeat until a mismatch or an end from elsewhere, such
    // as a stop signal.
    for (int n = 1;; ++n) {
        PRINT("Run %d (Set/Get/Test 'firmware upload selector')\n", n);
        for (int selector = 1; selector <= 2; ++selector) {
            // After the first success this returns at once, while the EEPROM versions are asked
            // again for each selector.
            CheckTheSystemObmxNumber();
            FindOutTheEepromVersions();
            // 3 sets the selector and 4 reads it back, so each pass proves that the controller
            // kept 1 and then 2.
            IpmiCmd_DualImageSupport(3, selector);
            IpmiCmd_DualImageSupport(4, 0);
            int value = RespByteHex(kAnswerOemValue);
            if (value != selector) {
                ErrorAndExit(32,
                             "ERROR 32: Unexpected value of 'get firmware upload selector' (exp: %02d, real: %02d)\n",
                             selector, value);
                // The test ends at its first selector error, also with /noExitOnError.
                ExitProgram(32);
            }
        }
    }
}
