// FRU images and saved configurations of the INI-driven run.
#include <cstring>

#include "BmcGlobals.h"
#include "IniRun.h"
#include "IniSideFiles.h"
#include "IniSteps.h"

namespace {
// A key absent from the INI file holds kIniNotGiven, so 0 counts as a given value. Testing for
// nonzero instead would drop such entries.
bool Given(INI_NUMBER n) { return n != kIniNotGiven; }

IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* Locator(IPMI_SDR* r)
{
    return static_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(r);
}

const char* LocatorId(IPMI_SDR* r)
{
    // The ID string sits in two record classes, so the cast follows the record type: type 12h is
    // read as a management controller locator, anything else as a FRU locator. The record must not
    // be null.
    if (r->RecordType() == SDR_MC_LOCATOR)
        return static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->sIDString();
    return Locator(r)->sIDString();
}

void CloseSide(INI_RUN& run)
{
    if (run.pSide != nullptr)
        fclose(run.pSide);
    run.pSide = nullptr;
}

// Stores both numbers low byte first by shifting, so the file layout does not depend on the host's
// byte order. Key 0x00010301 becomes 01 03 01 00 and length 18 becomes 12 00. Key() and Length()
// reverse this order and must change with it.
void PutKey(INI_SIDE_RECORD_HEAD& head, uint32_t key, unsigned short length)
{
    for (int i = 0; i < 4; ++i)
        head.abKey[i] = static_cast<uint8_t>(key >> (8 * i));
    head.abLength[0] = static_cast<uint8_t>(length);
    head.abLength[1] = static_cast<uint8_t>(length >> 8);
}

uint32_t Key(const INI_SIDE_RECORD_HEAD& h)
{
    // The top byte is widened before its shift because a uint8_t promotes to int, where 80h or
    // more shifted by 24 would reach the sign bit.
    return h.abKey[0] | h.abKey[1] << 8 | h.abKey[2] << 16 | static_cast<uint32_t>(h.abKey[3]) << 24;
}

unsigned short Length(const INI_SIDE_RECORD_HEAD& h)
{
    return static_cast<unsigned short>(h.abLength[0] | h.abLength[1] << 8);
}

bool WriteRecord(FILE* f, uint32_t key, unsigned short length, const unsigned char* data)
{
    INI_SIDE_RECORD_HEAD head;
    PutKey(head, key, length);
    // A value may be empty. fwrite returns 0 for a zero size, so without the length test a record
    // that is only a head would count as a failed write.
    return fwrite(&head, sizeof(head), 1, f) == 1 && (length == 0 || fwrite(data, length, 1, f) == 1);
}

// Opens a side file and checks its magic; false when either fails.
bool OpenWithMagic(INI_RUN& run, const char* path, const char* magic)
{
    // The stream stays in run.pSide even when the result is false, which lets callers tell the
    // cases apart: null means not opened, non-null means the magic was short or different. On
    // success it stands at the first record.
    run.pSide = fopen(path, "rb");
    if (run.pSide == nullptr)
        return false;
    char head[4];
    return fread(head, 4, 1, run.pSide) == 1 && memcmp(head, magic, 4) == 0;
}

// "idp.bin" into the second buffer; its length, -1 when it does not open.
long ReadIdpFile(INI_RUN& run)
{
    run.pSide = fopen(kIdpFile, "rb");
    if (run.pSide == nullptr)
        return -1;
    const size_t n = fread(run.pFru2, 1, kIniFruBuffer, run.pSide);
    CloseSide(run);
    return static_cast<long>(n);
}

void StepFruVerify(INI_RUN& run)
{
    INI& ini = *run.pIni;
    for (unsigned short k = 0; k < kIniSensors; ++k) {
        IPMI_SDR* r = nullptr;
        if (Given(ini.m_nIdpCheckEntity[k])) {
            // Both halves are packed into one number: 0x070001 is looked up as 7 and 1. With both
            // keys given for an index, the entity form wins here, while FindFru prefers the record
            // key.
            const INI_NUMBER v = ini.m_nIdpCheckEntity[k];
            IniDisplay("IdpCheckEntity=0x%06llX", v);
            r = IpmiComm.GetFruSdr(static_cast<unsigned short>(v >> 16), static_cast<unsigned short>(v & 0xFFFF));
        } else if (Given(ini.m_nIdpCheck[k])) {
            IniDisplay("IdpCheck=0x%06llX", ini.m_nIdpCheck[k]);
            r = IpmiComm.GetFruSdr(static_cast<unsigned long>(ini.m_nIdpCheck[k]));
        } else {
            continue;
        }
        if (r == nullptr) {
            // Failures go to HandleResult, not IniFail, and the loop moves on to the next listed
            // device.
            HandleResult(45);
            continue;
        }
        IniAppend(" (%s)", LocatorId(r));
        unsigned short length = kIniFruBuffer;
        if (IpmiComm.ReadFRUInformation(Locator(r), &length, run.pFru1) != 0) {
            HandleResult(46);
            continue;
        }
        // The same pFru object serves each pass, so it is emptied before the next image is
        // scanned.
        run.pFru->Clear();
        HandleResult(run.pFru->ScanRawData(run.pFru1, length) != 0 ? 47 : 0);
    }
}

// The FRU device of a record key or an entity selector pair, with the display line.
IPMI_SDR* FindFru(const char* byKey, INI_NUMBER key, const char* byEntity, const INI_NUMBER* entity)
{
    if (Given(key)) {
        IniDisplay("%s=0x%06llX", byKey, key);
        return IpmiComm.GetFruSdr(static_cast<unsigned long>(key));
    }
    IniDisplay("%s=%llu,%llu", byEntity, entity[0], entity[1]);
    return IpmiComm.GetFruSdr(static_cast<unsigned short>(entity[0] & 0xFFFF),
                              static_cast<unsigned short>(entity[1] & 0xFFFF));
}

void StepFruSave(INI_RUN& run)
{
    INI& ini = *run.pIni;
    if (!Given(ini.m_nIdpSaveToFile[0]) && !Given(ini.m_nIdpReadEntity[0]))
        return;
    IPMI_SDR* r = FindFru("IdpSaveToFile", ini.m_nIdpSaveToFile[0], "IdpReadEntity", ini.m_nIdpReadEntity);
    if (r == nullptr)
        return IniFail(run, 40);
    IniAppend(" (%s)", LocatorId(r));
    unsigned short length = kIniFruBuffer;
    if (IpmiComm.ReadFRUInformation(Locator(r), &length, run.pFru1) != 0)
        return IniFail(run, 41);
    run.pSide = fopen(kIdpFile, "wb");
    if (run.pSide == nullptr)
        return IniFail(run, 42);
    // Write and close are separate statements so that the file is closed even after a failed
    // write. The close counts too, because buffered bytes may only reach the disk there.
    const bool written = length == 0 || fwrite(run.pFru1, length, 1, run.pSide) == 1;
    const bool closed = fclose(run.pSide) == 0;
    run.pSide = nullptr;
    IniFail(run, written && closed ? 0 : 42);
}

// Keeps the file image in pFru2 and reads the device back into pFru1, so the two can be compared.
// The code names the stage: 43 device lookup, 44 file, 45 write, 46 read-back, 47 contents differ.
void StepFruWrite(INI_RUN& run)
{
    INI& ini = *run.pIni;
    if (!Given(ini.m_nIdpWriteFromFile[0]) && !Given(ini.m_nIdpWriteEntity[0]))
        return;
    IPMI_SDR* r = FindFru("IdpWriteFromFile", ini.m_nIdpWriteFromFile[0], "IdpWriteEntity", ini.m_nIdpWriteEntity);
    if (r == nullptr)
        return IniFail(run, 43);
    IniAppend(" (%s)", LocatorId(r));
    const long n = ReadIdpFile(run);
    if (n < 0)
        return IniFail(run, 44);
    if (IpmiComm.WriteFRUInformation(Locator(r), static_cast<unsigned short>(n), run.pFru2) != 0)
        return IniFail(run, 45);
    unsigned short length = kIniFruBuffer;
    if (IpmiComm.ReadFRUInformation(Locator(r), &length, run.pFru1) != 0)
        return IniFail(run, 46);
    // The read-back may be longer or shorter than the file, so only the common part is compared:
    // with a file of 200 bytes and a read-back of 256, the first 200.
    const size_t same = static_cast<size_t>(n) < length ? static_cast<size_t>(n) : length;
    IniFail(run, memcmp(run.pFru1, run.pFru2, same) != 0 ? 47 : 0);
}

void StepFruDirect(INI_RUN& run)
{
    const INI_NUMBER* d = run.pIni->m_nIdpWriteDirect;
    if (!Given(d[0]) || !Given(d[1]))
        return;
    IniDisplay("IdpWriteDirect=%llu,0x%llX", d[0], d[1]);
    const long n = ReadIdpFile(run);
    // OtWriteIdProm24C02 is given no length, so the file must have filled at least k24C02Bytes of
    // the buffer. Otherwise older buffer contents would be passed along.
    if (n < k24C02Bytes)
        return IniFail(run, 44);
    if (IpmiComm.OtWriteIdProm24C02(static_cast<unsigned short>(d[0]), static_cast<unsigned short>(d[1]), run.pFru2) !=
        0)
        return IniFail(run, 45);
    HandleResult(0);
}

void StepLanSave(INI_RUN& run)
{
    const INI_NUMBER* v = run.pIni->m_nSaveLANConfig;
    if (!Given(v[0]))
        return;
    IniDisplay("SaveLANConfig");
    run.pSide = fopen(kLanConfigFile, "wb");
    if (run.pSide == nullptr || fwrite(kLanConfigMagic, 4, 1, run.pSide) != 1)
        return IniFail(run, 70);
    for (unsigned short i = 0; i < 40; ++i) {
        if (!Given(v[i]))
            continue;
        const uint32_t key = static_cast<uint32_t>(v[i]);
        IniDisplay("SaveLANConfig: BBSSPPCC=0x%08lX", static_cast<unsigned long>(key));
        unsigned char data[kLanConfigMaxData];
        unsigned short length = kLanConfigMaxData;
        // The key is split from its low end: 0x00010301 asks channel 1 for parameter 3 with 1 as
        // the third argument. length goes in as the capacity of data and comes back as the size to
        // record.
        if (IpmiComm.GetLANConfigParm(key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF, &length, data) != 0)
            return IniFail(run, 72);
        if (!WriteRecord(run.pSide, key, length, data))
            return IniFail(run, 70);
        HandleResult(0);
    }
    const bool closed = fclose(run.pSide) == 0;
    run.pSide = nullptr;
    if (!closed) {
        // The last display line already has its result, so the step is named again for a failure
        // at the close.
        IniDisplay("SaveLANConfig");
        IniFail(run, 70);
    }
}

void StepLanRestore(INI_RUN& run)
{
    if (run.pIni->m_nRestoreLANConfig[0] != 1)
        return;
    IniDisplay("RestoreLANConfig");
    if (!OpenWithMagic(run, kLanConfigFile, kLanConfigMagic))
        return IniFail(run, run.pSide == nullptr ? 70 : 71);
    INI_SIDE_RECORD_HEAD head;
    while (fread(&head, sizeof(head), 1, run.pSide) == 1) {
        IniDisplay("RestoreConfig: BBSSPPCC=0x%08lX", static_cast<unsigned long>(Key(head)));
        unsigned char data[kLanConfigMaxData];
        const unsigned short n = Length(head);
        // A record that is too long or cut short is not sent.
        if (n > kLanConfigMaxData || (n > 0 && fread(data, n, 1, run.pSide) != 1))
            return IniFail(run, 72);
        // Only the two low key bytes address the write; the other two serve the display line.
        if (IpmiComm.SetLANConfigParm(head.abKey[0], head.abKey[1], n, data) != 0)
            return IniFail(run, 72);
        HandleResult(0);
    }
    CloseSide(run);
}

}  // namespace

// The null entry ends the table. Saving stands before writing, so in table order a run with both
// keys can copy one device's image to another through the side file.
const INI_STEP kIniFileSteps[] = {StepFruVerify, StepFruSave,    StepFruWrite, StepFruDirect,
                                  StepLanSave,   StepLanRestore, nullptr};

void IniStepConfigSave(INI_RUN& run)
{
    const INI_NUMBER* v = run.pIni->m_nVumiSaveConfig;
    if (!Given(v[0]))
        return;
    IniDisplay("VumiSaveConfig");
    run.pSide = fopen(kConfigSpaceFile, "wb");
    if (run.pSide == nullptr || fwrite(kConfigSpaceMagic, 4, 1, run.pSide) != 1)
        return IniFail(run, 52);
    for (unsigned short i = 0; i < 40; ++i) {
        if (!Given(v[i]))
            continue;
        const uint32_t key = static_cast<uint32_t>(v[i]);
        IniDisplay("VumiSaveConfig: ValueId/ObjIdx=0x%08lX", static_cast<unsigned long>(key));
        unsigned short length = kConfigSpaceMaxData;
        // Key 0x14530002 reads value 0x1453, object 2. The FRU buffer is borrowed for the data, so
        // kConfigSpaceMaxData must fit in it.
        const unsigned short ret = IpmiComm.VumiReadConfigSpace(key >> 16, key & 0xFFFF, &length, run.pFru1);
        // This completion code is not a failure: the entry gets no record and no result, and the
        // loop goes on.
        if (ret == IPMI_RET_CC_BASE + 0x13)
            continue;
        if (ret != 0 || !WriteRecord(run.pSide, key, length, run.pFru1))
            return IniFail(run, 52);
        HandleResult(0);
    }
    const bool closed = fclose(run.pSide) == 0;
    run.pSide = nullptr;
    if (!closed) {
        IniDisplay("VumiSaveConfig");
        IniFail(run, 52);
    }
}

void IniStepConfigRestore(INI_RUN& run)
{
    if (run.pIni->m_nVumiRestoreConfig[0] != 1)
        return;
    IniDisplay("VumiRestoreConfig");
    if (!OpenWithMagic(run, kConfigSpaceFile, kConfigSpaceMagic))
        return IniFail(run, 53);
    INI_SIDE_RECORD_HEAD head;
    while (fread(&head, sizeof(head), 1, run.pSide) == 1) {
        // The object index is the low half of the key and the value id the high half, matching the
        // split in IniStepConfigSave.
        const unsigned short object = static_cast<unsigned short>(head.abKey[0] | head.abKey[1] << 8);
        const unsigned short value = static_cast<unsigned short>(head.abKey[2] | head.abKey[3] << 8);
        IniDisplay("VumiRestoreConfig: ValueId/ObjIdx=0x%04X%04X", value, object);
        const unsigned short n = Length(head);
        if (n > kConfigSpaceMaxData || (n > 0 && fread(run.pFru1, n, 1, run.pSide) != 1))
            return IniFail(run, 53);
        const unsigned short ret = IpmiComm.VumiWriteConfigSpace(value, object, n, run.pFru1);
        // Code 02h above the base is accepted like 0, so such a value does not stop the rest from
        // being restored.
        if (ret != 0 && ret != IPMI_RET_CC_BASE + 0x02)
            return IniFail(run, 53);
        HandleResult(0);
    }
    CloseSide(run);
}
