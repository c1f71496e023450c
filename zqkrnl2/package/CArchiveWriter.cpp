/*
 * Builds an archive in a temporary folder beside its destination, then publishes it with one
 * rename. Open creates the folder and points m_Archive at a path inside it, the caller fills that
 * archive, and Commit moves the file out and clears up. A non-empty m_csTempDir marks a build in
 * progress, and Discard is the one place that ends that state.
 */
#include "CArchiveWriter.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CZoltTrace.h"
#include "MscFile.h"

CArchiveWriter::CArchiveWriter(const char* pszFinalPath) : m_csFinalPath(pszFinalPath ? pszFinalPath : "") {}

CArchiveWriter::~CArchiveWriter() { Discard(); }

bool CArchiveWriter::Open()
{
    // Drops an earlier unfinished build, so Open may be called again without leaving its folder
    // behind.
    Discard();
    CString csFolder;
    CString csName;
    CString csExt;
    MscPathSplit(m_csFinalPath, &csFolder, &csName, &csExt);
    if (csName.IsEmpty() && csExt.IsEmpty()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "no archive name", "path='%s'",
                     static_cast<const char*>(m_csFinalPath));
        return false;
    }
    if (csFolder.IsEmpty())
        csFolder = ".";
    // Stops at one character so that the root folder "/" survives; "/data//" becomes "/data".
    while (csFolder.GetLength() > 1 && csFolder[csFolder.GetLength() - 1] == '/')
        csFolder = csFolder.Left(csFolder.GetLength() - 1);
    CString csTemplate;
    csTemplate.Format("%s/.zqarchive.XXXXXX", static_cast<const char*>(csFolder));
    // The extra byte holds the terminating NUL; mkdtemp needs a writable buffer because it
    // replaces the XXXXXX in place.
    std::vector<char> buf(csTemplate.GetLength() + 1);
    memcpy(buf.data(), static_cast<const char*>(csTemplate), buf.size());
    if (mkdtemp(buf.data()) == nullptr) {
        // Saved first because the trace call may change errno.
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "mkdtemp failed", "template='%s': %s",
                     static_cast<const char*>(csTemplate), strerror(nErr));
        return false;
    }
    m_csTempDir = buf.data();
    m_csTempPath.Format("%s/%s%s", static_cast<const char*>(m_csTempDir), static_cast<const char*>(csName),
                        static_cast<const char*>(csExt));
    m_Archive = static_cast<const char*>(m_csTempPath);
    return true;
}

bool CArchiveWriter::Commit()
{
    if (m_csTempDir.IsEmpty() || !MscFileExists(m_csTempPath))
        return false;
    if (rename(m_csTempPath, m_csFinalPath) != 0) {
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "rename failed", "'%s' -> '%s': %s",
                     static_cast<const char*>(m_csTempPath), static_cast<const char*>(m_csFinalPath),
                     strerror(nErr));
        return false;
    }
    // The file has already moved out, so this removes only the private folder and whatever else
    // was left in it.
    Discard();
    return true;
}

void CArchiveWriter::Discard()
{
    if (m_csTempDir.IsEmpty())
        return;
    if (!MscTreeRemove(m_csTempDir))
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "could not remove", "folder='%s'",
                     static_cast<const char*>(m_csTempDir));
    m_csTempDir.Empty();
    m_csTempPath.Empty();
    m_Archive = "";
}
