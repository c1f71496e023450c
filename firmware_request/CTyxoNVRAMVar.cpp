/*
 * Parses an NVRAM image into a head copy and a map of variables, each holding its own copy of
 * name, GUID, attributes and data. The list walks the image record by record: it hands the
 * remaining bytes to the variable constructor, which checks the record and signals the result
 * through its valid flag, and then advances by the record's size. The walk ends at the first
 * record that does not parse, and the variables found before it are kept. Nothing points into the
 * caller's block afterwards.
 */
#include "CTyxoNVRAMVar.h"

#include <cstring>
#include <exception>
#include <new>

#include "CString.h"
#include "CZoltTrace.h"

namespace {

const size_t VAR_HEAD_SIZE = sizeof(tagTyxoNvramVariable);
// The image's storing-policy word, then the head from its length field on.
const size_t IMAGE_HEAD_OFFSET = offsetof(tagTyxoNvramImageHead, usHeaderLength);
// Fill copies a whole tagTyxoNvramImageHead once the block has this size, so that structure must
// not grow beyond it.
const size_t IMAGE_MIN_SIZE = 32;
const size_t IMAGE_MIN_WITH_VARIABLES = 68;

// Reads byte by byte because a name can start at an odd address, and to be independent of the
// host's byte order: bytes 34 12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// The pointer must be null before init runs, since init first frees whatever it points to. The
// other constructors depend on the same order.
CTyxoNVRAMVar::CTyxoNVRAMVar() : m_pbVariableData(nullptr) { init(); }

CTyxoNVRAMVar::CTyxoNVRAMVar(const CTyxoNVRAMVar& other) : m_pbVariableData(nullptr)
{
    static const char s_szSig[] = "CTyxoNVRAMVar::CTyxoNVRAMVar(const CTyxoNVRAMVar&)";
    init();
    // Copying an invalid variable gives an empty invalid one; its partly filled fields are not
    // taken over.
    if (!other.m_fValid)
        return;
    // The steps that can throw come first. If the name copy fails after the buffer was allocated,
    // init frees the buffer and the object stays empty and invalid instead of passing the
    // exception on.
    try {
        if (other.m_pbVariableData) {
            m_pbVariableData = new uint8_t[other.m_ullVariableSize];
            memcpy(m_pbVariableData, other.m_pbVariableData, other.m_ullVariableSize);
        }
        m_wcsVariableName = other.m_wcsVariableName;
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Exception", "Allocation error new m_pbVariableData ", "%s", e.what());
        init();
        return;
    } catch (...) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Exception", "Caught some EXCEPTION copying m_pbVariableData ", "%s",
                     "");
        init();
        return;
    }
    m_VendorGuid = other.m_VendorGuid;
    m_ulAttributes = other.m_ulAttributes;
    m_ullVariableSize = other.m_ullVariableSize;
    m_ullVariableNameLength = other.m_ullVariableNameLength;
    m_fValid = true;
}

// Takes a block that may be longer than the record and reads only the record at its start. Errors
// are not thrown: the caller must ask Valid(), because some failures leave header fields already
// filled.
CTyxoNVRAMVar::CTyxoNVRAMVar(uint8_t* pbBlock, size_t nBlockSize) : m_pbVariableData(nullptr)
{
    static const char s_szSig[] = "CTyxoNVRAMVar::CTyxoNVRAMVar(uint8_t*, size_t)";
    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Internal", "", "This: 0X%p, pbMemoryBlock = 0X%p, nMemoryBlockSize = %zu",
                 static_cast<void*>(this), static_cast<void*>(pbBlock), nBlockSize);
    init();
    if (!pbBlock) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "pbMemoryBlock == NULL.", "%s", "");
        return;
    }
    if (nBlockSize < VAR_HEAD_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal",
                     "nMemoryBlockSize to small for TYXO Nvram 0.93 variable Header.", "nMemoryBlockSize=%zu",
                     nBlockSize);
        return;
    }
    tagTyxoNvramVariable head;
    memcpy(&head, pbBlock, VAR_HEAD_SIZE);
    CString csGuid;
    EFI_GUID guid;
    memcpy(&guid, head.VendorGuid, sizeof(guid));
    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Internal", "Variable header",
                 "VendorGuid=%s, Attributes=0x%8.8x, VariableSize=%llu, VariableNameLength=%llu",
                 CEfiGuid::Guid2Str(guid, csGuid), head.ulAttributes,
                 static_cast<unsigned long long>(head.ullVariableSize),
                 static_cast<unsigned long long>(head.ullVariableNameLength));

    // The lengths come from the image: compare against what is left, never add them.
    const size_t nRest = nBlockSize - VAR_HEAD_SIZE;
    // The first comparison guards the subtraction in the second. With 100 bytes left and a name of
    // 20, data of 80 bytes fits and 81 does not; a name of 101 is refused before the difference
    // could wrap.
    if (head.ullVariableNameLength > nRest || head.ullVariableSize > nRest - head.ullVariableNameLength) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "nMemoryBlockSize to small to hold header and data.",
                     "nMemoryBlockSize=%zu", nBlockSize);
        return;
    }
    m_VendorGuid = guid;
    m_ulAttributes = head.ulAttributes;
    m_ullVariableNameLength = head.ullVariableNameLength;
    m_ullVariableSize = head.ullVariableSize;

    const uint8_t* pbName = pbBlock + VAR_HEAD_SIZE;
    // The length is in bytes and includes the terminator: "Boot" takes 10 bytes, so 5 units, with
    // the last one at offset 8. A length of 0 or 1 has no unit to check and gives an empty name.
    const size_t nUnits = static_cast<size_t>(m_ullVariableNameLength / 2);
    if (m_ullVariableNameLength >= 2 && Le16(pbName + 2 * (nUnits - 1)) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "VariableName is not terminated by 0x0000", "%s", "");
        return;
    }
    try {
        for (size_t i = 0; i < nUnits; ++i) {
            const uint16_t usUnit = Le16(pbName + 2 * i);
            // Stops at the first zero unit, so the terminator and anything after it stay out of
            // the string.
            if (!usUnit)
                break;
            m_wcsVariableName += static_cast<wchar_t>(usUnit);
        }
        g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Internal", "", "\nVariableName: %ls", m_wcsVariableName.c_str());
    } catch (...) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "Caught an EXCEPTION while copying m_wcsVariableName.", "%s",
                     "");
        m_wcsVariableName.clear();
        return;
    }
    try {
        // A variable without data is valid and keeps a null pointer, which the copy constructor
        // and Trace test for.
        if (m_ullVariableSize) {
            m_pbVariableData = new uint8_t[m_ullVariableSize];
            memcpy(m_pbVariableData, pbName + m_ullVariableNameLength, m_ullVariableSize);
        }
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Exception", "Allocation error new m_pbVariableData ", "%s", e.what());
        return;
    } catch (...) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Exception", "Caught some EXCEPTION copying m_pbVariableData ", "%s",
                     "");
        return;
    }
    // Set last, so that the flag is true only when header, name and data are all in place.
    m_fValid = true;
}

CTyxoNVRAMVar::~CTyxoNVRAMVar() { deinit(); }

// Also serves as a reset of a used object, because it releases the buffer and the name before
// clearing the fields.
void CTyxoNVRAMVar::init()
{
    deinit();
    memset(&m_VendorGuid, 0, sizeof(m_VendorGuid));
    m_ulAttributes = 0;
    m_ullVariableSize = 0;
    m_ullVariableNameLength = 0;
    m_fValid = false;
}

void CTyxoNVRAMVar::deinit()
{
    delete[] m_pbVariableData;
    // Nulling the pointer makes a repeated call harmless, such as init followed by the destructor.
    m_pbVariableData = nullptr;
    m_wcsVariableName.clear();
}

void CTyxoNVRAMVar::Trace(uint32_t ulLevel) const
{
    static const char s_szSig[] = "void CTyxoNVRAMVar::Trace(uint32_t) const";
    CString csGuid;
    g_trc.OutTV2(ulLevel, s_szSig, "Internal", "\nVariable Header Data: ",
                 "VariableName: %ls\nGUID: %s\nAttributes 0x%8.8x\nVariableSize: %llu\nVariableNameLength: %llu\n"
                 "Valid: %s",
                 m_wcsVariableName.c_str(), CEfiGuid::Guid2Str(m_VendorGuid, csGuid), m_ulAttributes,
                 static_cast<unsigned long long>(m_ullVariableSize),
                 static_cast<unsigned long long>(m_ullVariableNameLength), m_fValid ? "TRUE" : "FALSE");
    // A prefix test, so both "BootOrder" and "Boot0001" match. A name shorter than four characters
    // simply compares unequal.
    if (m_wcsVariableName.compare(0, 4, L"Boot") == 0)
        g_trc.OutTV2(ulLevel, s_szSig, "Internal", "BootVariable or Bootorder Found", "%s", "");
    // The limit of 1024 bytes also keeps the size within the range of the int parameter.
    if (m_pbVariableData)
        g_trc.OutTVBin2(ulLevel, s_szSig, "Internal", "NVRAM variable data, binary (max 1024 bytes):", m_pbVariableData,
                        static_cast<int>(m_ullVariableSize < 1024 ? m_ullVariableSize : 1024), 32, 8, false);
}

CTyxoNVRAMVarList::CTyxoNVRAMVarList() : m_pbHead(nullptr), m_nHeadSize(0), m_fValid(false) {}

CTyxoNVRAMVarList::CTyxoNVRAMVarList(uint8_t* pbBlock, size_t nSize)
    : m_pbHead(nullptr), m_nHeadSize(0), m_fValid(false)
{
    Fill(pbBlock, nSize);
}

CTyxoNVRAMVarList::~CTyxoNVRAMVarList() { deinit(); }

void CTyxoNVRAMVarList::init() { deinit(); }

// The list owns its variables and the head copy. Afterwards it is empty and invalid, ready for
// another Fill.
void CTyxoNVRAMVarList::deinit()
{
    for (auto& entry : m_Variables)
        delete entry.second;
    m_Variables.clear();
    delete[] m_pbHead;
    m_pbHead = nullptr;
    m_nHeadSize = 0;
    m_fValid = false;
}

// Discards the earlier content even if the new block is then refused. The list becomes valid with
// its first parsed variable and stays so when a later record is bad.
void CTyxoNVRAMVarList::Fill(uint8_t* pbBlock, size_t nSize)
{
    static const char s_szSig[] = "void CTyxoNVRAMVarList::Fill(uint8_t*, size_t)";
    deinit();
    if (!pbBlock) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "pbMemoryBlock == NULL.", "%s", "");
        return;
    }
    if (nSize < IMAGE_MIN_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal",
                     "nMemoryBlockSize to small for TYXO Nvram 0.93 response Header.", "nMemoryBlockSize=%zu", nSize);
        return;
    }
    tagTyxoNvramImageHead head;
    memcpy(&head, pbBlock, sizeof(head));
    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Internal", "",
                 "Header Data: \nStoringPolicy: 0x%4.4x, \nHeaderLength: %d, \nHeaderVersion: %d, "
                 "\nProjectMajorVersion: %d, \nProjectMinorVersion: %d, \nProjectHotfixVersion: %d, "
                 "\nBoardNumber: %d, \nProjectVariant: %d",
                 head.usStoringPolicy, head.usHeaderLength, head.usHeaderVersion, head.ulProjectMajorVersion,
                 head.ulProjectMinorVersion, head.ulProjectHotfixVersion, head.ulBoardNumber, head.ulProjectVariant);

    // The header length counts from its own field, not from the start of the image. With that
    // field at offset 2 and a length of 40, the first record starts at 42.
    const size_t nHeadEnd = IMAGE_HEAD_OFFSET + head.usHeaderLength;
    // A header length that reaches past the block is cut to the bytes present.
    const size_t nHeadCopy = nHeadEnd <= nSize ? head.usHeaderLength : nSize - IMAGE_HEAD_OFFSET;
    try {
        // At least one byte is allocated, so the pointer is not null after a successful copy even
        // when the length is 0.
        m_pbHead = new uint8_t[nHeadCopy ? nHeadCopy : 1];
        memcpy(m_pbHead, pbBlock + IMAGE_HEAD_OFFSET, nHeadCopy);
        m_nHeadSize = nHeadCopy;
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Exception", "Allocation error of the head copy", "%s", e.what());
        return;
    }
    if (nSize < IMAGE_MIN_WITH_VARIABLES) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, s_szSig, "Internal", "To less data to contain any variables.", "%s", "");
        return;
    }
    // Keeps the head copy but reads no records, as they would start outside the block and the
    // remaining size below would wrap.
    if (nHeadEnd > nSize)
        return;

    size_t nOffset = nHeadEnd;
    // Leaves only through a return. At the regular end of the image the rest is too small for a
    // record header, so the constructor reports an invalid variable; the messages traced then do
    // not by themselves mean a damaged image.
    for (;;) {
        uint8_t* pbNext = pbBlock + nOffset;
        const size_t nRemaining = nSize - nOffset;
        CTyxoNVRAMVar* pVar = nullptr;
        try {
            pVar = new CTyxoNVRAMVar(pbNext, nRemaining);
        } catch (...) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "Caught an EXCEPTION when creating new CTyxoNVRAMVar",
                         "pbNextVariable: 0X%p, nRemainingDataSize: %zu", static_cast<void*>(pbNext), nRemaining);
            return;
        }
        if (!pVar->Valid()) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, s_szSig, "Internal", "Next Variable not valid.",
                         "pbNextVariable: 0X%p, nRemainingDataSize: %zu", static_cast<void*>(pbNext), nRemaining);
            delete pVar;
            return;
        }
        // The record was checked to fit in nRemaining, so the sum cannot wrap.
        nOffset += VAR_HEAD_SIZE + pVar->VariableNameLength() + pVar->VariableSize();
        // The map is keyed by the name alone and the first record with a name wins. A later one
        // was not taken over by the map, so it is deleted here; that is why the offset is advanced
        // beforehand, while pVar still exists.
        auto ins = m_Variables.insert(std::make_pair(pVar->VariableName(), pVar));
        if (!ins.second)
            delete pVar;
        m_fValid = true;
    }
}

void CTyxoNVRAMVarList::Trace(uint32_t ulLevel) const
{
    static const char s_szSig[] = "void CTyxoNVRAMVarList::Trace(uint32_t) const";
    g_trc.OutTV2(TRC_LEVEL_CCINFO, s_szSig, "Internal", "", "ulLevel: %lu", static_cast<unsigned long>(ulLevel));
    for (const auto& entry : m_Variables)
        entry.second->Trace(ulLevel);
}
