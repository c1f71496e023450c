// Update package fixtures: a "BupInfo2.xml" description written with CBupInfo,
// and a ".bup" package zipped with the real zip. Test targets that use it link
// update_package.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CBupInfo.h"
#include "ZqProgram.h"
#include "ZqTestSupport.h"

namespace zqtest {

// The description's XML text up to its terminating NUL; "" when it cannot be saved.
inline std::string BupInfoText(CBupInfo& info)
{
    uint32_t ulLength = 0;
    info.BufferSaveTo(nullptr, 0, &ulLength);
    if (ulLength == 0)
        return "";
    std::string sText(ulLength, '\0');
    if (info.BufferSaveTo(&sText[0], ulLength, nullptr) != 0)
        return "";
    return sText.substr(0, sText.find('\0'));
}

struct BupFile {
    std::string sName;
    std::map<std::string, std::string> attributes;
};

struct BupDescription {
    std::string sManufacturer = "Quorvel Technology Solutions";
    std::string sSystemId = "D3A1-B";
    std::string sBiosId = "V1.2.3.4 R5.6.7";
    std::string sPackType = "ROMSTRIDE_680_ARCHIVE";
    std::vector<BupFile> files;
    bool fBinary = true;
    Bytes binary;
    std::string sSkipBiosCompare;  // empty: no Parameter element
    std::vector<std::pair<std::string, std::string>> extra;  // further elements below the root

    // The description text; empty when CBupInfo refused a step.
    std::string Text() const
    {
        static const char kRoot[] = "bupinfo2";
        const std::string sEmpty = std::string("<") + kRoot + "></" + kRoot + ">";
        CBupInfo info;
        if (info.BufferLoadFrom(sEmpty.c_str(), static_cast<uint32_t>(sEmpty.size())) != 0)
            return "";
        bool fOk = true;
        const auto add = [&](const char* pszPath, const std::string& sName, const std::string& sContent,
                             const std::map<CString, CString>* pAttributes) {
            fOk = fOk && info.TokenAdd(pszPath, 0, sName.c_str(), sContent.c_str(), pAttributes) == 0;
        };
        add(kRoot, "manufacturer", sManufacturer, nullptr);
        add(kRoot, "systemid", sSystemId, nullptr);
        add(kRoot, "biosid", sBiosId, nullptr);
        add(kRoot, "packtype", sPackType, nullptr);
        for (const auto& e : extra)
            add(kRoot, e.first, e.second, nullptr);
        for (const BupFile& f : files) {
            std::map<CString, CString> attributes;
            for (const auto& a : f.attributes)
                attributes[a.first.c_str()] = a.second.c_str();
            add(kRoot, "file", f.sName, &attributes);
        }
        if (fBinary) {
            add(kRoot, "binary", "", nullptr);
            fOk = fOk && info.TokenContentSetAsBin("bupinfo2\\binary", 0, binary.data(),
                                                   static_cast<uint32_t>(binary.size())) == 0;
        }
        if (!sSkipBiosCompare.empty()) {
            add(kRoot, "Parameter", "", nullptr);
            add("bupinfo2\\Parameter", "SkipBiosCompare", sSkipBiosCompare, nullptr);
        }
        return fOk ? BupInfoText(info) : "";
    }
};

// Writes the package sBupPath: "BupInfo2.xml" of the description and the
// members (name, bytes), stored in sWorkDir first. False when zip failed.
inline bool BupMake(const std::string& sBupPath, const BupDescription& d,
                    const std::vector<std::pair<std::string, Bytes>>& members, const std::string& sWorkDir)
{
    std::vector<std::string> args = {"zip", "-q", "-X", "-j", sBupPath};
    const std::string sInfo = sWorkDir + "/BupInfo2.xml";
    const std::string sText = d.Text();
    if (sText.empty() || !WriteFile(sInfo, sText))
        return false;
    args.push_back(sInfo);
    for (const auto& m : members) {
        const std::string sPath = sWorkDir + "/" + m.first;
        if (!WriteFile(sPath, m.second))
            return false;
        args.push_back(sPath);
    }
    return ProgramRun(args) == 0;
}

}  // namespace zqtest
