/*
 * Stores a capsule file below the EFI system partition mounted at /boot/efi. The mount check and
 * the store are separate steps: the store does not run the check itself, so a caller that needs
 * the real partition has to ask first. A store validates the sub path, walks down one folder
 * descriptor at a time while creating what is missing, then writes a temporary file in the last
 * folder and gives it the final name once its data is complete.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CEfiCapsuleFile.h"
#include "CStrArray.h"
#include "CZoltTrace.h"
#include "MscFile.h"

const char* const CEfiVolumeAccessLinux::ESP_PATH = "/boot/efi";

namespace {

const char kSig[] = "CEfiVolumeAccessLinux";

// One write may take fewer bytes than asked, so pointer and remaining count advance together until
// nothing is left. A size of 0 succeeds without any call.
bool WriteAll(int fd, const UCHAR* p, size_t n)
{
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            // A signal that arrives before any byte was written is not a failure; the same
            // remaining range is tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool CEfiVolumeAccessLinux::IsMapped()
{
    struct stat esp, boot;
    // A plain folder lies on the file system of /boot: the capsule would not reach the firmware.
    const bool fMapped = MscDirectoryExists(ESP_PATH, 0) && stat(ESP_PATH, &esp) == 0 && stat("/boot", &boot) == 0 &&
                         esp.st_dev != boot.st_dev;
    // A failed stat ends the chain before the device numbers are compared, so a missing folder and
    // an unmounted one give the same result and message.
    if (!fMapped) {
        printf("Folder '/boot/efi' doesn't exist\n");
        g_trc.OutTV2(1, kSig, "Internal", "Folder '/boot/efi' doesn't exist", "%s", "no mount point of its own");
    }
    return fMapped;
}

E_VOL_ACCESS_RESULT CEfiVolumeAccessLinux::Store(CStoreObjMem& somInput, PCTSTR szEfiFileSubPath, bool failIfExist)
{
    const char* sub = szEfiFileSubPath ? szEfiFileSubPath : "";
    g_trc.OutTV2(4, kSig, "Enter", "", "szEfiFileSubPath='%s', failIfExist=%s", sub, failIfExist ? "true" : "false");
    std::vector<CString> parts;
    MscSplitString(sub, '/', parts);
    // Each part is compared as a whole: "EFI/../../victim" is refused for its "..", while a name
    // such as "a..b" passes. A null sub path became "" above and is refused because it has no
    // parts.
    bool fSafe = !parts.empty() && sub[0] != '/';
    for (const CString& p : parts)
        fSafe = fSafe && p != "." && p != "..";
    if (!fSafe) {
        g_trc.OutTV2(1, kSig, "Internal", "Sub path refused", "szEfiFileSubPath='%s' must be relative, without '..'",
                     sub);
        return eGeneralError;
    }
    CString csPath;
    csPath.Format("%s/%s", ESP_PATH, sub);

    // Folders are walked with descriptors and never through a symbolic link.
    int dir = open(ESP_PATH, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    CString csFolder = ESP_PATH;
    E_VOL_ACCESS_RESULT ret = dir < 0 ? eGeneralError : eSuccess;
    // The last part is the file name, so the loop stops before it: "EFI/UpdateCapsule/BIOS.COD"
    // walks two folders and leaves BIOS.COD.
    for (size_t i = 0; ret == eSuccess && i + 1 < parts.size(); ++i) {
        csFolder += "/";
        csFolder += parts[i];
        // EEXIST is the normal case of a folder already there. It also comes up for a file or a
        // link of that name, which the openat below then refuses.
        if (mkdirat(dir, parts[i], 0775) != 0 && errno != EEXIST) {
            g_trc.OutTV2(1, kSig, "Internal", "Can't create folder", "csEfiFilePath='%s'",
                         static_cast<const char*>(csFolder));
            ret = eGeneralError;
            break;
        }
        const int next = openat(dir, parts[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            g_trc.OutTV2(1, kSig, "Internal", "Can't create folder", "csEfiFilePath='%s', err=%d", 
                         static_cast<const char*>(csFolder), errno);
            ret = eGeneralError;
            break;
        }
        // The parent may be closed only after the child was opened relative to it. From here on
        // dir is again the one descriptor to release at the end.
        close(dir);
        dir = next;
    }
    const char* name = parts.back();
    struct stat st;
    if (ret == eSuccess && failIfExist && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        g_trc.OutTV2(1, kSig, "Internal", "file already exists", "csEfiFilePath='%s'", static_cast<const char*>(csPath));
        ret = eFileAlreadyExists;
    }
    if (ret == eSuccess) {
        // A temporary file beside the target, renamed over it when complete.
        CString csTemp;
        int fd = -1;
        // For BIOS.COD and process 1234 the first name is ".BIOS.COD.1234.0.tmp". A leftover of
        // the same name moves on to the next number; any other error ends the loop.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            csTemp.Format(".%s.%d.%d.tmp", name, static_cast<int>(getpid()), attempt);
            fd = openat(dir, csTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        // fsync comes before the file gets its final name, so that name does not appear ahead of
        // the data on disk.
        bool fOk = fd >= 0 && WriteAll(fd, somInput.BaseAddressGet(), somInput.SizeGet()) && fsync(fd) == 0;
        // close can still report a delayed write error, so its result counts too.
        if (fd >= 0 && close(fd) != 0)
            fOk = false;
        if (fOk) {
            if (failIfExist)
                fOk = linkat(dir, csTemp, dir, name, 0) == 0 && unlinkat(dir, csTemp, 0) == 0;
            else
                fOk = renameat(dir, csTemp, dir, name) == 0;
        }
        if (!fOk) {
            if (fd >= 0)
                unlinkat(dir, csTemp, 0);
            g_trc.OutTV2(1, kSig, "Internal", "somInput.SaveTo failed", "csEfiFilePath='%s'",
                         static_cast<const char*>(csPath));
            ret = (failIfExist && errno == EEXIST) ? eFileAlreadyExists : eGeneralError;
        }
    }
    if (dir >= 0)
        close(dir);
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=%s", VolAccessResult2Str(ret));
    return ret;
}

const char* CEfiVolumeAccessLinux::VolAccessResult2Str(E_VOL_ACCESS_RESULT result)
{
    // The order must follow the values of E_VOL_ACCESS_RESULT, because the value is used as the
    // index.
    static const char* const s_names[] = {"eSuccess",         "eNotImplementedYet",     "eNoFreeDriveLetter",
                                          "eDriveLetterAlreadyInUse", "eGeneralError", "eMemoryAllocationError",
                                          "eCantFindAnyVolume", "eFileAlreadyExists", "eNoDriveLetter", "eWmiError"};
    // The unsigned cast turns a negative value into a huge index, so one comparison covers both
    // ends.
    const unsigned i = static_cast<unsigned>(result);
    return i < sizeof(s_names) / sizeof(s_names[0]) ? s_names[i] : "<unknown>";
}
