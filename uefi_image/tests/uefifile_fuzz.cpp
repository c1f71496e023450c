// libFuzzer target of CUefiFile: the first byte picks the form (plain image,
// "MZ"-headed image, ".upc" file), the rest is the image or the file. An
// image that loads is saved from its model; the saved bytes load to the same
// tree and save to the same bytes again. As in the codec target, ".upc"
// files and sections announcing more than 4 MiB are not decoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CUefiFile.h"
#include "UefiFuzzLimits.h"
#include "UefiTreeWalker.h"
#include "ZqFuzz.h"

namespace {

void Widen(CUefiFile& f)
{
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
}

// The tree without the offsets (an "MZ" head moves every element) and
// without the volume checksums: the model save writes a volume header of its
// own, so only the files and sections must be the bytes loaded.
std::vector<std::string> Tree(const CUefiFile& f)
{
    uefitree::Walker w;
    w.WalkList(f.m_VolumeLst, f.DataGet(), 1);
    std::vector<std::string> rows;
    for (uefitree::Row& r : w.rows) {
        r.base.clear();
        if (r.type == "Volume")
            r.crc = 0;
        rows.push_back(r.Text());
    }
    return rows;
}

std::vector<uint8_t> Saved(CUefiFile& f)
{
    CStoreObjMem out;
    if (f.SaveFromStructureTo(out, false) != EFI_SUCCESS)
        return {};
    return std::vector<uint8_t>(out.BaseAddressGet(), out.BaseAddressGet() + out.SizeGet());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned form = data[0] % 3;
    CUefiFile f;
    Widen(f);
    EFI_STATUS status;
    if (form == 2) {
        if (size >= 9 && uefifuzz::Le(data + 5, 4) > uefifuzz::kMaxDecoded)
            return 0;
        status = f.Load(zqtest::FuzzFile(data + 1, size - 1, ".upc").c_str());
    } else {
        if (uefifuzz::AnnouncesLargeTianoSection(data + 1, size - 1))
            return 0;
        std::vector<uint8_t> image;
        if (form == 1) {
            image = {'M', 'Z'};
            image.resize(0x100, 0);
        }
        image.insert(image.end(), data + 1, data + size);
        UCHAR* copy = new UCHAR[image.size() ? image.size() : 1];
        if (!image.empty())
            memcpy(copy, image.data(), image.size());
        status = f.DataImportNChk(copy, static_cast<ULONG>(image.size()));
        if (status != EFI_SUCCESS)
            delete[] copy;
    }
    if (status != EFI_SUCCESS || !f.IsLoaded())
        return 0;
    const std::vector<uint8_t> first = Saved(f);
    if (first.empty())
        return 0;
    CUefiFile again;
    Widen(again);
    UCHAR* copy = new UCHAR[first.size()];
    memcpy(copy, first.data(), first.size());
    if (again.DataImportNChk(copy, static_cast<ULONG>(first.size())) != EFI_SUCCESS) {
        delete[] copy;
        abort();
    }
    if (Tree(again) != Tree(f)) {
        if (getenv("ZQ_FUZZ_SHOW"))
            for (const std::vector<std::string>& t : {Tree(f), Tree(again)})
                for (const std::string& r : t)
                    fprintf(stderr, "%s\n", r.c_str());
        abort();
    }
    if (Saved(again) != first)
        abort();
    return 0;
}
