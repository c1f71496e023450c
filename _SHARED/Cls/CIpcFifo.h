// Named FIFO in the file system: create, open, read with a time-out, write, remove.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "CString.h"
#include "WinTypes.h"

class CIpcFifo {
public:
    // Replacing: Create takes over an existing FIFO name, Read waits for data until
    // the time-out. Exclusive: Create fails with 17 on an existing name, Read gives
    // up at the first failed read (the service libraries decide their role on it).
    enum E_MODE { eReplacing = 0, eExclusive = 1 };

    CIpcFifo();
    explicit CIpcFifo(const char* pszPath, E_MODE eMode = eReplacing);
    CIpcFifo(const CIpcFifo& other);
    virtual ~CIpcFifo();

    // Ignores SIGPIPE process-wide, so that writing to a FIFO whose reader has
    // gone fails instead of ending the process. Does not touch the path.
    void Init();
    CIpcFifo& operator=(const char* pszPath);
    CIpcFifo& operator=(const CIpcFifo& other);

    // 0 or an errno value (17: the name exists and was not replaced, 22: no path).
    // The file gets exactly the given mode; only a FIFO owned by root is ever
    // replaced, a planted file or link under the name is left alone (17).
    int Create(mode_t mode);
    // 0 or an errno value. Refuses (EPERM) anything but a FIFO owned by root and
    // never follows a symbolic link.
    int Open(int iFlags);
    // Bytes read: stops when nCount bytes have arrived or the time-out (tenths
    // of a second) has run out; a time-out of t gives t + 1 read attempts.
    int Read(void* pBuf, unsigned int nCount, int32_t lTimeoutInDecileSeconds);
    // One write call: nCount when every byte went out, otherwise 0 with errno
    // that of the write (EPIPE: no reader), 0 for a short write.
    int Write(const void* pBuf, unsigned int nCount);
    // Reads and drops whatever is pending now, without waiting; the bytes dropped.
    int PendingDiscard();
    int Close();
    // Removes the file when this object created it and it is still that file.
    int Destroy();
    void CleanUp();

    const char* PathGet() const { return m_csPath; }
    operator const char*() const { return m_csPath; }
    bool CheckOpen() const { return m_iFile != -1; }
    E_MODE ModeGet() const { return m_eMode; }
    void ModeSet(E_MODE eMode) { m_eMode = eMode; }

    // True when the entry at the path (not followed) is a FIFO owned by root.
    static bool IsRootFifo(const char* pszPath);
    // Removes the entry only when it is a FIFO owned by root: 0 removed, ENOENT
    // nothing there, EPERM something else sits there (left alone), or the
    // errno of remove().
    static int RemoveRootFifo(const char* pszPath);
    // Clears a fixed path for a FIFO of our own: removes a root FIFO left
    // behind and moves any foreign entry (another owner, not a FIFO, a link,
    // a folder, never followed) aside into a new folder of root beside the
    // path ("<path>.XXXXXX/entry"), where it is never used. The folders of
    // earlier moves are removed first (without following a link), so that at
    // most one stays per path. 0 cleared, ENOENT nothing there, or the errno
    // of unlink(), mkdtemp() or rename().
    static int RemoveFixedPathEntry(const char* pszPath);

    int m_iFile;

private:
    void PathSet(const char* pszPath);

    CString m_csPath;
    BOOL m_fCreated;
    E_MODE m_eMode;
    // A path descriptor of the created file keeps its inode number from being
    // reused, so that Destroy can tell it from a FIFO made later under the name.
    int m_iCreatedRef;
    dev_t m_devCreated;
    ino_t m_inoCreated;
};
