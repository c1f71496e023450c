/*
 * Saves an image to a path by wrapping the opened file in a CStoreObjFile and passing it to the
 * virtual Save, so a format supplies only its own bytes.
 */
#include "CImageFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "CZoltTrace.h"

bool CImageFile::SaveToPath(const char* path, const char* pszSignature) const
{
    FILE* fp = nullptr;
    int err = path ? _tfopen_s(&fp, path, "wb") : EINVAL;
    if (!fp) {
        g_trc.OutTV2(1, pszSignature, "Internal", "Failed to open file for writing", "name='%s', err=%d '%s'",
                     path ? path : "<null>", err, strerror(err));
        return false;
    }
    CStoreObjFile file(fp);
    bool ret = Save(file);
    // Taken back from the wrapper so that the result of closing counts too.
    fp = file.Detach();
    if (::fclose(fp) != 0)
        ret = false;
    if (!ret)
        ::unlink(path);
    return ret;
}
