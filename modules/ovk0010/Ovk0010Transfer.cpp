// Module transfer: modules of the running BIOS carried into the new image.
#include <cstring>

#include "COvk0010App.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

// Copies the modules named in a control file from the running BIOS image into the new one, so that
// they survive the update. StateModuleTransfer1 works in steps counted by m_Actions: it first
// publishes the name of the control file, then loads it into m_pModule. StateModuleTransfer2 needs
// that object and both BIOS images; it copies module by module, frees the control file and the
// running image, renews checksums and signature and hands the new image over as m_pFlashBios.
const char* const SIG_MT = "COvk0010App::StateModuleTransfer";

// Distance in bytes from the start of a module header to the module's data.
const uint32_t COMP_DATA_AT = 27;
const uint32_t APPENDIX_SIGNATURE = 0x0A584D41u;

#pragma pack(push, 1)
struct MODULE_APPENDIX {
    uint32_t ulSignature;
    uint8_t ucLength;  // the whole appendix, at least 8
    // Chosen so that all ucLength bytes, this one included, add up to 0 modulo 256.
    uint8_t ucChksum;
    uint8_t ucVersion;  // 0 and 0xFF: none
    uint8_t ucFlags;
};
#pragma pack(pop)
static_assert(sizeof(MODULE_APPENDIX) == 8, "module appendix");
// These flags turn a problem that would otherwise be tolerated into a failed update: the first
// when the appendix does not fit, the second when its version is not 1.
const uint8_t APPENDIX_STRUCT_MANDATORY = 0x01;
const uint8_t APPENDIX_VERSION_MANDATORY = 0x02;

// The size is stored low byte first: 0x34, 0x12, 0x01 gives 0x011234, or 70196 bytes.
uint32_t RealSize24(const COMPHEADER* p) { return p->aucSize[0] | p->aucSize[1] << 8 | p->aucSize[2] << 16; }
uint32_t RealSize32(const COMPHEADER* p) { return RealSize24(p) | static_cast<uint32_t>(p->ucId22) << 24; }

}  // namespace

// Step 0 only publishes the wanted file name and step 1 loads the file. A failed load returns
// before StepDone, so the step is not marked as done.
uint32_t COvk0010App::StateModuleTransfer1()
{
    const uint32_t ulStep = m_Actions.TopStepNoGet();
    if (ulStep == 0) {
        m_csStatusInfo.Empty();
        m_ulNextFileLoc = ovk_legacy::ZQ_NEXT_FILE_ONE;
        const CString csNext = m_pNewBios != nullptr ? m_pNewBios->NextFileNameGet() : CString();
        // The first character of the new image's next file name is replaced by "m": "p0012"
        // becomes "m0012.omf".
        m_csNextFile = CString("m") + csNext.Mid(1) + ".omf";
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MT, "Internal", "", "requesting '%s'", static_cast<const char*>(m_csNextFile));
        m_Actions.StepDone();
        return 0;
    }
    if (ulStep == 1) {
        ReplaceObj(m_pModule);
        CString csPath;
        // Built before m_csNextFile is emptied, because the error messages need a path even when
        // the file was not found.
        const CString csShown = m_csSourceFolder + "/" + m_csNextFile;
        const bool fFound = SourceFind(m_csNextFile, true, csPath);
        m_csNextFile.Empty();
        if (!fFound || !m_pModule->FileLoadNChk(csPath)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_MT, "Internal", "", "Can't load file '%s'",
                         static_cast<const char*>(fFound ? csPath : csShown));
            ReportAnEvent(OVK0010_EVENT_ERROR, 2007, fFound ? csPath : csShown);
            m_csStatusInfo = StringResLoad(1008);
            return OVK0010_ERR_UPDATE_FILE;
        }
    }
    m_Actions.StepDone();
    return 0;
}

// An error inside the loop leaves the modules copied so far in m_pNewBios, but m_pFlashBios is set
// to that image only after the whole list has been worked through.
uint32_t COvk0010App::StateModuleTransfer2()
{
    m_csStatusInfo.Empty();
    bool fTransferred = false;
    auto fail = [&](const char* pszTrace) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_MT, "Internal", pszTrace, nullptr);
        m_csStatusInfo = StringResLoad(1059);
        return OVK0010_ERR_UPDATE_FILE;
    };
    if (m_pModule == nullptr || m_pNewBios == nullptr || m_pCurBios == nullptr)
        return fail("module transfer without its images");
    const uint8_t ucType = m_pModule->HeaderGet()->record_type;
    const bool fShort = ucType == OMF_RT_PLAIN || ucType == OMF_RT_TRANSFER;
    const bool fLong = ucType == OMF_RT_TRANSFER32;
    if (!fShort && !fLong)
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MT, "Internal", "Unknown record type in module transfer control file ",
                     nullptr);
    const uint32_t ulEntry = fLong ? 4 : 2;
    const uint8_t* pBody = m_pModule->BodyGet();
    // Bytes left over after the last whole entry are ignored: 10 bytes of 4-byte entries give 2.
    // An unknown record type gives 0 entries, so nothing is copied, yet the new image is still
    // completed below.
    const uint32_t ulCount = (fShort || fLong) ? m_pModule->BodySizeGet() / ulEntry : 0;
    for (uint32_t i = 0; i < ulCount; ++i) {
        // Only the low 16 bits form the id, in long entries too: 34 12 00 00 is module 0x1234.
        const uint16_t usId = static_cast<uint16_t>(pBody[i * ulEntry] | pBody[i * ulEntry + 1] << 8);
        COMPHEADER* pCur = m_pCurBios->ModuleHeaderFind(usId);
        if (pCur == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MT, "Internal", "Module was not found in current BIOS",
                         fLong ? "ID=0x%8.8x" : "ID=0x%4.4x", usId);
            continue;
        }
        COMPHEADER* pNew = m_pNewBios->ModuleHeaderFind(usId);
        if (pNew == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MT, "Internal", "Module was not found in new BIOS",
                         fLong ? "ID=0x%8.8x" : "ID=0x%4.4x", usId);
            continue;
        }
        const uint32_t ulReal = RealSize24(pCur);
        // ulFit is never smaller than ulReal, so passing the check below also ensures ulFoot >=
        // ulReal. The copy and the ulRoom subtraction further down depend on that.
        const uint32_t ulFit = fLong ? ulReal : RealSize32(pCur);
        const uint32_t ulFoot = pNew->ulRomFootprint;
        if (ulFoot < ulFit) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_MT, "Internal", "Module does not fit into free space",
                         fLong ? "Module ID=0x%8.8x, RealSize=%ld, ulRomFootPrint=%ld"
                               : "pusModuleId=0x%4.4x, RealSize=%ld, ulRomFootPrint=%ld",
                         usId, static_cast<long>(ulFit), static_cast<long>(ulFoot));
            m_csStatusInfo = StringResLoad(1059);
            return OVK0010_ERR_UPDATE_FILE;
        }
        uint8_t* pCurData = reinterpret_cast<uint8_t*>(pCur) + COMP_DATA_AT;
        uint8_t* pNewData = reinterpret_cast<uint8_t*>(pNew) + COMP_DATA_AT;
        // Sizes come from the images: the module must lie inside the running image and
        // the footprint inside the new one before anything is filled or copied.
        if (!m_pCurBios->IsDataValid(pCurData, ulReal) || !m_pNewBios->IsDataValid(pNewData, ulFoot))
            return fail("Module size or footprint outside the image");
        const uint8_t* pc = reinterpret_cast<const uint8_t*>(pCur);
        uint8_t* pn = reinterpret_cast<uint8_t*>(pNew);
        // Of the header only offsets 5, 6 and 10 to 22 come from the running BIOS; the other bytes
        // before the data keep the new image's values.
        pn[5] = pc[5];
        pn[6] = pc[6];
        memcpy(pn + 10, pc + 10, 13);
        // The fill must come before the copy. With a footprint of 100 and a size of 60, the last
        // 40 bytes end up as 0xFF instead of remains of the new image's module.
        memset(pNewData, 0xFF, ulFoot);
        memcpy(pNewData, pCurData, ulReal);
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MT, "Internal", "Module successfully transferred", "ID=0x%4.4x", usId);
        fTransferred = true;
        if (!fLong)
            continue;
        // An appendix, if there is one, directly follows the module data. Its fixed 8 bytes must
        // lie inside the image before ucLength can be read, and the full length is checked after
        // that.
        uint8_t* pApp = pCurData + ulReal;
        if (!m_pCurBios->IsDataValid(pApp, sizeof(MODULE_APPENDIX)))
            continue;
        MODULE_APPENDIX app;
        memcpy(&app, pApp, sizeof(app));
        // Failing here costs only the appendix; the module itself is already copied and stays.
        if (app.ulSignature != APPENDIX_SIGNATURE || app.ucLength < sizeof(MODULE_APPENDIX) || app.ucVersion == 0 ||
            app.ucVersion == 0xFF || !m_pCurBios->IsDataValid(pApp, app.ucLength)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MT, "Internal", "No Appendix structure present.", nullptr);
            continue;
        }
        uint8_t ucSum = 0;
        for (uint32_t k = 0; k < app.ucLength; ++k)
            ucSum = static_cast<uint8_t>(ucSum + pApp[k]);
        if (ucSum != 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MT, "Internal", "Invalid Appendix checksum.", nullptr);
            continue;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MT, "Internal", "Appendix recognized", "length=%u, version=%u, flags=0x%2.2x",
                     app.ucLength, app.ucVersion, app.ucFlags);
        // Without the flag, an appendix of another version is carried over unchanged.
        if ((app.ucFlags & APPENDIX_VERSION_MANDATORY) && app.ucVersion != 1)
            return fail("Unknown MANDATORY appendix version, break update !");
        // With a footprint of 100, a size of 90 and an appendix of 12, the room is 10: a mandatory
        // appendix stops the update, an optional one is left out.
        const uint32_t ulRoom = ulFoot - ulReal;
        if (ulRoom >= app.ucLength) {
            memcpy(pNewData + ulReal, pApp, app.ucLength);
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MT, "Internal", "Appendix successfully transferred", nullptr);
        } else if (app.ucFlags & APPENDIX_STRUCT_MANDATORY) {
            return fail("Mandatory appendix does not fit free space, break update !");
        } else {
            g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MT, "Internal",
                         "Optional appendix does not fit free space, skipping it !", nullptr);
        }
    }
    delete m_pModule;
    m_pModule = nullptr;
    // Both pointers may name the same object, so the alias is cleared before the delete to avoid a
    // dangling pointer.
    if (m_pFlashBios == m_pCurBios)
        m_pFlashBios = nullptr;
    delete m_pCurBios;
    m_pCurBios = nullptr;
    m_pNewBios->ChkSumBodyRebuild();
    // The signature covers the body: without a new one the flashed image fails every
    // later import of the running BIOS (backup, the next update's backup step).
    if (m_pNewBios->MacSignatureOkGet())
        m_pNewBios->MacSignatureMake(nullptr);
    // Comes last, once the body checksum and the signature have their final values.
    m_pNewBios->ChkSumFileRebuild();
    m_pFlashBios = m_pNewBios;
    // An update without any transferred module is reported but still succeeds.
    if (!fTransferred)
        ReportAnEvent(OVK0010_EVENT_ERROR, 2006, nullptr);
    m_Actions.StepDone();
    return 0;
}
