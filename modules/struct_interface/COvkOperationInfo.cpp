// The step-wise operation structures: update, microcode, NVRAM, detail
// information (layout 220) and backup.
#include "COvkInfo.h"
#include "CZoltTrace.h"
#include "OvkStructIo.h"

using ovkio::CReader;
using ovkio::Cut;
using ovkio::CWriter;
using ovkio::TextSize;

// Converts the step-wise operation objects to their C structures and back, with the version
// deciding which fields exist: ulDuration from 110, csParameters from 210, csFeedback from 220.
// One template serves update, microcode, NVRAM and detail information, whose heads are identical;
// m_eKind selects the differences in size and text limits. Backup has its own class because its
// head has no NextFileLoc and carries a destination path and name instead of source and next file.
// Writing follows m_dwVersion, while reading takes the version from the structure and stores it.
#define OFS(T, field) offsetof(T, field)

namespace {

// The head a reader needs for the fields the version carries.
uint32_t OperationHeadSize(uint32_t dwVersion)
{
    // Gives 36 bytes below 110, 40 below 210, 44 below 220 and 48 from there on. The update
    // structures can stand in for all four kinds because they share one head.
    if (dwVersion < 110)
        return OFS(tagZqUpdateInfo220, ulDuration);
    if (dwVersion < 210)
        return sizeof(tagZqUpdateInfo110);
    if (dwVersion < 220)
        return sizeof(tagZqUpdateInfo210);
    return sizeof(tagZqUpdateInfo220);
}

uint32_t BackupHeadSize(uint32_t dwVersion)
{
    // The same steps for the backup head, which is four bytes shorter: 32, 36, 40 and 44 bytes.
    if (dwVersion < 110)
        return OFS(tagZqBackInfo_220, ulDuration);
    if (dwVersion < 210)
        return sizeof(tagZqBackInfo_110);
    if (dwVersion < 220)
        return sizeof(tagZqBackInfo_210);
    return sizeof(tagZqBackInfo_220);
}

// The largest 32-bit int, handed to Cut() for texts that have no limit of their own.
const int NO_LIMIT = 0x7FFFFFFF;

}  // namespace

template <class T>
uint32_t COvkOperationInfo<T>::StaticMaxSize() const
{
    // Update has one fixed size in every version. The other kinds grow by 260 bytes at 210 and
    // again at 220: 764, 1024, 1284.
    if (m_eKind == KIND_UPDATE)
        return 1024;
    if (m_dwVersion < 210)
        return 764;
    return m_dwVersion < 220 ? 1024 : 1284;
}

template <class T>
uint32_t COvkOperationInfo<T>::StructMaxSize()
{
    // Counts the full 220 head and the uncut texts, so the result does not shrink when CopyData()
    // shortens a text or writes an older version.
    uint32_t ul = sizeof(T) + TextSize(m_csSourcePath) + TextSize(m_csNextFile) + TextSize(m_csPartInfo) +
                  TextSize(m_csStatusInfo);
    // For update, a text is counted only if the version carries it. The other kinds count both
    // later texts always, although CopyData() still leaves them out of older versions.
    if (m_eKind != KIND_UPDATE || m_dwVersion >= 210)
        ul += TextSize(m_csParameters);
    if (m_eKind != KIND_UPDATE || m_dwVersion >= 220)
        ul += TextSize(m_csFeedback);
    return ul;
}

template <class T>
void COvkOperationInfo<T>::CopyData(T* pStruct, uint32_t ulLength)
{
    CWriter w(pStruct, ulLength, sizeof(T));
    // Room for the whole 48-byte head is required whatever the version; nothing is written
    // otherwise.
    if (!w.Valid(sizeof(T)))
        return;
    // Detail information keeps its four basic texts whole; the other kinds cut them to the
    // OVK_LIMIT_ values.
    const bool fLimited = m_eKind != KIND_DETAIL;
    const bool fUpdate = m_eKind == KIND_UPDATE;
    w.U32(OFS(T, ulSize), ulLength);
    w.U32(OFS(T, dwVersion), m_dwVersion);
    w.I32(OFS(T, iSeq), m_iSeq);
    w.U32(OFS(T, NextFileLoc), m_NextFileLoc);
    w.U32(OFS(T, ulProgress), m_ulProgress);
    // Below 110 the structure has no duration, and FromStruct() sets it to 0 instead of reading
    // it.
    if (m_dwVersion >= 110)
        w.U32(OFS(T, ulDuration), m_ulDuration);
    w.Text(OFS(T, ulOfsSourcePath), fLimited ? Cut(m_csSourcePath, OVK_LIMIT_SOURCE_PATH) : m_csSourcePath);
    w.Text(OFS(T, ulOfsNextFile), fLimited ? Cut(m_csNextFile, OVK_LIMIT_NEXT_FILE) : m_csNextFile);
    w.Text(OFS(T, ulOfsPartInfo), fLimited ? Cut(m_csPartInfo, OVK_LIMIT_PART_INFO) : m_csPartInfo);
    w.Text(OFS(T, ulOfsStatusInfo), fLimited ? Cut(m_csStatusInfo, OVK_LIMIT_STATUS_INFO) : m_csStatusInfo);
    // Only update limits parameters and feedback. Microcode and NVRAM cut the four texts above but
    // pass these two with NO_LIMIT.
    if (m_dwVersion >= 210)
        w.Text(OFS(T, ulOfsParameters), Cut(m_csParameters, fUpdate ? OVK_LIMIT_PARAMETERS : NO_LIMIT));
    if (m_dwVersion >= 220)
        w.Text(OFS(T, ulOfsFeedback), Cut(m_csFeedback, fUpdate ? OVK_LIMIT_FEEDBACK : NO_LIMIT));
}

template <class T>
bool COvkOperationInfo<T>::FromStruct(const T* pStruct, uint32_t ulMaxSize)
{
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    // Checks the first eight bytes, just enough to read dwVersion, which then tells how much head
    // to demand.
    if (pStruct == nullptr || !r.Head(OFS(T, iSeq)))
        return false;
    const uint32_t dwVersion = r.U32(OFS(T, dwVersion));
    if (!r.Head(OperationHeadSize(dwVersion)))
        return false;
    // Members are changed only from here on, so a structure with too short a head leaves the
    // object as it was. A text that fails further down does not: the numbers and earlier texts are
    // already replaced.
    m_dwVersion = dwVersion;
    m_iSeq = r.I32(OFS(T, iSeq));
    m_NextFileLoc = r.U32(OFS(T, NextFileLoc));
    m_ulProgress = r.U32(OFS(T, ulProgress));
    m_ulDuration = dwVersion >= 110 ? r.U32(OFS(T, ulDuration)) : 0;
    if (!r.Text(m_csSourcePath, OFS(T, ulOfsSourcePath), "csSourcePath") ||
        !r.Text(m_csNextFile, OFS(T, ulOfsNextFile), "csNextFile") ||
        !r.Text(m_csPartInfo, OFS(T, ulOfsPartInfo), "csPartInfo") ||
        !r.Text(m_csStatusInfo, OFS(T, ulOfsStatusInfo), "csStatusInfo"))
        return false;
    // Below 210 the checked head ends before ulOfsParameters, so the field must not be touched.
    if (dwVersion >= 210 && !r.Text(m_csParameters, OFS(T, ulOfsParameters), "csParameters"))
        return false;
    if (dwVersion >= 220 && !r.Text(m_csFeedback, OFS(T, ulOfsFeedback), "csFeedback"))
        return false;
    return true;
}

template <class T>
bool COvkOperationInfo<T>::ToStruct(T* pStruct, uint32_t* pulMaxSize)
{
    // StructMaxSize() is worked out from the present texts and version, so both have to be final
    // before this call.
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StructMaxSize(), m_pszStructMissing, m_pszNoMemory,
                                __PRETTY_FUNCTION__);
}

template <class T>
const char* COvkOperationInfo<T>::ToStringMini(CString& csOut) const
{
    // Update also prints the source path and NextFileLoc, which the other kinds omit.
    if (m_eKind == KIND_UPDATE) {
        CString csLoc;
        csOut.Format("iSeq=%d\ncsNextFile='%s'\ncsPartInfo='%s'\ncsStatusInfo='%s'\ncsFeedback='%s'\ncsSourcePath='%s'"
                     "\nNextFileLoc='%s'",
                     m_iSeq, static_cast<const char*>(m_csNextFile), static_cast<const char*>(m_csPartInfo),
                     static_cast<const char*>(m_csStatusInfo), static_cast<const char*>(m_csFeedback),
                     static_cast<const char*>(m_csSourcePath), m_NextFileLoc.ToString(csLoc));
    } else {
        csOut.Format("iSeq=%d\ncsNextFile='%s'\ncsPartInfo='%s'\ncsStatusInfo='%s'\ncsFeedback='%s'", m_iSeq,
                     static_cast<const char*>(m_csNextFile), static_cast<const char*>(m_csPartInfo),
                     static_cast<const char*>(m_csStatusInfo), static_cast<const char*>(m_csFeedback));
    }
    return csOut;
}

// The template's members are defined in this source file, so other files can link only to the
// types instantiated here. Another structure with the same head needs its own line, or its methods
// will be unresolved.
template class COvkOperationInfo<tagZqUpdateInfo220>;
template class COvkOperationInfo<tagZqMicroInfo_220>;
template class COvkOperationInfo<tagZqNvramInfo_220>;
template class COvkOperationInfo<tagZqDetailInfo_220>;

COvkUpdateInfo::COvkUpdateInfo()
    : COvkOperationInfo(KIND_UPDATE, "pUpdInfo parameter missing", "Not enough memory to store OVKUPDATEINFO")
{
}

// Shares its kind with NVRAM, so both follow the same size and cutting rules and differ only in
// structure type and messages.
COvkMicroInfo::COvkMicroInfo()
    : COvkOperationInfo(KIND_MICRO_NVRAM, "pMCodeUpdInfo parameter missing", "Not enough memory to store OVKMICROINFO")
{
}

COvkNvramInfo::COvkNvramInfo()
    : COvkOperationInfo(KIND_MICRO_NVRAM, "pNvInfo parameter missing", "Not enough memory to store OVKNVRAMINFO")
{
}

// The one kind whose texts are all written uncut.
COvkDetailInfo::COvkDetailInfo()
    : COvkOperationInfo(KIND_DETAIL, "pInfo parameter missing", "Not enough memory to store OVKDETAILINFO")
{
}

// ---- backup

COvkBackInfo::COvkBackInfo() : m_dwVersion(OVK_VERSION_OPERATION), m_iSeq(0), m_ulProgress(0), m_ulDuration(0) {}

uint32_t COvkBackInfo::StaticMaxSize() const
{
    // Grows by 260 bytes at 210 and at 220, and stays four bytes below the sizes of the microcode,
    // NVRAM and detail kinds.
    if (m_dwVersion < 210)
        return 760;
    return m_dwVersion < 220 ? 1020 : 1280;
}

uint32_t COvkBackInfo::StructMaxSize()
{
    // Both later texts are counted in every version, so an older one simply needs less than this.
    return sizeof(tagZqBackInfo_220) + TextSize(m_csDestPath) + TextSize(m_csDestName) + TextSize(m_csPartInfo) +
           TextSize(m_csStatusInfo) + TextSize(m_csParameters) + TextSize(m_csFeedback);
}

void COvkBackInfo::CopyData(tagZqBackInfo_220* pStruct, uint32_t ulLength)
{
    typedef tagZqBackInfo_220 T;
    CWriter w(pStruct, ulLength, sizeof(T));
    if (!w.Valid(sizeof(T)))
        return;
    w.U32(OFS(T, ulSize), ulLength);
    w.U32(OFS(T, dwVersion), m_dwVersion);
    w.I32(OFS(T, iSeq), m_iSeq);
    w.U32(OFS(T, ulProgress), m_ulProgress);
    if (m_dwVersion >= 110)
        w.U32(OFS(T, ulDuration), m_ulDuration);
    // Backup texts are written without Cut(), so their length is bounded only by the room
    // provided.
    w.Text(OFS(T, ulOfsDestPath), m_csDestPath);
    w.Text(OFS(T, ulOfsDestName), m_csDestName);
    w.Text(OFS(T, ulOfsPartInfo), m_csPartInfo);
    w.Text(OFS(T, ulOfsStatusInfo), m_csStatusInfo);
    if (m_dwVersion >= 210)
        w.Text(OFS(T, ulOfsParameters), m_csParameters);
    if (m_dwVersion >= 220)
        w.Text(OFS(T, ulOfsFeedback), m_csFeedback);
}

bool COvkBackInfo::FromStruct(const tagZqBackInfo_220* pStruct, uint32_t ulMaxSize)
{
    typedef tagZqBackInfo_220 T;
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    // Same two-step check as for the other operations: eight bytes to learn the version, then the
    // head that version needs.
    if (pStruct == nullptr || !r.Head(OFS(T, iSeq)))
        return false;
    const uint32_t dwVersion = r.U32(OFS(T, dwVersion));
    if (!r.Head(BackupHeadSize(dwVersion)))
        return false;
    // Nothing is stored before both head checks have passed.
    m_dwVersion = dwVersion;
    m_iSeq = r.I32(OFS(T, iSeq));
    m_ulProgress = r.U32(OFS(T, ulProgress));
    // A version below 110 ends its head at byte 32, where ulDuration would start, so 0 is used.
    m_ulDuration = dwVersion >= 110 ? r.U32(OFS(T, ulDuration)) : 0;
    if (!r.Text(m_csDestPath, OFS(T, ulOfsDestPath), "csDestPath") ||
        !r.Text(m_csDestName, OFS(T, ulOfsDestName), "csDestName") ||
        !r.Text(m_csPartInfo, OFS(T, ulOfsPartInfo), "csPartInfo") ||
        !r.Text(m_csStatusInfo, OFS(T, ulOfsStatusInfo), "csStatusInfo"))
        return false;
    if (dwVersion >= 210 && !r.Text(m_csParameters, OFS(T, ulOfsParameters), "csParameters"))
        return false;
    if (dwVersion >= 220 && !r.Text(m_csFeedback, OFS(T, ulOfsFeedback), "csFeedback"))
        return false;
    return true;
}

bool COvkBackInfo::ToStruct(tagZqBackInfo_220* pStruct, uint32_t* pulMaxSize)
{
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StructMaxSize(), "pBackInfo parameter missing",
                                "Not enough memory to store OVKBACKINFO", __PRETTY_FUNCTION__);
}

const char* COvkBackInfo::ToStringMini(CString& csOut) const
{
    // The destination path and name are not part of this short form.
    csOut.Format("iSeq=%d\n\ncsPartInfo='%s'\ncsStatusInfo='%s'\ncsFeedback='%s'", m_iSeq,
                 static_cast<const char*>(m_csPartInfo), static_cast<const char*>(m_csStatusInfo),
                 static_cast<const char*>(m_csFeedback));
    return csOut;
}
