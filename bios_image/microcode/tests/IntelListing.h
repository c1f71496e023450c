// Listing of the Intel updates of an image in the form of `iucode_tool -l`
// ("NNN: sig 0x..., pf_mask 0x.., yyyy-mm-dd, rev 0x...., size N" per
// signature), and the same lines taken from iucode_tool's output.
#pragma once

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "CPatchImageIntel.h"

namespace mctest {

typedef std::multiset<std::string> Listing;

inline std::string ListLine(uint32_t k, uint32_t sig, uint32_t pf, const P6INTEL_HEADER2& h, uint32_t size)
{
    char sz[160];
    snprintf(sz, sizeof(sz), "%03u: sig 0x%08x, pf_mask 0x%02x, %04x-%02x-%02x, rev 0x%04x, size %u", k, sig, pf,
             h.Date & 0xFFFF, h.Date >> 24, (h.Date >> 16) & 0xFF, static_cast<uint32_t>(h.UpdateRevision), size);
    return sz;
}

// Every signature of the updates of the image; with fSelect only those that
// FindStepping selects for the signature and mask.
inline Listing ImageListing(const CPatchImageIntel& img, bool fSelect = false, uint32_t ulSig = 0, uint32_t ulMask = 0)
{
    Listing l;
    CPatchSingleIntel e;
    uint32_t k = 0;
    uint32_t ulNext = fSelect ? img.FindStepping(ulSig, ulMask, 0) : 0;
    for (uint32_t i = 0; i < img.GetSize(); ++i) {
        const P6INTEL_HEADER2* pRec = img.IntelHeaderGet(i);
        if (pRec == nullptr || pRec->HeaderVersion != 1)
            continue;  // an empty slot
        ++k;
        if (fSelect && i != ulNext)
            continue;
        if (fSelect)
            ulNext = img.FindStepping(ulSig, ulMask, i + 1);
        if (!img.GetAt(i, e))
            continue;
        const P6INTEL_HEADER2& h = *e.HeaderGet();
        const uint32_t size = e.TotalSizeGet();
        auto add = [&](uint32_t sig, uint32_t pf) {
            if (!fSelect || (sig == ulSig && (pf & ulMask) != 0))
                l.insert(ListLine(k, sig, pf, h, size));
        };
        add(h.ProcessorSignature, h.ProcessorFlags);
        const uint32_t nExt = e.ExtSigCountGet();
        for (uint32_t x = 0; x < nExt; ++x) {
            const P6INTEL_EXT_SIG* pExt = reinterpret_cast<const P6INTEL_EXT_SIG*>(e.ExtSigTabGet() + 1) + x;
            add(pExt->ProcessorSignature, pExt->ProcessorFlags);
        }
    }
    return l;
}

// The listed lines of iucode_tool's output, without the bundle number.
inline Listing PeerListing(const std::string& sOutput)
{
    Listing l;
    std::istringstream in(sOutput);
    std::string s;
    while (std::getline(in, s)) {
        const size_t at = s.find("001/");
        if (at != std::string::npos && s.find(": sig ") != std::string::npos)
            l.insert(s.substr(at + 4));
    }
    return l;
}

}  // namespace mctest
