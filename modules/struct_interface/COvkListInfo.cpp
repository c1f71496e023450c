// The structures with key/value items: package list and generic information.
#include "COvkInfo.h"
#include "CZoltTrace.h"
#include "OvkStructIo.h"

using ovkio::CReader;
using ovkio::CWriter;
using ovkio::ItemsSize;
using ovkio::TextSize;

// Converts two item-carrying objects to their flat C structures and back, and prints them as text.
// Both share the helpers for the head and the four basic texts; these take the structure type as a
// template parameter, because the same field can sit at different offsets. For writing,
// StructMaxSize() gives the room needed and CopyData() fills it, going by m_dwVersion. For
// reading, FromStruct() goes by the version found in the structure and stores it in the object.
#define OFS(T, field) offsetof(T, field)

namespace {

// The four texts every operation structure starts with.
uint32_t BasicTextsSize(const COvkOperationValues& v)
{
    return TextSize(v.m_csSourcePath) + TextSize(v.m_csNextFile) + TextSize(v.m_csPartInfo) +
           TextSize(v.m_csStatusInfo);
}

void InitValues(COvkOperationValues& v)
{
    // New values start at layout 220, so CopyData() writes csParameters and csFeedback too unless
    // a lower version is set afterwards.
    v.m_dwVersion = OVK_VERSION_OPERATION;
    v.m_iSeq = 0;
    v.m_ulProgress = 0;
    v.m_ulDuration = 0;
    v.m_csSourcePath.Empty();
    v.m_csNextFile.Empty();
    v.m_csPartInfo.Empty();
    v.m_csStatusInfo.Empty();
}

template <class T>
void WriteHead(CWriter& w, const COvkOperationValues& v, uint32_t ulLength)
{
    // ulSize gets the whole length handed to CopyData(), not just the head's. The offsets depend
    // on T: ulDuration is at byte 36 in the package list but at byte 20 in the generic
    // information.
    w.U32(OFS(T, ulSize), ulLength);
    w.U32(OFS(T, dwVersion), v.m_dwVersion);
    w.I32(OFS(T, iSeq), v.m_iSeq);
    w.U32(OFS(T, NextFileLoc), v.m_NextFileLoc);
    w.U32(OFS(T, ulProgress), v.m_ulProgress);
    w.U32(OFS(T, ulDuration), v.m_ulDuration);
}

template <class T>
void WriteBasicTexts(CWriter& w, const COvkOperationValues& v)
{
    // Keep these calls ahead of those for items, parameters and feedback: both layouts put the
    // four basic texts first in the text area.
    w.Text(OFS(T, ulOfsSourcePath), v.m_csSourcePath);
    w.Text(OFS(T, ulOfsNextFile), v.m_csNextFile);
    w.Text(OFS(T, ulOfsPartInfo), v.m_csPartInfo);
    w.Text(OFS(T, ulOfsStatusInfo), v.m_csStatusInfo);
}

template <class T>
bool ReadHeadAndBasicTexts(const CReader& r, COvkOperationValues& v, uint32_t dwVersion)
{
    // The caller passes the version in, since it had to read it beforehand to know how long a head
    // to demand.
    v.m_dwVersion = dwVersion;
    v.m_iSeq = r.I32(OFS(T, iSeq));
    v.m_NextFileLoc = r.U32(OFS(T, NextFileLoc));
    v.m_ulProgress = r.U32(OFS(T, ulProgress));
    v.m_ulDuration = r.U32(OFS(T, ulDuration));
    // Stops at the first text that cannot be read. The numbers above and any earlier texts are
    // already stored by then, so after false the object can hold a mix of old and new values.
    return r.Text(v.m_csSourcePath, OFS(T, ulOfsSourcePath), "csSourcePath") &&
           r.Text(v.m_csNextFile, OFS(T, ulOfsNextFile), "csNextFile") &&
           r.Text(v.m_csPartInfo, OFS(T, ulOfsPartInfo), "csPartInfo") &&
           r.Text(v.m_csStatusInfo, OFS(T, ulOfsStatusInfo), "csStatusInfo");
}

}  // namespace

// ---- package list

COvkListBupInfo::COvkListBupInfo() {}

void COvkListBupInfo::init() { InitValues(*this); }

void COvkListBupInfo::Insert(const CString& csKey, const CString& csValue)
{
    m_mapItem.insert(COvkItemMap::value_type(csKey, csValue));
}

bool COvkListBupInfo::Find(const CString& csKey, CString& csValue, int n) const
{
    // Emptied first, so a caller never sees a stale value when false is returned.
    csValue.Empty();
    // A negative n would only count further away from 0 and never match.
    if (n < 0)
        return false;
    auto range = m_mapItem.equal_range(csKey);
    // n picks among the entries with the same key, counted from 0. With three entries, n = 2 steps
    // through 2, 1, 0 and returns the third; n = 3 runs off the range and gives false.
    for (auto it = range.first; it != range.second; ++it, --n) {
        if (n == 0) {
            csValue = it->second;
            return true;
        }
    }
    return false;
}

uint32_t COvkListBupInfo::StructMaxSize()
{
    // An upper bound: the full 56-byte head and both later texts are counted even if m_dwVersion
    // is too low for CopyData() to write them.
    return sizeof(tagZqListBupInfo_220) + BasicTextsSize(*this) + ItemsSize(m_mapItem) + TextSize(m_csParameters) +
           TextSize(m_csFeedback);
}

void COvkListBupInfo::CopyData(tagZqListBupInfo_220* pStruct, uint32_t ulLength)
{
    typedef tagZqListBupInfo_220 T;
    CWriter w(pStruct, ulLength, sizeof(T));
    // The full 220 head must fit, even when an older version is written.
    if (!w.Valid(sizeof(T)))
        return;
    WriteHead<T>(w, *this, ulLength);
    WriteBasicTexts<T>(w, *this);
    // The item block goes between the basic texts and csParameters in this layout; the generic
    // information puts it last.
    w.Items(OFS(T, ulOfsItems), OFS(T, ulItems), m_mapItem, __PRETTY_FUNCTION__);
    if (m_dwVersion >= 210)
        w.Text(OFS(T, ulOfsParameters), m_csParameters);
    if (m_dwVersion >= 220)
        w.Text(OFS(T, ulOfsFeedback), m_csFeedback);
}

bool COvkListBupInfo::FromStruct(const tagZqListBupInfo_220* pStruct, uint32_t ulMaxSize)
{
    typedef tagZqListBupInfo_220 T;
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    // Eight bytes, ulSize and dwVersion, must be there before the version can be read. The null
    // test stands first so that Head() is not reached without a structure.
    if (pStruct == nullptr || !r.Head(OFS(T, iSeq)))
        return false;
    const uint32_t dwVersion = r.U32(OFS(T, dwVersion));
    // The head ends before the first field the version lacks: 48 bytes below 210, 52 below 220,
    // otherwise 56. A version 210 structure therefore need not contain ulOfsFeedback.
    const uint32_t ulHead = dwVersion < 210   ? OFS(T, ulOfsParameters)
                            : dwVersion < 220 ? OFS(T, ulOfsFeedback)
                                              : sizeof(T);
    if (!r.Head(ulHead) || !ReadHeadAndBasicTexts<T>(r, *this, dwVersion) ||
        !r.Items(m_mapItem, r.U32(OFS(T, ulItems)), r.U32(OFS(T, ulOfsItems))))
        return false;
    // The offset field lies outside the checked head in older versions, so it must not be read
    // there; m_csParameters then keeps its earlier value.
    if (dwVersion >= 210 && !r.Text(m_csParameters, OFS(T, ulOfsParameters), "csParameters"))
        return false;
    if (dwVersion >= 220 && !r.Text(m_csFeedback, OFS(T, ulOfsFeedback), "csFeedback"))
        return false;
    return true;
}

bool COvkListBupInfo::ToStruct(tagZqListBupInfo_220* pStruct, uint32_t* pulMaxSize)
{
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StructMaxSize(), "pInfo parameter missing",
                                "Not enough memory to store OVKLISTBUPINFO", __PRETTY_FUNCTION__);
}

const char* COvkListBupInfo::ToString(CString& csOut) const
{
    // Holds the text for NextFileLoc and has to live until Format() has used it.
    CString csLoc;
    csOut.Format("dwVersion=%u\niSeq=%d\nNextFileLoc=%s\nulProgress=%u\nulDuration=%u\ncsSourcePath=%s\ncsNextFile=%s\n"
                 "csPartInfo=%s\ncsStatusInfo=%s\ncsParameters=%s\ncsFeedback=%s\nVALUES:\n",
                 m_dwVersion, m_iSeq, m_NextFileLoc.ToString(csLoc), m_ulProgress, m_ulDuration,
                 static_cast<const char*>(m_csSourcePath), static_cast<const char*>(m_csNextFile),
                 static_cast<const char*>(m_csPartInfo), static_cast<const char*>(m_csStatusInfo),
                 static_cast<const char*>(m_csParameters), static_cast<const char*>(m_csFeedback));
    CString csLine;
    for (const auto& item : m_mapItem) {
        csLine.Format("[%s]='%s'\n", static_cast<const char*>(item.first), static_cast<const char*>(item.second));
        csOut += csLine;
    }
    // The returned pointer belongs to csOut and is good only while the caller keeps that string
    // unchanged.
    return csOut;
}

// ---- generic information

COvkGetGenericModuleInfo::COvkGetGenericModuleInfo() : m_ulCheckParametersOnly(0) {}

void COvkGetGenericModuleInfo::init()
{
    InitValues(*this);
    m_ulCheckParametersOnly = 0;
}

void COvkGetGenericModuleInfo::Clear()
{
    // init() leaves the items alone, so they are dropped separately.
    init();
    m_mapItem.clear();
}

void COvkGetGenericModuleInfo::Insert(const char* pszKey, const char* pszValue)
{
    m_mapItem.insert(COvkItemMap::value_type(CString(pszKey), CString(pszValue)));
}

uint32_t COvkGetGenericModuleInfo::StructMaxSize()
{
    return sizeof(tagZqGenericOemInfo_220) + BasicTextsSize(*this) + TextSize(m_csParameters) + TextSize(m_csFeedback) +
           ItemsSize(m_mapItem);
}

void COvkGetGenericModuleInfo::CopyData(tagZqGenericOemInfo_220* pStruct, uint32_t ulLength)
{
    typedef tagZqGenericOemInfo_220 T;
    CWriter w(pStruct, ulLength, sizeof(T));
    if (!w.Valid(sizeof(T)))
        return;
    WriteHead<T>(w, *this, ulLength);
    w.U32(OFS(T, ulCheckParametersOnly), m_ulCheckParametersOnly);
    WriteBasicTexts<T>(w, *this);
    // No version test here, unlike in the package list: FromStruct() also reads this text in every
    // version, so the two must change together.
    w.Text(OFS(T, ulOfsParameters), m_csParameters);
    if (m_dwVersion >= 220)
        w.Text(OFS(T, ulOfsFeedback), m_csFeedback);
    w.Items(OFS(T, ulOfsItems), OFS(T, ulItems), m_mapItem, __PRETTY_FUNCTION__);
}

bool COvkGetGenericModuleInfo::FromStruct(const tagZqGenericOemInfo_220* pStruct, uint32_t ulMaxSize)
{
    typedef tagZqGenericOemInfo_220 T;
    CReader r(pStruct, ulMaxSize, __PRETTY_FUNCTION__);
    if (pStruct == nullptr || !r.Head(OFS(T, iSeq)))
        return false;
    const uint32_t dwVersion = r.U32(OFS(T, dwVersion));
    // Only csFeedback depends on the version: 56 bytes are demanded below 220, which still covers
    // ulOfsParameters at byte 52, and 60 from 220 on.
    if (!r.Head(dwVersion < 220 ? OFS(T, ulOfsFeedback) : sizeof(T)) || !ReadHeadAndBasicTexts<T>(r, *this, dwVersion))
        return false;
    m_ulCheckParametersOnly = r.U32(OFS(T, ulCheckParametersOnly));
    if (!r.Text(m_csParameters, OFS(T, ulOfsParameters), "csParameters"))
        return false;
    if (dwVersion >= 220 && !r.Text(m_csFeedback, OFS(T, ulOfsFeedback), "csFeedback"))
        return false;
    // Read last, so a failure here leaves the head values and texts already replaced.
    return r.Items(m_mapItem, r.U32(OFS(T, ulItems)), r.U32(OFS(T, ulOfsItems)));
}

bool COvkGetGenericModuleInfo::ToStruct(tagZqGenericOemInfo_220* pStruct, uint32_t* pulMaxSize)
{
    return ovkio::ToStructSized(*this, pStruct, pulMaxSize, StructMaxSize(), "pInfo parameter missing",
                                "Not enough memory to store OVKGETGENERICMODULEINFO", __PRETTY_FUNCTION__);
}

const char* COvkGetGenericModuleInfo::ToStringMini(CString& csOut) const
{
    // A short form for the step-wise fields; the items, csParameters and the numbers other than
    // iSeq are left out.
    csOut.Format("iSeq=%d\ncsNextFile='%s'\ncsPartInfo='%s'\ncsStatusInfo='%s'\ncsFeedback='%s'", m_iSeq,
                 static_cast<const char*>(m_csNextFile), static_cast<const char*>(m_csPartInfo),
                 static_cast<const char*>(m_csStatusInfo), static_cast<const char*>(m_csFeedback));
    return csOut;
}
