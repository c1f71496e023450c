/*
 * Keeps the two access keys of the firmware's system data and the map that ties each data id to
 * its key and display text. Keys start as built-in defaults and are replaced either by an explicit
 * Set or Load, or by a one-time read of a profile when a key is first asked for. Set is the one
 * place where changed keys reach both the static variables and the map rows, so that lookups
 * through either agree. The item list at the end owns its entries and uses the map's texts for its
 * trace.
 */
#include "CSystemData.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "CProfile.h"
#include "CString.h"
#include "CZoltTrace.h"

namespace {

uint32_t s_ulGeneralKey = CSystemDataKeys::DEFAULT_GENERAL;
uint32_t s_ulSystemInfoKey = CSystemDataKeys::DEFAULT_SYSTEM_INFO;
bool s_fLoaded = false;

// The suite's profile, first of the two fixed places.
const char* const s_apszProfiles[] = {"/opt/tallvine/romstride/config/romstride.conf", "/etc/romstride.conf"};

// The keys come from the suite's profile unless a caller has set or loaded them.
void LoadOnce()
{
    // The flag goes up before the search, so the files are looked for once even if neither is
    // readable, in which case the defaults stay.
    if (s_fLoaded)
        return;
    s_fLoaded = true;
    for (const char* pszPath : s_apszProfiles) {
        // The first readable file ends the search. If it lacks a key, the second file is not
        // consulted for it.
        if (access(pszPath, R_OK) == 0) {
            CProfile profile(pszPath);
            CSystemDataKeys::Load(&profile);
            return;
        }
    }
}

// Inside the members of CSystemDataKeys the names KEY_GENERAL and KEY_SYSTEM_INFO mean the profile
// setting names of the class, not these enumerators.
enum : uint32_t { KEY_NONE, KEY_GENERAL, KEY_SYSTEM_INFO };

// Must agree with the initial keys in g_SystemDataMap, because Set rewrites each row's key from
// this classification. Id 2 takes no key, 0x04C4D341 the system information key and 0x100 the
// general one.
uint32_t KeyKindOf(uint32_t ulDataId)
{
    if (ulDataId <= 3)
        return KEY_NONE;
    if (ulDataId >= 0x04C4D340 && ulDataId <= 0x04C4D343)
        return KEY_SYSTEM_INFO;
    return KEY_GENERAL;
}

uint32_t KeyOfKind(uint32_t ulKind)
{
    if (ulKind == KEY_GENERAL)
        return s_ulGeneralKey;
    if (ulKind == KEY_SYSTEM_INFO)
        return s_ulSystemInfoKey;
    return 0;
}

// Leaves ulKey untouched on failure; Load relies on that to keep the current key.
bool ParseKey(const CString& csValue, uint32_t& ulKey)
{
    const char* psz = csValue;
    if (!*psz)
        return false;
    char* pEnd = nullptr;
    errno = 0;
    unsigned long long ull = strtoull(psz, &pEnd, 16);
    // The end pointer rejects trailing characters: "0x1F" gives 31, while "1FG" stops at the G and
    // fails. The sign needs its own test because strtoull accepts a minus and negates in unsigned
    // arithmetic, which can land in the 32-bit range. "100000000" is one above the largest key and
    // fails.
    if (errno || *pEnd || ull > 0xFFFFFFFFull || *psz == '-')
        return false;
    ulKey = static_cast<uint32_t>(ull);
    return true;
}

}  // namespace

// Lookups take the first row with a matching id. The row count is fixed in the header: an extra
// row does not compile, and a missing one would become a zeroed row with a null text.
SYSTEM_DATA_MAP_ENTRY g_SystemDataMap[SYSTEM_DATA_MAP_ROWS] = {
    {0x00000000, 0, "Undefined"},
    {0x00000001, 0, "ESCD"},
    {0x00000002, 0, "Event Log"},
    {0x00000003, 0, "User Data"},
    {0x00000100, CSystemDataKeys::DEFAULT_GENERAL, "CMOS"},
    {0x00000200, CSystemDataKeys::DEFAULT_GENERAL, "First Power-On"},
    {0x00000201, CSystemDataKeys::DEFAULT_GENERAL, "Client Manager Info"},
    {0x00000202, CSystemDataKeys::DEFAULT_GENERAL, "Owner Information"},
    {0x00000203, CSystemDataKeys::DEFAULT_GENERAL, "User Logo"},
    {0x00000204, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics Cached Data"},
    {0x00000205, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics Template Data"},
    {0x00000206, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics Config Data"},
    {0x00000207, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics BIOS Information"},
    {0x00000208, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics UAE Module"},
    {0x00000209, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics UADM Module"},
    {0x0000020A, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics Machine Informarion"},
    {0x0000020B, CSystemDataKeys::DEFAULT_GENERAL, "Total Operating Time Information"},
    {0x0000020C, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics PV Cached Data"},
    {0x0000020D, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics PVUAE Module"},
    {0x0000020E, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics PVUADM1 Module"},
    {0x0000020F, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics PVUADM2 Module"},
    {0x00000210, CSystemDataKeys::DEFAULT_GENERAL, "Biometrics PVDAT Module"},
    {0x00000300, CSystemDataKeys::DEFAULT_GENERAL, "Multi-boot Data (for Phoenix BIOS)"},
    {0x00000301, CSystemDataKeys::DEFAULT_GENERAL, "Previous Memory Size (for Phoenix BIOS)"},
    {0x00000302, CSystemDataKeys::DEFAULT_GENERAL, "Set structure for SMBIOS (for Phoenix BIOS)"},
    {0x00000303, CSystemDataKeys::DEFAULT_GENERAL, "PCI Record (for Phoenix BIOS)"},
    {0x00000304, CSystemDataKeys::DEFAULT_GENERAL, "First BIOS (for Phoenix BIOS)"},
    {0x00000400, CSystemDataKeys::DEFAULT_GENERAL, "BIOS Password (for AMI BIOS)"},
    {0x00000401, CSystemDataKeys::DEFAULT_GENERAL, "Hard Disk Password (for AMI BIOS)"},
    {0x00000402, CSystemDataKeys::DEFAULT_GENERAL, "BIOS Specific Information (for AMI BIOS)"},
    {0x00000403, CSystemDataKeys::DEFAULT_GENERAL, "BIOS Specific Information 2 (for AMI BIOS)"},
    {0x00000500, CSystemDataKeys::DEFAULT_GENERAL, "BIOS/HDD Password (for Insyde BIOS)"},
    {0x8000244A, CSystemDataKeys::DEFAULT_GENERAL, "'$', 'J' Configure TPM (*2)"},
    {0x04C4D340, CSystemDataKeys::DEFAULT_SYSTEM_INFO, "System Information Data"},
    {0x04C4D341, CSystemDataKeys::DEFAULT_SYSTEM_INFO, "Security Information"},
    {0x04C4D342, CSystemDataKeys::DEFAULT_SYSTEM_INFO, "Settings API"},
    {0x04C4D343, CSystemDataKeys::DEFAULT_SYSTEM_INFO, "NVRAM Media 2"},
};

const char* const CSystemDataKeys::SECTION = "Romstride";
const char* const CSystemDataKeys::KEY_GENERAL = "SysDataGeneralKey";
const char* const CSystemDataKeys::KEY_SYSTEM_INFO = "SysDataSystemInfoKey";

uint32_t CSystemDataKeys::GeneralKey()
{
    LoadOnce();
    return s_ulGeneralKey;
}

uint32_t CSystemDataKeys::SystemInfoKey()
{
    LoadOnce();
    return s_ulSystemInfoKey;
}

void CSystemDataKeys::Set(uint32_t ulGeneral, uint32_t ulSystemInfo)
{
    // Marks the keys as loaded so that a later first read does not replace them with those of the
    // profile.
    s_fLoaded = true;
    s_ulGeneralKey = ulGeneral;
    s_ulSystemInfoKey = ulSystemInfo;
    // The rows hold copies of the keys, so they have to be rewritten here; ids 0 to 3 get 0 again.
    for (SYSTEM_DATA_MAP_ENTRY& row : g_SystemDataMap)
        row.ulAccessKey = KeyOfKind(KeyKindOf(row.ulDataId));
}

void CSystemDataKeys::Load(CProfile* pProfile)
{
    if (!pProfile)
        return;
    // Starting from the current keys means that a missing or unreadable setting changes nothing,
    // and that one key can be set without the other.
    uint32_t aulKeys[2] = {s_ulGeneralKey, s_ulSystemInfoKey};
    const char* apszNames[2] = {KEY_GENERAL, KEY_SYSTEM_INFO};
    for (int i = 0; i < 2; ++i) {
        CString csValue;
        pProfile->StringGet(SECTION, apszNames[i], "", csValue);
        if (csValue.IsEmpty())
            continue;
        if (!ParseKey(csValue, aulKeys[i]))
            g_trc.OutTV2(TRC_LEVEL_WARNING, "static void CSystemDataKeys::Load(CProfile*)", "Internal",
                         "setting ignored", "key='%s': not a 32-bit hexadecimal number; the key stays", apszNames[i]);
    }
    // Runs even when no setting was found, which also stops a later automatic load.
    Set(aulKeys[0], aulKeys[1]);
}

uint32_t SystemDataAccessKeyFind(uint32_t ulDataId)
{
    // The rows carry the defaults until the profile is read, so this must come before the search.
    LoadOnce();
    for (const SYSTEM_DATA_MAP_ENTRY& row : g_SystemDataMap)
        if (row.ulDataId == ulDataId)
            return row.ulAccessKey;
    // Unlisted id 0x150 gets the general key, while 5 and 0x80008000 get 0. A result of 0
    // therefore does not tell a listed id without a key from an id out of range.
    if (ulDataId >= 256 && ulDataId <= 0x80007FFF)
        return s_ulGeneralKey;
    return 0;
}

const char* SystemDataText(uint32_t ulDataId)
{
    for (const SYSTEM_DATA_MAP_ENTRY& row : g_SystemDataMap)
        if (row.ulDataId == ulDataId)
            return row.pszText;
    return "";
}

void CSystemDataItem::init()
{
    m_ulDataId = 0;
    m_ulAccessKey = 0;
    m_Info = SYSTEM_DATA_INFO();
}

void CSystemData::cleanup()
{
    for (CSystemDataItem* p : m_Items)
        delete p;
    // Emptying the list after the deletes lets the destructor run cleanup again without freeing an
    // item twice.
    m_Items.clear();
}

void CSystemData::TraceOut(ULONG ulLevel) const
{
    static const char s_szSig[] = "void CSystemData::TraceOut(ULONG) const";
    CString csText;
    unsigned uIndex = 0;
    // Collects the rows in one string so that the table appears as a single trace entry. The
    // columns are index, id, then current, minimum and maximum length, then text; the access key
    // is not printed.
    for (const CSystemDataItem* p : m_Items) {
        CString csLine;
        csLine.Format("\n%.2u 0x%8.8lx 0x%8.8lx 0x%8.8lx 0x%8.8lx %s", uIndex++,
                      static_cast<unsigned long>(p->m_ulDataId), static_cast<unsigned long>(p->m_Info.CurDataLength),
                      static_cast<unsigned long>(p->m_Info.MinDataLength),
                      static_cast<unsigned long>(p->m_Info.MaxDataLength), SystemDataText(p->m_ulDataId));
        csText += csLine;
    }
    g_trc.OutTV2(ulLevel, s_szSig, "Internal", "Map of available system data items", "%s",
                 static_cast<const char*>(csText));
}
