/*
 * Reads one file whole into a heap buffer and hands out its address and size. Load drops held data
 * first, then opens, sizes and reads the file, and stores the buffer in the members only after a
 * complete read. The getters return the object's own buffer, not a copy, so the pointer must not
 * be used after the next Load, cleanup or destruction.
 */
#include "CUefiMicrocodeFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "CZoltTrace.h"

namespace {

const char kSig[] = "CUefiMicrocodeFile";

// Copies the strerror text, which a later call may overwrite, and cuts it to 79 characters.
CString ErrorText(int err)
{
    CString cs;
    cs.Format("%.79s", strerror(err));
    return cs;
}

}  // namespace

CUefiMicrocodeFile::CUefiMicrocodeFile() : m_pData(nullptr), m_ulSize(0) {}

CUefiMicrocodeFile::~CUefiMicrocodeFile() { cleanup(); }

// Overwrites the pointer without freeing it, so call it only when no buffer is held.
void CUefiMicrocodeFile::init()
{
    m_pData = nullptr;
    m_ulSize = 0;
}

// Without data it returns at once and keeps the file name, so a name set on an empty object
// survives the call made by Load.
void CUefiMicrocodeFile::cleanup()
{
    if (m_pData == nullptr)
        return;
    delete[] m_pData;
    m_pData = nullptr;
    m_ulSize = 0;
    m_csFileName.Empty();
}

bool CUefiMicrocodeFile::Load()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Enter", "", "m_csFileName='%s'", static_cast<const char*>(m_csFileName));
    cleanup();
    bool ret = false;
    FILE* fp = nullptr;
    // An empty name becomes ENOENT without an open attempt; fp then stays null and the error
    // branch reports it.
    const int err = m_csFileName.IsEmpty() ? ENOENT : _tfopen_s(&fp, m_csFileName, "rb");
    if (fp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Could not open file", "m_csFileName='%s', err=%d '%s'",
                     static_cast<const char*>(m_csFileName), err, static_cast<const char*>(ErrorText(err)));
    } else {
        struct stat st;
        if (fstat(fileno(fp), &st) != 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Could not get the file size",
                         "m_csFileName='%s', err=%d '%s'", static_cast<const char*>(m_csFileName), errno,
                         static_cast<const char*>(ErrorText(errno)));
        } else if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
            // The size is 32-bit: a larger file is refused, never loaded in part.
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "File too large", "m_csFileName='%s', size=%llu",
                         static_cast<const char*>(m_csFileName), static_cast<unsigned long long>(st.st_size));
        } else {
            const uint32_t ulSize = static_cast<uint32_t>(st.st_size);
            // The nothrow form lets an allocation failure still reach fclose below. An empty file
            // gets one byte here and is turned away in the next branch without a read.
            uint8_t* pData = new (std::nothrow) uint8_t[ulSize == 0 ? 1 : ulSize];
            if (pData == nullptr) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Exception", "Volume data allocation failed", "%s",
                             "std::bad_alloc");
            } else if (ulSize == 0 || fread(pData, 1, ulSize, fp) != ulSize) {
                // The members were not touched yet, so freeing the local buffer is enough after an
                // empty file or a short read.
                delete[] pData;
            } else {
                m_pData = pData;
                m_ulSize = ulSize;
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "File loaded into memory",
                             "m_csFileName='%s', pData=%p, Size=0x%8.8lx", static_cast<const char*>(m_csFileName),
                             static_cast<void*>(m_pData), static_cast<unsigned long>(m_ulSize));
                ret = true;
            }
        }
        // Each branch above comes through here once the file is open.
        fclose(fp);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

uint8_t* CUefiMicrocodeFile::DataGet()
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSig, "Internal", "", "this=%p", static_cast<void*>(this));
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSig, "Internal", "", "ret=%p", static_cast<void*>(m_pData));
    return m_pData;
}

uint32_t CUefiMicrocodeFile::DataSizeGet()
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSig, "Internal", "", "this=%p", static_cast<void*>(this));
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSig, "Internal", "", "ret=%d", static_cast<int>(m_ulSize));
    return m_ulSize;
}

bool CUefiMicrocodeFile::IsDataValid()
{
    const bool ret = m_pData != nullptr && m_ulSize != 0;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "this=%p", static_cast<void*>(this));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "ret=%s", MscBoolStr(ret));
    return ret;
}
