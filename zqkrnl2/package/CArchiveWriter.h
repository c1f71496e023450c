// A zip archive written beside its final path and renamed into place, so that
// an archive of the same name is replaced whole or left as it was: members of
// an older archive never mix with the new ones.
#pragma once

#include "CBupArchive.h"
#include "CString.h"
#include "WinTypes.h"

class CArchiveWriter {
public:
    explicit CArchiveWriter(const char* pszFinalPath);
    // Removes the private folder and whatever is still in it.
    ~CArchiveWriter();

    CArchiveWriter(const CArchiveWriter&) = delete;
    CArchiveWriter& operator=(const CArchiveWriter&) = delete;

    // Makes a private folder (mode 0700) in the final path's folder; the
    // archive is built there under the final file name.
    bool Open();
    // The archive being built; valid after Open.
    const CBupArchive& Archive() const { return m_Archive; }
    const CString& TempPathGet() const { return m_csTempPath; }
    // Renames the built archive to the final path, replacing a file there.
    bool Commit();
    // Removes the private folder; the final path is not touched.
    void Discard();

private:
    CString m_csFinalPath;
    CString m_csTempDir;
    CString m_csTempPath;
    CBupArchive m_Archive;
};
