// A /dev/vah* node answered in the calling process, present when its variable
// (ZQ_VAHCMOS, ...) is set. It answers the driver-version request from
// <variable>_VERSION (its default when unset) and fails it with EIO when
// <variable>_FAIL is "version"; the node's own requests go to Request.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CDeviceNode.h"
#include "COwnMemory.h"

class CVahEnvNode : public CDeviceNode {
public:
    CVahEnvNode(const char* pszPath, const char* pszVariable, uint32_t ulDefaultVersion)
        : m_pszPath(pszPath), m_pszVariable(pszVariable), m_sFailVariable(std::string(pszVariable) + "_FAIL"),
          m_sVersionVariable(std::string(pszVariable) + "_VERSION"), m_ulDefaultVersion(ulDefaultVersion)
    {
    }
    const char* Path() const override { return m_pszPath; }
    int Open(int) override;
    int Ioctl(int, unsigned long ulRequest, void* pArg) override;

protected:
    // A request other than the version; ullArg is the caller's block.
    virtual int Request(devsim::COwnMemory& mem, unsigned long ulRequest, uint64_t ullArg) = 0;
    // The variable's value (never null once the node is open).
    const char* Value() const { return getenv(m_pszVariable); }
    // True when <variable>_FAIL is pszWhat.
    bool FailIs(const char* pszWhat) const;
    // The variable as a number (0x... taken), or ulDefault when it is unset.
    static uint32_t Number(const char* pszName, uint32_t ulDefault);
    // -1 with errno nErr.
    static int Fail(int nErr);

private:
    const char* m_pszPath;
    const char* m_pszVariable;
    std::string m_sFailVariable;
    std::string m_sVersionVariable;
    uint32_t m_ulDefaultVersion;
};
