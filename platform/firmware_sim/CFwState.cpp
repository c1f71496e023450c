/*
 * Keeps the settings as one sorted map of texts and turns them into numbers or category records
 * each time they are asked for. Load has to run first, since it sets the directory that the other
 * disk operations use. Set and CategorySet change only the map, so a change is lost at a restart
 * unless Save follows. Save writes the whole map through StoreWrite, which also serves the binary
 * stores and replaces a file only after its new content is complete.
 */
#include "CFwState.h"

#include "CFwBlobBuilder.h"
#include "FwPasswords.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fwsim {

// The key has four lower-case hex digits, and a hand-written configuration must spell it the same
// way, as in category.0x8203.
std::string CategoryKey(uint16_t usCategory)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "category.0x%04x", usCategory);
    return sz;
}

// Replaces the whole map in memory; Load does the saving. Settings not listed here get their
// fallback where they are read.
void CFwState::Defaults()
{
    m_values.clear();
    m_values["absent"] = "0";
    m_values["setup.password"] = "";
    m_values["setup.encoding"] = "1";
    m_values["setup.quirk"] = "";
    // available, response buffer size, version major, minor
    const struct {
        uint16_t usCategory;
        const char* pszValue;
    } s_defaults[] = {
        {0x0002, "1 65536 1 4"}, {0x0003, "1 4096 1 0"}, {0x0004, "1 4096 1 0"}, {0x0007, "1 4096 2 0"},
        {0x0008, "1 4096 1 0"},  {0x8000, "1 4096 1 0"}, {0x8001, "1 4096 1 0"}, {0x8203, "1 4096 1 0"},
        {0x8205, "1 4096 1 0"},  {0x8207, "1 4096 1 0"}, {0x8208, "1 4096 1 0"},
    };
    for (const auto& d : s_defaults)
        m_values[CategoryKey(d.usCategory)] = d.pszValue;
    // The builder's rows come last and win over a row above with the same key.
    for (const auto& r : CFwBlobBuilder::Defaults())
        m_values[CFwBlobBuilder::StateKey(r.first)] = r.second;
}

bool CFwState::Load(const std::string& sDir)
{
    m_sDir = sDir;
    std::ifstream f(sDir + "/firmware.conf");
    if (!f) {
        Defaults();
        return Save();
    }
    // An existing file is not merged with the defaults: a key it lacks stays missing.
    m_values.clear();
    std::string sLine;
    while (std::getline(f, sLine)) {
        // The first equals sign ends the key, so a value may contain more of them. Blanks are
        // kept, a repeated key takes its last value, and a line without the sign is gone after the
        // next Save.
        const size_t eq = sLine.find('=');
        if (eq != std::string::npos)
            m_values[sLine.substr(0, eq)] = sLine.substr(eq + 1);
    }
    return true;
}

// Values are written as they are, so they must not contain a line break, at which Load would split
// them.
bool CFwState::Save() const
{
    std::ostringstream ss;
    for (const auto& kv : m_values)
        ss << kv.first << '=' << kv.second << '\n';
    const std::string s = ss.str();
    return StoreWrite("firmware.conf", Bytes(s.begin(), s.end()));
}

void CFwState::Set(const std::string& sKey, const std::string& sValue)
{
    // A value obtained with Get is already a token and is not converted a second time.
    m_values[sKey] = FwIsPasswordKey(sKey) && !FwIsPasswordToken(sValue) ? FwPasswordToken(sValue) : sValue;
}

std::string CFwState::Get(const std::string& sKey, const std::string& sDefault) const
{
    auto it = m_values.find(sKey);
    return it == m_values.end() ? sDefault : it->second;
}

// The default serves only for a missing key; a text that is no number gives 0. Base 0 accepts 0x
// for hex and reads a leading 0 as octal.
uint64_t CFwState::GetNumber(const std::string& sKey, uint64_t ullDefault) const
{
    auto it = m_values.find(sKey);
    return it == m_values.end() ? ullDefault : strtoull(it->second.c_str(), nullptr, 0);
}

std::vector<std::string> CFwState::KeysWithPrefix(const std::string& sPrefix) const
{
    std::vector<std::string> keys;
    // The map is sorted, so the matching keys stand together and the scan can stop at the first
    // other one.
    for (auto it = m_values.lower_bound(sPrefix); it != m_values.end() && it->first.compare(0, sPrefix.size(), sPrefix) == 0;
         ++it)
        keys.push_back(it->first);
    return keys;
}

std::vector<std::string> CFwState::StoresMatching(const std::string& sPrefix, const std::string& sSuffix) const
{
    std::vector<std::string> names;
    DIR* d = opendir(m_sDir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string s = e->d_name;
        // The length test keeps the subtraction below from wrapping and stops prefix and suffix
        // from sharing characters: "ab" and "bc" do not match "abc".
        if (s.size() >= sPrefix.size() + sSuffix.size() && s.compare(0, sPrefix.size(), sPrefix) == 0 &&
            s.compare(s.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
            names.push_back(s);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

CategoryInfo CFwState::Category(uint16_t usCategory) const
{
    CategoryInfo info;
    std::istringstream ss(Get(CategoryKey(usCategory)));
    // Read as unsigned, because a stream would read a uint8_t as a character. If one of the four
    // numbers is missing, the category counts as not available with size 0.
    unsigned uAvail = 0, uMajor = 0, uMinor = 0;
    uint32_t ulSize = 0;
    if (ss >> uAvail >> ulSize >> uMajor >> uMinor) {
        info.fAvailable = uAvail != 0;
        info.ulResponseBufferSize = ulSize;
        info.ucMajor = static_cast<uint8_t>(uMajor);
        info.ucMinor = static_cast<uint8_t>(uMinor);
    }
    return info;
}

void CFwState::CategorySet(uint16_t usCategory, const CategoryInfo& info)
{
    std::ostringstream ss;
    ss << (info.fAvailable ? 1 : 0) << ' ' << info.ulResponseBufferSize << ' ' << unsigned(info.ucMajor) << ' '
       << unsigned(info.ucMinor);
    m_values[CategoryKey(usCategory)] = ss.str();
}

bool CFwState::StoreRead(const std::string& sName, Bytes& data) const
{
    std::ifstream f(m_sDir + "/" + sName, std::ios::binary);
    if (!f)
        return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool CFwState::StoreWrite(const std::string& sName, const Bytes& data) const
{
    const std::string sPath = m_sDir + "/" + sName;
    // The temporary file lies in the same directory, so that rename can replace the target in one
    // step.
    std::string sTemp = sPath + ".XXXXXX";
    const int fd = mkstemp(&sTemp[0]);
    if (fd < 0)
        return false;
    bool fOk = true;
    // write may take only part of the data, so the loop goes on from the byte it reached.
    for (size_t n = 0; fOk && n < data.size();) {
        const ssize_t w = write(fd, data.data() + n, data.size() - n);
        fOk = w > 0;
        n += fOk ? static_cast<size_t>(w) : 0;
    }
    // close stands first so that it also runs after a failed write.
    fOk = close(fd) == 0 && fOk;
    // After a failure the former file is untouched and only the temporary one is removed.
    if (!fOk || rename(sTemp.c_str(), sPath.c_str()) != 0) {
        unlink(sTemp.c_str());
        return false;
    }
    return true;
}

}  // namespace fwsim
