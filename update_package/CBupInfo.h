// Description of an update package or configuration archive ("BupInfo2.xml"
// with root bupinfo2, the older "BupInfo.xml" with root bupinfo), held as an
// element tree and addressed by backslash-separated token paths whose first
// name is the root's. Results are Windows error numbers (0 success).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "CString.h"
#include "CTime.h"
#include "CXmlNode.h"
#include "WinTypes.h"

class CBupInfo {
public:
    // Member names of the description in a package, current and older form.
    static constexpr char s_szFileName[] = "BupInfo2.xml";
    static constexpr char s_szFileNameV1[] = "BupInfo.xml";
    // Token paths.
    static constexpr char s_szTokenRoot[] = "\\";
    static constexpr char s_szTokenPackType[] = "bupinfo2\\packtype";
    static constexpr char s_szTokenMeFirmwareVersion[] = "bupinfo2\\mefirmwareversion";
    static constexpr char s_szTokenBuildDate[] = "bupinfo2\\builddate";
    static constexpr char s_szTokenMinRomstrideVersion[] = "bupinfo2\\MinRomstrideVersion";
    static constexpr char s_szRootName2[] = "bupinfo2";
    static constexpr char s_szTokenManufacturer[] = "bupinfo2\\manufacturer";
    static constexpr char s_szTokenSystemId[] = "bupinfo2\\systemid";
    static constexpr char s_szTokenBiosId[] = "bupinfo2\\biosid";
    static constexpr char s_szTokenFile[] = "bupinfo2\\file";
    static constexpr char s_szTokenBinary[] = "bupinfo2\\binary";
    static constexpr char s_szTokenSkipBiosCompare[] = "bupinfo2\\Parameter\\SkipBiosCompare";
    static constexpr char s_szTokenSeparator[] = "\\";
    // Root and token paths of the older form.
    static constexpr char s_szRootNameV1[] = "bupinfo";
    static constexpr char s_szTokenManufacturerV1[] = "bupinfo\\manufacturer";
    static constexpr char s_szTokenSystemIdV1[] = "bupinfo\\systemid";
    static constexpr char s_szTokenBiosIdV1[] = "bupinfo\\biosid";
    static constexpr char s_szTokenPackTypeV1[] = "bupinfo\\packtype";
    static constexpr char s_szTokenFileV1[] = "bupinfo\\file";
    static constexpr char s_szTokenBinaryV1[] = "bupinfo\\binary";

    CBupInfo();
    virtual ~CBupInfo();
    CBupInfo(const CBupInfo&) = delete;
    CBupInfo& operator=(const CBupInfo&) = delete;

    uint32_t FileLoadFrom(const char* pszPath);
    // From the stream's current position to its end.
    uint32_t FileLoadFrom(FILE* fp);
    uint32_t FileSaveTo(const char* pszPath);
    uint32_t FileSaveTo(FILE* fp);
    // The text ends at its first zero byte or after ulSize bytes.
    uint32_t BufferLoadFrom(const char* pszText, uint32_t ulSize);
    // A null buffer with size 0 is the size query (122 with the length).
    uint32_t BufferSaveTo(char* pBuffer, uint32_t ulSize, uint32_t* pulLength);

    uint32_t TokenAdd(const char* pszPath, uint32_t ulIndex, const char* pszName, const char* pszContent,
                      const std::map<CString, CString>* pAttributes);
    uint32_t TokenRemove(const char* pszPath, uint32_t ulIndex);
    uint32_t TokenNameGet(const char* pszPath, uint32_t ulIndex, CString& csName);
    uint32_t TokenNameGet(const char* pszPath, uint32_t ulIndex, char* pBuffer, uint32_t ulSize,
                          uint32_t* pulLength);
    uint32_t TokenNameSet(const char* pszPath, uint32_t ulIndex, const char* pszName);
    uint32_t TokenContentSet(const char* pszPath, uint32_t ulIndex, const char* pszText);
    uint32_t TokenContentGet(const char* pszPath, uint32_t ulIndex, CString& csContent);
    uint32_t TokenContentGet(const char* pszPath, uint32_t ulIndex, char* pBuffer, uint32_t ulSize,
                             uint32_t* pulLength);
    // Content MM-DD-YYYY as that local date at 00:00:00; 11 for any other form.
    uint32_t TokenContentGet(const char* pszPath, uint32_t ulIndex, CTime& time);
    uint32_t TokenAttributesGet(const char* pszPath, uint32_t ulIndex, std::map<CString, CString>& attributes);
    uint32_t TokenContentSetAsBin(const char* pszPath, uint32_t ulIndex, const uint8_t* pData, uint32_t ulSize);
    uint32_t TokenContentGetAsBin(const char* pszPath, uint32_t ulIndex, uint8_t* pBuffer, uint32_t ulSize,
                                  uint32_t* pulLength);
    uint32_t NodeFind(const char* pszPath, uint32_t ulIndex, CXmlNode** ppNode);
    uint32_t EnumSubNodes(const char* pszPath, uint32_t ulIndex, std::vector<CString>& names);

protected:
    CXmlNode m_oRoot;

private:
    uint32_t TextLoad(FILE* fp, long lSize);
};
