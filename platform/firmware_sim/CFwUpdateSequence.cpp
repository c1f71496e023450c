/*
 * Writes an update image to the flash in slices that follow the progress of a sequence, and reads
 * the table that says where the parts of a request lie. WriteBlocks counts on Advance having run
 * first, because that decides whether an unfinished step has a slice to write. The parser is a
 * free function and shares no state with the sequence.
 */
#include "CFwUpdateSequence.h"

#include <algorithm>

#include "FwBytes.h"

namespace fwsim {

bool CFwUpdateSequence::WriteBlocks(CFwFlash& flash, bool fCompletion)
{
    if (!(m_ullMode & FW_SPECIAL_RUNTIME) || m_image.empty() || (!m_fStepped && !fCompletion))
        return true;
    const unsigned uUpTo = fCompletion ? m_uBlocks : std::min(m_uBlocks, m_uBlocksWritten + 1);
    // Both ends come from the running block count, so rounding leaves no gap or overlap: 1000
    // bytes in 13 blocks give 0 to 76, then 76 to 153.
    const size_t nFrom = m_image.size() * m_uBlocksWritten / m_uBlocks;
    const size_t nTo = m_image.size() * uUpTo / m_uBlocks;
    m_uBlocksWritten = uUpTo;
    return nTo == nFrom || flash.ImageWriteRange(m_image, nFrom, nTo);
}

uint16_t FwParseDescriptors(const Bytes& request, size_t nTokenSize, std::vector<FwPart>& parts)
{
    const uint64_t ullSignature = 0x5F445441424C455Full;
    const uint16_t EC_INPUT_BUFFER = 0x0457;
    const uint16_t EC_IMAGE_TYPE = 0x0458;
    parts.clear();
    if (request.size() < AT_UEFI_DATA + 8 || Get64(request, AT_UEFI_DATA) != ullSignature)
        return EC_INPUT_BUFFER;
    size_t at = AT_UEFI_DATA + 8;
    for (;;) {
        if (at + 2 > request.size())
            return EC_INPUT_BUFFER;
        const uint16_t usContent = Get16(request, at);
        if (usContent == 0xFFFF) {
            if (at + nTokenSize > request.size() || GetLe(request, at, static_cast<int>(nTokenSize)) !=
                                                        (nTokenSize == 8 ? ~0ull : 0xFFFFull))
                return EC_INPUT_BUFFER;
            break;
        }
        if (at + 18 > request.size())
            return EC_INPUT_BUFFER;
        FwPart p;
        p.usContent = usContent;
        p.ullStart = Get64(request, at + 2);
        p.ullSize = Get64(request, at + 10);
        parts.push_back(p);
        at += 18;
    }
    // Starts count from byte 46, so the table's end is put in the same terms: one descriptor and
    // an 8-byte token give 72 + 8 - 46 = 34.
    const uint64_t ullTableEnd = at + nTokenSize - AT_UEFI_DATA;
    for (const FwPart& p : parts) {
        if (p.usContent == 0)
            return EC_IMAGE_TYPE;
        if (p.ullStart < ullTableEnd || p.ullSize > request.size() || p.ullStart > request.size() - AT_UEFI_DATA - p.ullSize)
            return EC_INPUT_BUFFER;
    }
    return EC_SUCCESS;
}

}  // namespace fwsim
