/*
 * Answers firmware requests from state held in memory. Call views the two data blocks through
 * CBlock, lets Serve pick the service by signature, logs the request, applies the forced results
 * and finally writes the answer over the request's control block. Serve hands the NVRAM and
 * zero-watt services to their own methods. Changes to the image, NVRAM, OEM data, tokens, boot
 * order and interval records last from call to call, while image and NVRAM writes also go to the
 * files named for them. The constructor alone loads those files; the other settings are looked up
 * again as calls arrive.
 */
#include "CBiosApiSim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../../services/kybbapi/BiosApiLayout.h"
extern "C" {
#include "biosapi.h"
}

namespace {

const char* Setting(const char* pszName) { return getenv(pszName); }

// Base 0 lets the text choose its radix: "16" and "0x10" both give 16, while "010" gives 8. An
// unset or empty setting gives the default.
uint32_t Number(const char* pszName, uint32_t ulDefault)
{
    const char* psz = Setting(pszName);
    return psz != nullptr && *psz != 0 ? static_cast<uint32_t>(strtoul(psz, nullptr, 0)) : ulDefault;
}

// Copied with memcpy because the fields may lie at odd addresses; the value is taken in host byte
// order.
uint16_t U16(const uint8_t* p)
{
    uint16_t us;
    memcpy(&us, p, sizeof(us));
    return us;
}

uint32_t U32(const uint8_t* p)
{
    uint32_t ul;
    memcpy(&ul, p, sizeof(ul));
    return ul;
}

// Neither writer grows the vector: the caller must have sized it to hold the field at that offset.
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t us) { memcpy(v.data() + at, &us, sizeof(us)); }
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t ul) { memcpy(v.data() + at, &ul, sizeof(ul)); }

// Takes the two low bytes, the higher one first: a low half of 0x4253 gives "BS".
std::string Letters(uint32_t ulSig)
{
    return std::string(1, static_cast<char>((ulSig >> 8) & 0xFF)) + static_cast<char>(ulSig & 0xFF);
}

// A service must be known here and, when the list is set, have its letters somewhere in it. A list
// that is set but empty therefore silences every service.
bool ServiceAnswers(uint32_t ulSig)
{
    static const uint32_t s_aulKnown[] = {BAPI_SIG_BS, BAPI_SIG_CC, BAPI_SIG_FU, BAPI_SIG_FA, BAPI_SIG_OD,
                                          BAPI_SIG_NV, BAPI_SIG_FI, BAPI_SIG_AC, BAPI_SIG_0W};
    if (std::find(std::begin(s_aulKnown), std::end(s_aulKnown), ulSig) == std::end(s_aulKnown))
        return false;
    const char* pszList = Setting("ZQ_VAHBAPI_SERVICES");
    return pszList == nullptr || strstr(pszList, Letters(ulSig).c_str()) != nullptr;
}

// The calls whose data blocks reach the entry as cluster maps.
bool MapMode(uint32_t ulSig, uint32_t ulCode)
{
    // FU uses maps for each of its codes, the other services just for their bulk transfers. Call
    // applies the result to both blocks of a request, so even the small input block of an FA read
    // is taken through a map.
    return (ulSig == BAPI_SIG_FA && ulCode == BAPI_FA_READ) || ulSig == BAPI_SIG_FU ||
           (ulSig == BAPI_SIG_NV && (ulCode == BAPI_NV_IMAGE_READ || ulCode == BAPI_NV_MEDIA_WRITE)) ||
           (ulSig == BAPI_SIG_OD && (ulCode == BAPI_OD_READ || ulCode == BAPI_OD_WRITE));
}

// Call also gives this status to a request that Serve rejects without choosing a status itself.
const uint8_t ERR_STATUS = BAPI_STATUS_BIOS_ERROR;
const uint16_t ERR_FU_PROGRAMMING = 256;
const uint16_t ERR_DEVICE = 256;  // a scripted NVRAM or OEM data failure

// Raw system calls: the shim's own open hooks stay out of the simulator's files.
int FileOpen(const char* pszPath, int iFlags)
{
    // The mode matters only when a file is created. Load and Store do not pass O_CREAT, so a
    // missing file stays missing, and O_NOFOLLOW makes a path ending in a symbolic link fail.
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, pszPath, iFlags | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// The file named by the setting; false (v untouched) when none is named or it cannot be read.
bool Load(const char* pszSetting, std::vector<uint8_t>& v)
{
    const char* pszPath = Setting(pszSetting);
    if (pszPath == nullptr || *pszPath == 0)
        return false;
    const int fd = FileOpen(pszPath, O_RDONLY);
    if (fd < 0)
        return false;
    // Gathered apart from v and swapped in only after a complete read, which keeps v untouched on
    // a failure halfway.
    std::vector<uint8_t> vData;
    uint8_t auc[65536];
    ssize_t n = 0;
    while ((n = read(fd, auc, sizeof(auc))) > 0)
        vData.insert(vData.end(), auc, auc + n);
    syscall(SYS_close, fd);
    // An empty file has to fail here: its size 0 would pass the constructor's divisibility tests
    // and leave areas of size 0, by which the FI service divides.
    if (n < 0 || vData.empty())
        return false;
    v.swap(vData);
    return true;
}

}  // namespace

// Fills the state with repeatable patterns first, then lets files replace the image and the NVRAM.
// The script entries must stand in the order of E_SCRIPT, because Scripted uses the enum value as
// the array index.
CBiosApiSim::CBiosApiSim()
    : m_vImage(IMAGE_SIZE), m_vNvram(NVRAM_SIZE), m_vOem(0x800),
      m_fBootSet(false), m_aScripts{{"ZQ_VAHBAPI_FU_FAIL", "", 0},
                                    {"ZQ_VAHBAPI_NV_READ_FAIL", "", 0},
                                    {"ZQ_VAHBAPI_NV_WRITE_FAIL", "", 0},
                                    {"ZQ_VAHBAPI_OD_WRITE_FAIL", "", 0}}
{
    // The second term shifts the pattern by one for each 4 KiB, so that pages differ: offset 0
    // holds 0 and offset 0x1000 holds 1.
    for (uint32_t i = 0; i < IMAGE_SIZE; ++i)
        m_vImage[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    for (uint32_t i = 0; i < NVRAM_SIZE; ++i)
        m_vNvram[i] = static_cast<uint8_t>(0xA0 + i % 31);
    for (size_t i = 0; i < m_vOem.size(); ++i)
        m_vOem[i] = static_cast<uint8_t>(0x30 + i % 17);
    // The fields are kind, value, default, width, start bit and bytes. The first token is three
    // bits wide from 0x40, so the second starts right after it at 0x43. The second's value differs
    // from its default, which makes a reset to defaults visible.
    m_mTokens[0x0010] = CToken{false, 5, 5, 3, 0x40, {}};
    m_mTokens[0x0020] = CToken{false, 1, 0, 1, 0x43, {}};
    const char szTag[] = "ASSET-TAG-0001";
    // For a byte string the width counts bytes, here 14 without the terminator, and not bits.
    m_mTokens[0x0100] = CToken{true, 0,
                               0,    static_cast<uint8_t>(sizeof(szTag) - 1),
                               0x80, std::vector<uint8_t>(szTag, szTag + sizeof(szTag) - 1)};
    // Each record is nine bytes long and starts with its size as a 16-bit word, low byte first.
    // For k = 3 it reads 9, 0, 3, 0x30 and five zeros.
    for (uint8_t k = 1; k <= 4; ++k)
        m_vvIntervals.push_back({9, 0, k, static_cast<uint8_t>(0x10 * k), 0, 0, 0, 0, 0});
    std::vector<uint8_t> v;
    // The size must divide evenly into the areas, or the pattern stays in place. After the swap v
    // holds the old pattern, which does no harm since v is used again only after another
    // successful Load.
    if (Load("ZQ_VAHBAPI_IMAGE", v) && v.size() % AREAS == 0)
        m_vImage.swap(v);
    if (Load("ZQ_VAHBAPI_NVRAM", v) && v.size() % NVRAM_MEDIA == 0)
        m_vNvram.swap(v);
}

// Runs at the start of each call, before any counter moves. The settings are compared as text, so
// changing "2" to "3" starts the count again, while an unset and an empty setting count as the
// same.
void CBiosApiSim::ScriptsRefresh()
{
    for (CScript& script : m_aScripts) {
        const char* psz = Setting(script.pszSetting);
        const std::string sValue = psz != nullptr ? psz : "";
        if (sValue != script.sValue) {
            script.sValue = sValue;
            script.ulCalls = 0;
        }
    }
}

// The counter moves even when no failure is set. With "3" the third call fails and the fourth
// succeeds again. The callers ask only after their checks of the request, so malformed requests
// are not counted. The test against 0 keeps a counter that has wrapped round from matching an
// unset script.
bool CBiosApiSim::Scripted(E_SCRIPT eScript)
{
    CScript& script = m_aScripts[eScript];
    const uint32_t ulFailAt = Number(script.pszSetting, 0);
    return ++script.ulCalls == ulFailAt && ulFailAt != 0;
}

// Rewrites the whole medium, not just the changed part. Without a usable file the simulator simply
// goes on with the bytes in memory.
void CBiosApiSim::Store(const char* pszSetting, const std::vector<uint8_t>& v)
{
    const char* pszPath = Setting(pszSetting);
    if (pszPath == nullptr || *pszPath == 0)
        return;
    const int fd = FileOpen(pszPath, O_WRONLY | O_TRUNC);
    if (fd < 0)
        return;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
    for (size_t at = 0; at < v.size();) {
        const ssize_t n = write(fd, v.data() + at, v.size() - at);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    syscall(SYS_close, fd);
}

// A map starts with a 16-bit length word; its entries follow from offset 4, each a 32-bit address
// and a 32-bit length. A null address or an unreachable map gives 0, just as a contiguous block
// does, so callers can compare sizes only for calls that use maps.
uint32_t CBiosApiSim::CBlock::Size() const
{
    if (!fMap || ullPhys == 0)
        return 0;
    const uint8_t* pHead = pK->Phys(ullPhys, 4);
    if (pHead == nullptr)
        return 0;
    const uint16_t usLength = U16(pHead);
    // The length word counts 12 bytes besides the entries: 28 means (28 - 12) / 8 = 2 clusters.
    // Without the lower test a length of 0 would divide to -1, turn into a huge unsigned number
    // and be capped to BAPI_MAX_CLUSTERS.
    const uint32_t n = usLength >= 12 ? std::min<uint32_t>((usLength - 12) / 8, BAPI_MAX_CLUSTERS) : 0;
    const uint8_t* p = pK->Phys(ullPhys + 4, 8ull * n);
    uint32_t ulTotal = 0;
    for (uint32_t i = 0; p != nullptr && i < n; ++i)
        ulTotal += U32(p + 8 * i + 4);
    return ulTotal;
}

// Leaves v with exactly n bytes, zeroed where nothing was copied, even on failure. A null address
// succeeds only when nothing is wanted.
bool CBiosApiSim::CBlock::Read(std::vector<uint8_t>& v, uint32_t n) const
{
    v.assign(n, 0);
    if (ullPhys == 0)
        return n == 0;
    if (!fMap) {
        const uint8_t* p = pK->Phys(ullPhys, n);
        if (p != nullptr)
            memcpy(v.data(), p, n);
        return p != nullptr;
    }
    // With the total known to cover n, the loop below reaches n within the counted entries and
    // does not run on into what follows them.
    if (Size() < n)
        return false;
    const uint8_t* pMap = pK->Phys(ullPhys + 4, 8ull * BAPI_MAX_CLUSTERS);
    for (uint32_t i = 0, at = 0; pMap != nullptr && at < n; ++i) {
        // The last cluster is cut to what is still wanted: 5000 bytes from two clusters of 4096
        // take 4096 and then 904.
        const uint32_t ulLen = std::min(U32(pMap + 8 * i + 4), n - at);
        const uint8_t* p = pK->Phys(U32(pMap + 8 * i), ulLen);
        if (p == nullptr)
            return false;
        memcpy(v.data() + at, p, ulLen);
        at += ulLen;
    }
    return pMap != nullptr;
}

// The counterpart of Read. A map that is too small is refused before any byte is copied, but a
// cluster that cannot be reached stops the copy after the earlier ones were written.
bool CBiosApiSim::CBlock::Write(const void* pv, uint32_t n) const
{
    const uint8_t* pSrc = static_cast<const uint8_t*>(pv);
    if (ullPhys == 0)
        return n == 0;
    if (!fMap) {
        uint8_t* p = pK->Phys(ullPhys, n);
        if (p != nullptr)
            memcpy(p, pSrc, n);
        return p != nullptr;
    }
    if (Size() < n)
        return false;
    const uint8_t* pMap = pK->Phys(ullPhys + 4, 8ull * BAPI_MAX_CLUSTERS);
    for (uint32_t i = 0, at = 0; pMap != nullptr && at < n; ++i) {
        const uint32_t ulLen = std::min(U32(pMap + 8 * i + 4), n - at);
        uint8_t* p = pK->Phys(U32(pMap + 8 * i), ulLen);
        if (p == nullptr)
            return false;
        memcpy(p, pSrc + at, ulLen);
        at += ulLen;
    }
    return pMap != nullptr;
}

bool CBiosApiSim::CBlock::WriteUpTo(const void* p, uint32_t n) const
{
    // Shortens the length byte by byte until the block can be reached at that size: 16 bytes for a
    // block of 4 end up as the first 4. Maps skip this and must hold everything.
    while (!fMap && ullPhys != 0 && n > 0 && pK->Phys(ullPhys, n) == nullptr)
        --n;
    return Write(p, n);
}

// An order stored by a boot-set request wins over the setting, and the setting wins over the three
// built-in entries.
std::vector<std::pair<uint8_t, uint8_t>> CBiosApiSim::BootOrder() const
{
    const char* psz = Setting("ZQ_VAHBAPI_BOOT");
    if (m_fBootSet || psz == nullptr)
        return m_fBootSet ? m_vBoot : std::vector<std::pair<uint8_t, uint8_t>>{{1, 0}, {2, 0}, {3, 1}};
    std::vector<std::pair<uint8_t, uint8_t>> v;
    if (strcmp(psz, "full") == 0) {
        // Fills each slot a boot-get answer has, which leaves that answer without an end marker.
        for (uint8_t i = 0; i < BAPI_BOOT_GET_MAX; ++i)
            v.push_back({static_cast<uint8_t>(i + 1), static_cast<uint8_t>(0x80 | i)});
    } else if (strcmp(psz, "none") != 0) {
        // Each hex word gives its high byte first: "0102,0304" becomes {1, 2} and {3, 4}. Text
        // without a hex digit ends the parsing, as p would otherwise never advance.
        for (const char* p = psz; *p != 0;) {
            char* pEnd = nullptr;
            const unsigned long ul = strtoul(p, &pEnd, 16);
            if (pEnd == p)
                break;
            v.push_back({static_cast<uint8_t>(ul >> 8), static_cast<uint8_t>(ul)});
            p = *pEnd == ',' ? pEnd + 1 : pEnd;
        }
    }
    return v;
}

void CBiosApiSim::Call(drvtest::FakeKernel& k, uint64_t ullCtrl, uint64_t ullOut, uint64_t ullIn)
{
    // Without a reachable control block there is nowhere to put a status, so the call ends without
    // an answer.
    uint8_t* pucCtrl = k.Phys(ullCtrl, BAPI_CTRL_SIZE);
    if (pucCtrl == nullptr)
        return;
    tagBiosApiCtrlIn ci;
    memcpy(&ci, pucCtrl, sizeof(ci));
    const uint32_t ulSig = ci.ulServiceSignature;
    const uint32_t ulCode = ci.ServiceCode.ulCode;
    const bool fMap = MapMode(ulSig, ulCode);
    const CBlock in{&k, ullIn, fMap}, out{&k, ullOut, fMap};
    uint8_t ucStatus = BAPI_STATUS_SUCCESS;
    uint16_t usError = 0;
    std::vector<uint8_t> vIn;
    ScriptsRefresh();
    // A service that is switched off never reaches Serve. A false from Serve becomes the general
    // error, unless Serve has already chosen a status of its own.
    if (!ServiceAnswers(ulSig))
        ucStatus = BAPI_STATUS_NOT_SUPPORTED;
    else if (!Serve(ulSig, ulCode, pucCtrl, in, out, ucStatus, usError, vIn) && ucStatus == BAPI_STATUS_SUCCESS)
        ucStatus = ERR_STATUS;
    // Must come before the answer is copied back, since the answer overwrites the control block
    // the log line is made from.
    Log(ulSig, ulCode, pucCtrl, vIn);
    // The forced values change only what is reported. The service has already run, so a flash
    // update reported as failed this way has still changed the image.
    if (Setting("ZQ_VAHBAPI_STATUS") != nullptr)
        ucStatus = static_cast<uint8_t>(Number("ZQ_VAHBAPI_STATUS", 0));
    if (Setting("ZQ_VAHBAPI_ERROR") != nullptr)
        usError = static_cast<uint16_t>(Number("ZQ_VAHBAPI_ERROR", 0));
    tagBiosApiCtrlOut co;
    // Starts from the request's own bytes, so fields not set below go back as they came, the
    // signature among them.
    memcpy(&co, pucCtrl, sizeof(co));
    co.ucStatus = ucStatus;
    co.usErrorCode = usError;
    const char* pszEcho = Setting("ZQ_VAHBAPI_ECHO");
    // Flips the lowest bit of both letters, so "BS" comes back as "CR".
    if (pszEcho != nullptr && strcmp(pszEcho, "wrong") == 0)
        co.ulServiceSignature = ulSig ^ 0x00000101u;
    memcpy(pucCtrl, &co, sizeof(co));
}

// Returns true whenever the request was understood, even if ucStatus then reports an error. vIn
// receives the input bytes meant for the log line, which for bulk writes are just the first 64.
bool CBiosApiSim::Serve(uint32_t ulSig, uint32_t ulCode, const uint8_t* pucCtrl, const CBlock& in, const CBlock& out,
                        uint8_t& ucStatus, uint16_t& usError, std::vector<uint8_t>& vIn)
{
    tagBiosApiCtrlIn ci;
    memcpy(&ci, pucCtrl, sizeof(ci));
    if (ulSig == BAPI_SIG_BS) {
        std::vector<uint8_t> v(sizeof(BAPI_BS_OUT), 0);
        Put16(v, 0, sizeof(BAPI_BS_OUT));
        // The code is either the image-size query or the signature of a service being asked about.
        // A service that answers gives success with size 0, except NV, which gives the NVRAM's
        // size.
        if (ulCode == BAPI_BS_IMAGE_SIZE)
            Put32(v, offsetof(BAPI_BS_OUT, ulSize), static_cast<uint32_t>(m_vImage.size()));
        else if (!ServiceAnswers(ulCode))
            ucStatus = BAPI_STATUS_NOT_SUPPORTED;
        else if (ulCode == BAPI_SIG_NV)
            Put32(v, offsetof(BAPI_BS_OUT, ulSize), static_cast<uint32_t>(m_vNvram.size()));
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    }
    if (ulSig == BAPI_SIG_CC)
        return true;
    if (ulSig == BAPI_SIG_FA) {
        // Read comes before U16 because it sizes vIn; the size word could not be fetched from an
        // empty vector.
        if (ulCode != BAPI_FA_READ || !in.Read(vIn, sizeof(BAPI_SIZE_ONLY)) ||
            U16(vIn.data()) != sizeof(BAPI_SIZE_ONLY))
            return false;
        if (out.Size() < m_vImage.size()) {
            ucStatus = ERR_STATUS;
            usError = 1;
            return true;
        }
        return out.Write(m_vImage.data(), static_cast<uint32_t>(m_vImage.size()));
    }
    if (ulSig == BAPI_SIG_FU) {
        const BRXFU_CODE fu = ci.ServiceCode.ulBrxFu;
        // The input must be a full image even when the mask selects a few areas, because each area
        // is copied from its own offset in it. A rejected request is read only for the log.
        if (fu.Reserved1 != 0 || fu.Reserved2 != 0 || in.Size() != m_vImage.size()) {
            ucStatus = ERR_STATUS;
            usError = 1;
            in.Read(vIn, std::min<uint32_t>(in.Size(), 64));
            return true;
        }
        std::vector<uint8_t> vData;
        if (!in.Read(vData, in.Size()))
            return false;
        vIn.assign(vData.begin(), vData.begin() + 64);
        // Asked before any area is copied, so a scripted failure leaves the image and its file as
        // they were.
        if (Scripted(SCRIPT_FU)) {
            ucStatus = ERR_STATUS;
            usError = ERR_FU_PROGRAMMING;
            return true;
        }
        // With the default image each area is 0x40000 / 16 = 0x4000 bytes, and mask bit 2 selects
        // 0x8000 to 0xBFFF.
        const uint32_t ulArea = static_cast<uint32_t>(m_vImage.size()) / AREAS;
        for (uint32_t a = 0; a < AREAS; ++a) {
            // The last area holds the settings a preserving update keeps.
            if ((fu.UpdateAreaMask & (1u << a)) == 0 || (a == AREAS - 1 && fu.PreserveTarnvex))
                continue;
            std::copy(vData.begin() + a * ulArea, vData.begin() + (a + 1) * ulArea, m_vImage.begin() + a * ulArea);
        }
        Store("ZQ_VAHBAPI_IMAGE", m_vImage);
        std::vector<uint8_t> v(sizeof(BAPI_SIZE_ONLY), 0);
        Put16(v, 0, sizeof(BAPI_SIZE_ONLY));
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    }
    if (ulSig == BAPI_SIG_FI) {
        if (!in.Read(vIn, sizeof(BAPI_FI_IN)) || U16(vIn.data()) != sizeof(BAPI_FI_IN))
            return false;
        const uint32_t ulOffset = U32(vIn.data() + offsetof(BAPI_FI_IN, ulOffset));
        const uint32_t ulSize = U32(vIn.data() + offsetof(BAPI_FI_IN, ulSize));
        const uint32_t ulArea = static_cast<uint32_t>(m_vImage.size()) / AREAS;
        // The sum is formed in 64 bits so that a large offset cannot wrap round to a valid one.
        // Size 0 is refused because the loop below needs a last byte to find the last area.
        if (ulSize == 0 || static_cast<uint64_t>(ulOffset) + ulSize > m_vImage.size()) {
            ucStatus = ERR_STATUS;
            return true;
        }
        std::vector<uint8_t> v(sizeof(BAPI_FI_OUT), 0);
        Put16(v, 0, sizeof(BAPI_FI_OUT));
        uint16_t usMask = 0;
        size_t at = offsetof(BAPI_FI_OUT, Items);
        // Lists each area the range touches, as start and length. With areas of 0x4000, offset
        // 0x3000 and size 0x2000 end at 0x4FFF, so areas 0 and 1 are listed and the mask is 3.
        for (uint32_t a = ulOffset / ulArea; a <= (ulOffset + ulSize - 1) / ulArea; ++a, at += 8) {
            usMask = static_cast<uint16_t>(usMask | (1u << a));
            Put32(v, at, a * ulArea);
            Put32(v, at + 4, ulArea);
        }
        // The marker follows the last item, so BAPI_FI_OUT needs room for it beyond AREAS items.
        Put32(v, at, BAPI_FI_END);
        Put16(v, offsetof(BAPI_FI_OUT, usAreaMask), usMask);
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    }
    if (ulSig == BAPI_SIG_OD) {
        if (ci.FunctionControl.BrxOd.ulCallerId != BAPI_OD_CALLER_ID)
            return false;
        const uint32_t ulTmp = Number("ZQ_VAHBAPI_OEM_TMP", 0x1000);
        if (ulCode == BAPI_OD_INFO) {
            std::vector<uint8_t> v(sizeof(BAPI_OD_INFO_OUT), 0);
            Put16(v, 0, sizeof(BAPI_OD_INFO_OUT));
            Put32(v, offsetof(BAPI_OD_INFO_OUT, TmpBufferSize), ulTmp);
            Put32(v, offsetof(BAPI_OD_INFO_OUT, ulOemDataSize), static_cast<uint32_t>(m_vOem.size()));
            return out.Write(v.data(), static_cast<uint32_t>(v.size()));
        }
        // Copies the smaller of the caller's block and the stored data, so a short block gets the
        // beginning and no error.
        if (ulCode == BAPI_OD_READ)
            return out.Write(m_vOem.data(), static_cast<uint32_t>(std::min<size_t>(out.Size(), m_vOem.size())));
        if (ulCode == BAPI_OD_WRITE) {
            // A write also needs the data-out block, as a work area of the reported size plus 256
            // bytes: 0x1100 by default. The 64-bit sum keeps a huge setting from wrapping.
            if (out.Size() < static_cast<uint64_t>(ulTmp) + 256 || in.Size() == 0)
                return false;
            std::vector<uint8_t> vData;
            if (!in.Read(vData, in.Size()))
                return false;
            vIn.assign(vData.begin(), vData.begin() + std::min<size_t>(vData.size(), 64));
            if (Scripted(SCRIPT_OD_WRITE)) {
                ucStatus = ERR_STATUS;
                usError = ERR_DEVICE;
                return true;
            }
            // Replaces the data as a whole, so a later info request reports the new length. It is
            // kept in memory only.
            m_vOem = vData;
            return true;
        }
        return false;
    }
    if (ulSig == BAPI_SIG_NV)
        return ServeNv(ulCode, pucCtrl, in, out, ucStatus, usError, vIn);
    if (ulSig == BAPI_SIG_AC) {
        std::vector<uint8_t> v(sizeof(BAPI_AC_OUT), 0);
        Put16(v, 0, sizeof(BAPI_AC_OUT));
        Put16(v, offsetof(BAPI_AC_OUT, usTxTBiosStatus), static_cast<uint16_t>(Number("ZQ_VAHBAPI_TXT", 1)));
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    }
    if (ulSig == BAPI_SIG_0W) {
        // Reading and writing a record both require an allocated length of exactly the control
        // block plus one record; only the device-info request is exempt.
        if (ulCode != BAPI_0W_DEVICE_INFO &&
            ci.usAllocatedLength != BAPI_CTRL_SIZE + sizeof(tagBiosApi0WattManageabilityInterval))
            return false;
        return ServeZeroWatt(ulCode, in, out, ucStatus, usError, vIn);
    }
    return false;
}

// The word us1 is a media number for the image calls and a token id for the token calls.
bool CBiosApiSim::ServeNv(uint32_t ulCode, const uint8_t* pucCtrl, const CBlock& in, const CBlock& out,
                          uint8_t& ucStatus, uint16_t& usError, std::vector<uint8_t>& vIn)
{
    tagBiosApiCtrlIn ci;
    memcpy(&ci, pucCtrl, sizeof(ci));
    const uint16_t us1 = ci.FunctionControl.BrxNv.us1;
    // Bytes allocated behind the control block. A length too small to hold even that block counts
    // as 0 rather than wrapping to a huge value.
    const uint32_t ulPayload = ci.usAllocatedLength >= BAPI_CTRL_SIZE ? ci.usAllocatedLength - BAPI_CTRL_SIZE : 0;
    std::vector<uint8_t> v;
    // Returns true because the request has been answered: false is for wrong blocks, where no
    // error code is given.
    auto fail = [&](uint16_t usCode) {
        ucStatus = ERR_STATUS;
        usError = usCode;
        return true;
    };
    // Media 0xFF is the whole NVRAM, media 0-3 a quarter each.
    auto media = [&](size_t& at, size_t& n) {
        // With the default 0x2000 bytes a quarter is 0x800, so media 2 covers 0x1000 to 0x17FF.
        // For a bad number the outputs are set too, and the caller must go by the returned false.
        const size_t ulPart = m_vNvram.size() / NVRAM_MEDIA;
        at = us1 == 0xFF ? 0 : us1 * ulPart;
        n = us1 == 0xFF ? m_vNvram.size() : ulPart;
        return us1 == 0xFF || us1 < NVRAM_MEDIA;
    };
    auto token = [&]() -> CToken* {
        auto it = m_mTokens.find(us1);
        return it != m_mTokens.end() ? &it->second : nullptr;
    };
    size_t at = 0, n = 0;
    switch (ulCode) {
    case BAPI_NV_IMAGE_READ:
        if (!media(at, n))
            return fail(4);
        if (out.Size() < n)
            return fail(5);
        if (Scripted(SCRIPT_NV_READ))
            return fail(ERR_DEVICE);
        return out.Write(m_vNvram.data() + at, static_cast<uint32_t>(n));
    case BAPI_NV_MEDIA_WRITE:
        if (!media(at, n))
            return fail(4);
        // The length must match exactly, which also keeps the copy below inside the selected
        // media.
        if (in.Size() != n)
            return fail(7);
        if (!in.Read(v, static_cast<uint32_t>(n)))
            return false;
        vIn.assign(v.begin(), v.begin() + std::min<size_t>(v.size(), 64));
        if (Scripted(SCRIPT_NV_WRITE))
            return fail(ERR_DEVICE);
        std::copy(v.begin(), v.end(), m_vNvram.begin() + at);
        Store("ZQ_VAHBAPI_NVRAM", m_vNvram);
        v.assign(sizeof(BAPI_SIZE_ONLY), 0);
        Put16(v, 0, sizeof(BAPI_SIZE_ONLY));
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    case BAPI_NV_TOKEN_READ: {
        CToken* p = token();
        if (p == nullptr)
            return fail(2);
        // Size word, then the value or the bytes.
        v.assign(2 + (p->fByteString ? p->vBytes.size() : 2), 0);
        // The size word counts itself: 4 for a plain value and 16 for the 14-byte asset tag.
        Put16(v, 0, static_cast<uint16_t>(v.size()));
        if (p->fByteString)
            std::copy(p->vBytes.begin(), p->vBytes.end(), v.begin() + 2);
        else
            Put16(v, 2, p->usValue);
        // A short block gets the beginning of the answer, whose size word still gives the full
        // length.
        return out.WriteUpTo(v.data(), static_cast<uint32_t>(v.size()));
    }
    case BAPI_NV_TOKEN_WRITE: {
        if (!in.Read(vIn, sizeof(BAPI_TOKEN_BITS_IN)) || U16(vIn.data()) != sizeof(BAPI_TOKEN_BITS_IN))
            return false;
        CToken* p = token();
        if (p == nullptr)
            return fail(2);
        if (p->fByteString)
            return fail(3);
        // Bits beyond the token's width are dropped: 0x0D written to a token three bits wide is
        // stored as 5. Byte strings were refused above, as their width is not a number of bits.
        p->usValue = static_cast<uint16_t>(U16(vIn.data() + 2) & ((1u << p->ucWidth) - 1));
        return true;
    }
    case BAPI_NV_DEFAULTS:
        // Resets only the numeric values; the bytes of a byte string stay as they are.
        for (auto& t : m_mTokens)
            t.second.usValue = t.second.usDefault;
        return true;
    case BAPI_NV_TOKEN_INFO: {
        CToken* p = token();
        if (p == nullptr)
            return fail(2);
        tokenInfo ti = {sizeof(tokenInfo), 1,         static_cast<uint8_t>(p->fByteString ? 1 : 0), 1, 0,
                        p->usStartBit,     p->ucWidth};
        return out.Write(&ti, sizeof(ti));
    }
    case BAPI_NV_CHECKSUM: return true;
    case BAPI_NV_BOOT_GET: {
        if (ci.usAllocatedLength != BAPI_CTRL_SIZE + BAPI_BOOT_GET_SIZE || !in.Read(vIn, BAPI_BOOT_REQUEST_SIZE))
            return false;
        const auto vBoot = BootOrder();
        v.assign(BAPI_BOOT_GET_SIZE, 0);
        Put16(v, 0, BAPI_BOOT_GET_SIZE);
        size_t i = 0;
        for (; i < vBoot.size() && i < BAPI_BOOT_GET_MAX; ++i) {
            v[BAPI_BOOT_GET_ENTRIES_AT + 2 * i] = vBoot[i].first;
            v[BAPI_BOOT_GET_ENTRIES_AT + 2 * i + 1] = vBoot[i].second;
        }
        // The end marker takes the slot after the last entry. A full list has no such slot, so the
        // reader must also stop at BAPI_BOOT_GET_MAX.
        if (i < BAPI_BOOT_GET_MAX)
            Put16(v, BAPI_BOOT_GET_ENTRIES_AT + 2 * i, BAPI_BOOT_END);
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    }
    case BAPI_NV_BOOT_SET: {
        // The payload's minimum size is tested first, so the reads at its start and end stay
        // inside vIn. The request must give its own size, a second word of 1 and the end marker as
        // its last word.
        if (ulPayload < BAPI_BOOT_REQUEST_SIZE || !in.Read(vIn, ulPayload) || U16(vIn.data()) != ulPayload ||
            U16(vIn.data() + 2) != 1 || U16(vIn.data() + ulPayload - 2) != BAPI_BOOT_END)
            return false;
        m_vBoot.clear();
        // Stops before the last two bytes, which hold the end marker and not an entry.
        for (size_t i = BAPI_BOOT_SET_ENTRIES_AT; i + 2 < ulPayload; i += 2)
            m_vBoot.push_back({vIn[i], vIn[i + 1]});
        // From here on BootOrder ignores the setting, even if the stored list is empty.
        m_fBootSet = true;
        v.assign(BAPI_BOOT_REQUEST_SIZE, 0);
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    }
    case BAPI_NV_NVE_TABLE: {
        // "$NVE", entries, "$EVN": 64 bytes.
        v.assign(64, 0);
        memcpy(v.data(), "$NVE", 4);
        for (size_t i = 4; i < v.size() - 4; ++i)
            v[i] = static_cast<uint8_t>(i);
        memcpy(v.data() + v.size() - 4, "$EVN", 4);
        // Refuses an allocation too small for the table before anything is written, with the same
        // code as an image read into too small a block.
        if (ulPayload < v.size())
            return fail(5);
        return out.Write(v.data(), static_cast<uint32_t>(v.size()));
    }
    // Returns true so that Call keeps this status and does not treat the blocks as wrong.
    default: ucStatus = BAPI_STATUS_NOT_SUPPORTED; return true;
    }
}

bool CBiosApiSim::ServeZeroWatt(uint32_t ulCode, const CBlock& in, const CBlock& out, uint8_t& ucStatus,
                                uint16_t& usError, std::vector<uint8_t>& vIn)
{
    if (ulCode == BAPI_0W_DEVICE_INFO) {
        const uint8_t auc[10] = {10, 0, 0x0B, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        return out.Write(auc, sizeof(auc));
    }
    // Codes come in pairs, odd to read and even to write: 3 and 4 both give record 2, 7 and 8
    // record 4. Code 9 gives 5, beyond the four records, and is answered with error 1.
    const size_t k = (ulCode + 1) / 2;
    if (k > m_vvIntervals.size()) {
        ucStatus = ERR_STATUS;
        usError = 1;
        return true;
    }
    // A reference, so that the assignment below changes the stored record and later reads return
    // it.
    std::vector<uint8_t>& vRecord = m_vvIntervals[k - 1];
    if (ulCode % 2 == 1)
        return out.Write(vRecord.data(), static_cast<uint32_t>(vRecord.size()));
    if (!in.Read(vIn, sizeof(tagBiosApi0WattManageabilityInterval)))
        return false;
    vRecord = vIn;
    std::vector<uint8_t> v(sizeof(BAPI_SIZE_ONLY), 0);
    Put16(v, 0, sizeof(BAPI_SIZE_ONLY));
    return out.Write(v.data(), static_cast<uint32_t>(v.size()));
}

void CBiosApiSim::Log(uint32_t ulSig, uint32_t ulCode, const uint8_t* pucCtrl, const std::vector<uint8_t>& vIn) const
{
    const char* pszPath = Setting("ZQ_VAHBAPI_LOG");
    if (pszPath == nullptr)
        return;
    tagBiosApiCtrlIn ci;
    memcpy(&ci, pucCtrl, sizeof(ci));
    std::string s = (ulSig >> 16) == 0x0A58 ? Letters(ulSig) : "??";
    char sz[96];
    snprintf(sz, sizeof(sz), " code=%08x fc=%04x,%04x,%04x alloc=%u in=", static_cast<unsigned>(ulCode),
             ci.FunctionControl.BrxNv.us1, ci.FunctionControl.BrxNv.us2, ci.FunctionControl.BrxNv.us3,
             ci.usAllocatedLength);
    s += sz;
    for (uint8_t uc : vIn) {
        snprintf(sz, sizeof(sz), "%02x", uc);
        s += sz;
    }
    s += "\n";
    // Unlike the media files, the log is created when missing. Appending keeps earlier lines, and
    // a log that cannot be opened leaves the answer unaffected.
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, pszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd < 0)
        return;
    const ssize_t nWritten = write(fd, s.data(), s.size());
    (void)nWritten;
    syscall(SYS_close, fd);
}
