/*
 * Converts confirmation flags between a 32-bit word and the ConfirmFlags structure, and renders
 * them as text. Word and Bits are the two directions of the conversion. ToString names single
 * bits, while ConfirmFlags2Str gives a short summary that merges related ones.
 */
#include "CConfirmFlags.h"

#include <cstring>

namespace {

uint32_t Word(const ConfirmFlags& flags)
{
    uint32_t dw;
    // Stops the build if the structure's size changes, since the memcpy calls here and in Bits
    // rely on equal sizes.
    static_assert(sizeof(ConfirmFlags) == sizeof(dw), "ConfirmFlags is one 32-bit word");
    memcpy(&dw, &flags, sizeof(dw));
    return dw;
}

}  // namespace

ConfirmFlags CConfirmFlags::Bits() const
{
    ConfirmFlags flags;
    memcpy(&flags, &m_dwFlags, sizeof(flags));
    return flags;
}

const char* CConfirmFlags::ToString(CString& out) const
{
    // The index is the bit number, so the order must follow the flag bits.
    static const char* const s_apszText[8] = {
        "BiosOverwrite/FileOverwrite", "BootForUpdate ", "BootAfterUpdate ", "BupInconsistency ",
        "FileOverwrite ", "FullUpdate ", "IgnoreAc ", "WarnDialog "};
    out.Empty();
    for (int bit = 0; bit < 8; ++bit)
        if (m_dwFlags & (1u << bit))
            out += s_apszText[bit];
    return out;
}

const char* ConfirmFlags2Str(const CConfirmFlags& flags) { return ConfirmFlags2Str(flags.Bits()); }

const char* ConfirmFlags2Str(const ConfirmFlags& flags)
{
    // Shared by all calls: the next call overwrites the text, so copy it before calling again. All
    // five tags together take 35 characters plus the NUL.
    static char s_szBuffer[64];
    uint32_t dw = Word(flags);
    s_szBuffer[0] = '\0';
    if (dw & (CConfirmFlags::CF_OVERWRITE | CConfirmFlags::CF_FILE_OVERWRITE)) {
        strcat(s_szBuffer, "OV ");
        // Each handled group is cleared from dw, so whatever remains at the end is reported as
        // unknown.
        dw &= ~(CConfirmFlags::CF_OVERWRITE | CConfirmFlags::CF_FILE_OVERWRITE);
    }
    if (dw & CConfirmFlags::CF_FULL_UPDATE) {
        strcat(s_szBuffer, "AFU ");
        dw &= ~CConfirmFlags::CF_FULL_UPDATE;
    }
    if (dw & (CConfirmFlags::CF_BOOT_FOR_UPDATE | CConfirmFlags::CF_BOOT_AFTER_UPDATE)) {
        strcat(s_szBuffer, "BOOT4UPD ");
        dw &= ~(CConfirmFlags::CF_BOOT_FOR_UPDATE | CConfirmFlags::CF_BOOT_AFTER_UPDATE);
    }
    if (dw & CConfirmFlags::CF_BUP_INCONSISTENCY) {
        strcat(s_szBuffer, "ICONSIST ");
        dw &= ~CConfirmFlags::CF_BUP_INCONSISTENCY;
    }
    if (dw)
        strcat(s_szBuffer, "<UNKNOWN> ");
    return s_szBuffer;
}
