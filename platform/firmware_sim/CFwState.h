// What the simulated firmware keeps across requests, openers and restarts:
// settings in DIR/firmware.conf ("key=value" lines) and binary stores beside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CTyxoDriver.h"

namespace fwsim {

struct CategoryInfo {
    bool fAvailable = false;
    uint32_t ulResponseBufferSize = 0;
    uint8_t ucMajor = 0;
    uint8_t ucMinor = 0;
};

class CFwState {
public:
    // Loads DIR/firmware.conf; a missing file gives the defaults, which are written.
    bool Load(const std::string& sDir);
    bool Save() const;

    std::string Get(const std::string& sKey, const std::string& sDefault = "") const;
    uint64_t GetNumber(const std::string& sKey, uint64_t ullDefault = 0) const;
    // A password key keeps the token of a text (FwPasswords.h), never the text.
    void Set(const std::string& sKey, const std::string& sValue);
    void Erase(const std::string& sKey) { m_values.erase(sKey); }
    // The keys that begin with sPrefix, in order.
    std::vector<std::string> KeysWithPrefix(const std::string& sPrefix) const;

    bool Absent() const { return GetNumber("absent") != 0; }
    CategoryInfo Category(uint16_t usCategory) const;
    void CategorySet(uint16_t usCategory, const CategoryInfo& info);

    // Binary stores: DIR/NAME, rewritten through a temporary file.
    bool StoreRead(const std::string& sName, Bytes& data) const;
    bool StoreWrite(const std::string& sName, const Bytes& data) const;
    // The names of the stores that begin with sPrefix and end with sSuffix, in order.
    std::vector<std::string> StoresMatching(const std::string& sPrefix, const std::string& sSuffix) const;

    const std::string& Dir() const { return m_sDir; }

private:
    void Defaults();

    std::string m_sDir;
    std::map<std::string, std::string> m_values;
};

std::string CategoryKey(uint16_t usCategory);

}  // namespace fwsim
