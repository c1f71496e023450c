// Module information, language selection and message texts.
#include <cstring>

#include "COvk0010App.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

// Writes a field whole or not at all, so a caller with a shorter structure gets just the fields
// that fit.
template <class TField>
void FieldSet(void* pStruct, uint32_t ulBound, size_t nOffset, TField value)
{
    if (nOffset + sizeof(TField) <= ulBound)
        memcpy(static_cast<uint8_t*>(pStruct) + nOffset, &value, sizeof(TField));
}

}  // namespace

uint32_t COvk0010App::OVK_GetModuleInfo(ZQ_OEM_INFO* pInfo, uint32_t* pulSize)
{
    // The bound must be taken from *pulSize before the needed size replaces it there. Without a
    // size pointer, the caller's buffer has to hold the computed size.
    const uint32_t ulSize = 56 + static_cast<uint32_t>(strlen(OVK0010_LANGUAGE)) + m_csBiosInfo.GetLength() +
                            m_csBiosFlashed.GetLength() + m_csSystemInfo.GetLength();
    // The caller's size bounds every write; without one the structure holds the computed size.
    const uint32_t ulBound = pulSize != nullptr ? *pulSize : ulSize;
    if (pulSize != nullptr)
        *pulSize = ulSize;
    if (pInfo == nullptr)
        return 0;
    const uint16_t aFlags[8] = {1, 1, 0, 1, 1, 0, 1, 1};
    FieldSet(pInfo, ulBound, offsetof(ZQ_OEM_INFO, ulSize), ulSize);
    FieldSet(pInfo, ulBound, offsetof(ZQ_OEM_INFO, dwVersion), uint32_t(ovk_legacy::ZQ_OEM_INFO_VERSION));
    // Fills eight 16-bit flags in steps of two bytes from fBiosUpdate on, so these fields must
    // stay adjacent and in this order.
    for (unsigned i = 0; i < 8; ++i)
        FieldSet(pInfo, ulBound, offsetof(ZQ_OEM_INFO, fBiosUpdate) + 2 * i, aFlags[i]);
    FieldSet(pInfo, ulBound, offsetof(ZQ_OEM_INFO, nLanguages), uint32_t(1));
    char* pBase = reinterpret_cast<char*>(pInfo);
    uint32_t ulPos = ovk_legacy::ZQ_OEM_TEXTS_AT;
    const struct {
        size_t nField;
        const char* pszText;
    } aTexts[] = {
        {offsetof(ZQ_OEM_INFO, ulOfsLanguages), OVK0010_LANGUAGE},
        {offsetof(ZQ_OEM_INFO, ulOfsBiosInfo), m_csBiosInfo},
        {offsetof(ZQ_OEM_INFO, ulOfsBiosFlashed), m_csBiosFlashed},
        {offsetof(ZQ_OEM_INFO, ulOfsSystemInfo), m_csSystemInfo},
    };
    // Texts are laid down in table order, each starting where the last one ended. Once the
    // position reaches the bound it stays there and no more text is written.
    for (const auto& text : aTexts) {
        FieldSet(pInfo, ulBound, text.nField, ulPos);
        ulPos = ulPos < ulBound ? MscVariableStringSet(pBase, text.pszText, ulPos, ulBound) : ulPos;
    }
    return 0;
}

// Accepts just the one built-in language, compared with regard to case; null is refused like an
// unknown name.
uint32_t COvk0010App::OVK_SelectLanguage(const char* pszLanguage)
{
    return pszLanguage != nullptr && strcmp(pszLanguage, OVK0010_LANGUAGE) == 0 ? 0u : uint32_t(OVK0010_ERR_LANGUAGE);
}

// Returns the length without the terminator but copies it as well, so a text of 12 characters
// needs a buffer of 13. A null buffer asks for the length; an unknown ID gives 0 and leaves the
// buffer untouched.
uint32_t COvk0010App::OVK_GetMessageText(uint32_t dwId, char* pszBuffer)
{
    const char* pszText = ResStringFind(StringTable, static_cast<int>(dwId), nullptr);
    if (pszText == nullptr)
        return 0;
    const size_t nLen = strlen(pszText);
    if (pszBuffer != nullptr)
        memcpy(pszBuffer, pszText, nLen + 1);
    return static_cast<uint32_t>(nLen);
}
