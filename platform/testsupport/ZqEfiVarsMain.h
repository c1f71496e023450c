// The main of a test program of the capsule on disk: it runs itself again with
// libefivar pointed at a fresh variables folder (removed when the program ends),
// then enters a private mount namespace with a tmpfs on /boot and another on
// /boot/efi, so that the EFI system partition and the variables are the test's own.
#pragma once

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ZqBytes.h"
#include "ZqFiles.h"

namespace zqtest {

// A global variable (EFI_GLOBAL_VARIABLE's GUID) in the folder libefivar reads:
// its file, its value written with the attribute prefix, and its value without
// the prefix (empty when missing).
inline std::string EfiGlobalVarPath(const char* name)
{
    return std::string(getenv("EFIVARFS_PATH")) + name + "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
}

inline void EfiGlobalVarSet(const char* name, const Bytes& value, uint32_t attributes = 7)
{
    Bytes b = LeBytes(attributes, 4);
    b.insert(b.end(), value.begin(), value.end());
    ASSERT_TRUE(WriteFile(EfiGlobalVarPath(name), b)) << name;
}

inline Bytes EfiGlobalVarGet(const char* name)
{
    const Bytes b = FileBytes(EfiGlobalVarPath(name));
    return b.size() >= 4 ? Bytes(b.begin() + 4, b.end()) : Bytes();
}

// Needs root; false when any mount fails.
inline bool EspNamespaceEnter()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    struct stat st;
    if (stat("/boot", &st) != 0 || mount("tmpfs", "/boot", "tmpfs", 0, "mode=0755") != 0) {
        return false;
    }
    return mkdir("/boot/efi", 0755) == 0 && mount("tmpfs", "/boot/efi", "tmpfs", 0, "mode=0755") == 0;
}

namespace detail {

inline std::string& EfiVarDir()
{
    static std::string s;
    return s;
}

// The folder holds variable files only.
inline void EfiVarDirRemove()
{
    const std::string& sDir = EfiVarDir();
    DIR* pDir = sDir.empty() ? nullptr : opendir(sDir.c_str());
    if (pDir == nullptr) {
        return;
    }
    while (const dirent* pEntry = readdir(pDir)) {
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0) {
            unlink((sDir + pEntry->d_name).c_str());
        }
    }
    closedir(pDir);
    rmdir(sDir.c_str());
}

}  // namespace detail

// fNamespace tells the tests whether the namespace could be entered.
inline int EfiVarsTestMain(int argc, char** argv, bool& fNamespace)
{
    static const char kOwner[] = "ZQTEST_EFIVARS_OWNER";
    if (!getenv("LIBEFIVAR_OPS")) {
        char tmpl[] = "/tmp/zqtest_efivars_XXXXXX";
        if (!mkdtemp(tmpl)) {
            return 1;
        }
        setenv("LIBEFIVAR_OPS", "efivarfs", 1);
        setenv("EFIVARFS_PATH", (std::string(tmpl) + "/").c_str(), 1);
        setenv(kOwner, "1", 1);
        execv("/proc/self/exe", argv);
        return 1;
    }
    if (getenv(kOwner)) {
        detail::EfiVarDir() = getenv("EFIVARFS_PATH");
        atexit(detail::EfiVarDirRemove);
    }
    fNamespace = EspNamespaceEnter();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zqtest
