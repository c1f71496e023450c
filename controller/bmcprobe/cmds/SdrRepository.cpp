// Session start and the SDR repository: reading, shared sensors, lookups.
#include <cstdio>
#include <cstring>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"

namespace {
const unsigned short kCmdGetSdrRepositoryInfo = 0x20;
const unsigned short kCmdReserveSdrRepository = 0x22;
const unsigned short kCmdGetSdr = 0x23;
const unsigned short kSpareSlots = 100;
const unsigned short kMaxLosses = 10;
const unsigned short kMaxChunk = 16;
const int kMaxEmptyChunks = 10;
const char kInjectedSdrFile[] = "bmcprobe.inj";
} // namespace

unsigned short CIPMI_COMM::Startup()
{
    unsigned short ret = GetDeviceID(IpmiInterface.m_wBmcAddress, &m_DeviceId);
    if (ret != IPMI_RET_OK)
        return ret;
    m_wSysId = m_DeviceId.SysId();
    dprintf("SysId = %s\n", m_DeviceId.sSysId());
    StopWatchdogTimer();
    ret = GetSDRRepository();
    if (ret != IPMI_RET_OK)
        return ret;
    FILE* f = fopen(kInjectedSdrFile, "rb");
    if (f != nullptr) {
        if (m_pSdrList != nullptr && m_wSdrCount < m_wSdrCapacity) {
            unsigned char* slot = m_pSdrList[m_wSdrCount];
            memset(slot, 0, kSdrSlotSize);
            // Missing bytes stay zero; at most one slot is read.
            (void)!fread(slot, 1, kSdrSlotSize, f);
            ++m_wSdrCount;
        } else {
            dprintf("%s: the SDR list is full, record dropped\n", kInjectedSdrFile);
        }
        fclose(f);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::GetSDRRepository()
{
    delete[] m_pSdrList;
    m_pSdrList = nullptr;
    m_wSdrCount = 0;
    m_wSdrCapacity = 0;

    dprintf("GetSDRRepositoryInfo()\n");
    unsigned char abInfo[14] = {};
    unsigned short wLength = sizeof(abInfo);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdGetSdrRepositoryInfo, 0, &wLength, abInfo);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 3)
        return IPMI_RET_SHORT;
    const unsigned wRecords = abInfo[1] | abInfo[2] << 8;
    dprintf("  NumOfSDRs = %u\n", wRecords);
    const unsigned nCapacity = wRecords + kSpareSlots > 0xFFFF ? 0xFFFF : wRecords + kSpareSlots;
    m_pSdrList = new (std::nothrow) unsigned char[nCapacity][kSdrSlotSize]();
    if (m_pSdrList == nullptr)
        return IPMI_RET_MEMORY;
    m_wSdrCapacity = static_cast<unsigned short>(nCapacity);

    unsigned short wNext = 0, wReservation = 0, wLosses = 1;
    unsigned wRead = 0;
    unsigned char abAnswer[2 + 64 + 2];
    while (wRead < wRecords && wRead < nCapacity && wNext != 0xFFFF) {
        unsigned char* slot = m_pSdrList[wRead];
        dprintf("GetSDR(RecordID=0x%04X)\n", wNext);
        unsigned char abRequest[6] = {0, 0, static_cast<unsigned char>(wNext), static_cast<unsigned char>(wNext >> 8),
                                      0, 0xFF};
        memcpy(abAnswer, abRequest, sizeof(abRequest));
        wLength = 66;
        ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdGetSdr, 6, &wLength, abAnswer);
        if (ret == IPMI_RET_OK && wLength > 6 && wLength >= abAnswer[6] + 7u) {
            const unsigned n = wLength - 2u < kSdrStoredBytes ? wLength - 2u : kSdrStoredBytes;
            memcpy(slot, abAnswer + 2, n);
            wNext = static_cast<unsigned short>(abAnswer[0] | abAnswer[1] << 8);
            ++wRead;
            continue;
        }

        slot[4] = 0;
        unsigned wOffset = 0;
        unsigned short wNextOfChunk = wNext;
        int iEmpty = 0;
        do {
            if (wLosses != 0) {
                dprintf("ReserveSDRRepository()\n");
                unsigned char abReservation[2] = {};
                wLength = 2;
                ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdReserveSdrRepository, 0, &wLength, abReservation);
                if (ret != IPMI_RET_OK)
                    return ret;
                if (wLength < 2)
                    return IPMI_RET_SHORT;
                wReservation = static_cast<unsigned short>(abReservation[0] | abReservation[1] << 8);
            }
            unsigned wChunk = wOffset == 0 ? 5 : slot[4] + 5u - wOffset;
            if (wChunk > kMaxChunk)
                wChunk = kMaxChunk;
            dprintf("GetSDR(RecordID=0x%04X, Offset=%u)\n", wNext, wOffset);
            unsigned char abChunk[6] = {static_cast<unsigned char>(wReservation),
                                        static_cast<unsigned char>(wReservation >> 8),
                                        static_cast<unsigned char>(wNext), static_cast<unsigned char>(wNext >> 8),
                                        static_cast<unsigned char>(wOffset), static_cast<unsigned char>(wChunk)};
            memcpy(abAnswer, abChunk, sizeof(abChunk));
            wLength = static_cast<unsigned short>(wChunk + 2);
            ret = ExecuteCommand(IPMI_NETFN_STORAGE, kCmdGetSdr, 6, &wLength, abAnswer);
            if (ret == 0x1C5) {
                if (wLosses < kMaxLosses) {
                    ++wLosses;
                    continue;
                }
                return ret;
            }
            if (ret != IPMI_RET_OK)
                return ret;
            if (wLength < 2)
                return IPMI_RET_SHORT;
            wLosses = 0;
            unsigned nGot = wLength - 2u;
            if (nGot > wChunk)
                nGot = wChunk;
            wNextOfChunk = static_cast<unsigned short>(abAnswer[0] | abAnswer[1] << 8);
            // An answer without data makes no progress: a bounded number of them ends the read.
            if (nGot == 0) {
                if (++iEmpty >= kMaxEmptyChunks)
                    return IPMI_RET_SHORT;
                continue;
            }
            iEmpty = 0;
            if (wOffset + nGot <= kSdrStoredBytes)
                memcpy(slot + wOffset, abAnswer + 2, nGot);
            wOffset += nGot;
        } while (wOffset < slot[4] + 5u);
        wNext = wNextOfChunk;
        ++wRead;
    }
    m_wSdrCount = static_cast<unsigned short>(wRead);

    // Shared compact sensors: one record per sensor, appended behind the records read.
    for (unsigned j = 0; j < wRead; ++j) {
        unsigned char* r = m_pSdrList[j];
        const unsigned share = r[23] & 0x0F;
        if (r[3] != SDR_COMPACT_SENSOR || share <= 1)
            continue;
        if (m_wSdrCount + share - 1 > wRead + kSpareSlots || m_wSdrCount + share - 1 > m_wSdrCapacity)
            return IPMI_RET_SDR_FULL;
        for (unsigned k = 1; k < share; ++k)
            memcpy(m_pSdrList[m_wSdrCount + k - 1], r, kSdrSlotSize);
        const unsigned modifierType = (r[23] >> 4) & 3, modifierOffset = r[24] & 0x7F;
        const bool bInstances = (r[24] & 0x80) != 0;
        for (unsigned k = 0; k < share; ++k) {
            unsigned char* rec = k == 0 ? r : m_pSdrList[m_wSdrCount + k - 1];
            rec[7] = static_cast<unsigned char>(rec[7] + k);
            if (!bInstances)
                continue;
            rec[9] = static_cast<unsigned char>(rec[9] + k);
            char szModifier[8] = "";
            if (modifierType == 0)
                snprintf(szModifier, sizeof(szModifier), " %u", modifierOffset + k);
            else if (modifierType == 1)
                snprintf(szModifier, sizeof(szModifier), " %c", static_cast<char>('A' + modifierOffset + k));
            const unsigned nText = static_cast<unsigned>(strlen(szModifier));
            const unsigned char typeLength = rec[kIdCompact];
            const unsigned nId = typeLength & 0x1F;
            if (nText > 0 && (typeLength & 0xC0) == 0xC0 && nId + nText <= 16) {
                memcpy(rec + kIdCompact + 1 + nId, szModifier, nText);
                rec[kIdCompact + 1 + nId + nText] = 0;
                rec[kIdCompact] = static_cast<unsigned char>(0xC0 | (nId + nText));
            }
        }
        m_wSdrCount = static_cast<unsigned short>(m_wSdrCount + share - 1);
    }
    PatchDeviceRelativeInstances();
    return IPMI_RET_OK;
}

void CIPMI_COMM::PatchDeviceRelativeInstances()
{
    for (unsigned i = 0; i < m_wSdrCount; ++i) {
        auto* ri = reinterpret_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(m_pSdrList[i]);
        if (!ri->IsType11hAndEEPROM())
            continue;
        const unsigned char entity = m_pSdrList[i][12], instance = m_pSdrList[i][13];
        unsigned char m = 0;
        for (unsigned j = 0; j < m_wSdrCount; ++j) {
            auto* rj = reinterpret_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(m_pSdrList[j]);
            if (rj->IsType11hAndEEPROM() && m_pSdrList[j][12] == entity && m_pSdrList[j][13] > m)
                m = m_pSdrList[j][13];
        }
        for (unsigned j = 0; j < i; ++j) {
            auto* rj = reinterpret_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(m_pSdrList[j]);
            if (rj->IsType11hAndEEPROM() && m_pSdrList[j][12] == entity && m_pSdrList[j][13] == instance) {
                ++m;
                m_pSdrList[i][13] = m;
            }
        }
    }
}

void CIPMI_COMM::BuildSdrList(unsigned short sensorType, unsigned short* count, unsigned short* indexes,
                              unsigned short recordTypes)
{
    const unsigned short wRoom = count != nullptr ? *count : 0;
    unsigned short n = 0;
    for (unsigned short i = 0; i < m_wSdrCount && n < wRoom; ++i) {
        const unsigned char type = m_pSdrList[i][3];
        const bool bWanted = (type == SDR_FULL_SENSOR && (recordTypes & 1)) ||
                             (type == SDR_COMPACT_SENSOR && (recordTypes & 2));
        if (bWanted && m_pSdrList[i][12] == sensorType)
            indexes[n++] = i;
    }
    if (count != nullptr)
        *count = n;
}

IPMI_SDR* CIPMI_COMM::GetFruSdr(unsigned long key)
{
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        IPMI_SDR* r = Sdr(i);
        if (r->RecordType() == SDR_FRU_LOCATOR &&
            static_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(r)->RecordKey() == key)
            return r;
        if (r->RecordType() == SDR_MC_LOCATOR &&
            static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->RecordKey() == key)
            return r;
    }
    return nullptr;
}

IPMI_SDR* CIPMI_COMM::GetFruSdr(unsigned short entityId, unsigned short instance)
{
    unsigned n = 0;
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        IPMI_SDR* r = Sdr(i);
        if (r->RecordType() != SDR_FRU_LOCATOR || r->Byte(12) != entityId)
            continue;
        if (r->Byte(13) == instance || instance == 0x100 + n)
            return r;
        ++n;
    }
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        IPMI_SDR* r = Sdr(i);
        if (r->RecordType() != SDR_MC_LOCATOR || r->Byte(12) != entityId ||
            !static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->IsType12hWithFRU())
            continue;
        if (r->Byte(13) == instance || instance == 0x100 + n)
            return r;
        ++n;
    }
    return nullptr;
}
