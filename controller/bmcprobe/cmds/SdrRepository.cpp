// Session start and the SDR repository: reading, shared sensors, lookups.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "ReservedRead.h"

namespace {
// Room behind the repository's own records for the copies of shared sensors and the injected
// record.
const unsigned short kSpareSlots = 100;
// A relative path, so it is looked up in the current working directory.
const char kInjectedSdrFile[] = "bmcprobe.inj";
}  // namespace

// The device id comes first and the repository after it; a failure of either ends the start. The
// injected record is added last, so it goes through neither the expansion of shared sensors nor
// the instance patching. A file that cannot be opened is no error.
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
            // Counted whatever fread delivered: an empty file adds an all-zero record.
            ++m_wSdrCount;
        } else {
            dprintf("%s: the SDR list is full, record dropped\n", kInjectedSdrFile);
        }
        fclose(f);
    }
    return IPMI_RET_OK;
}

// Rebuilds the list from scratch: read all records, expand shared compact sensors, then make FRU
// instances distinct. The count stays 0 until every record is read, so after an earlier failure
// the lookups find nothing, even if the array is already allocated.
unsigned short CIPMI_COMM::GetSDRRepository()
{
    delete[] m_pSdrList;
    m_pSdrList = nullptr;
    m_wSdrCount = 0;
    m_wSdrCapacity = 0;

    dprintf("GetSDRRepositoryInfo()\n");
    IPMI_SDR_REPOSITORY_INFO info = {};
    unsigned short wLength = sizeof(info);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kGetSdrRepositoryInfo, 0, &wLength,
                                        reinterpret_cast<unsigned char*>(&info));
    if (ret != IPMI_RET_OK)
        return ret;
    // Only the record count is needed, so an answer that stops right after it is accepted.
    if (wLength < offsetof(IPMI_SDR_REPOSITORY_INFO, abRecordCount) + 2)
        return IPMI_RET_SHORT;
    const unsigned wRecords = IpmiGet16(info.abRecordCount);
    dprintf("  NumOfSDRs = %u\n", wRecords);
    // Slot counts are kept in unsigned short: 120 records give 220 slots, while 65500 would give
    // 65600 and are held at 65535.
    const unsigned nCapacity = wRecords + kSpareSlots > 0xFFFF ? 0xFFFF : wRecords + kSpareSlots;
    // The slots start zeroed, so fields behind the end of a short record read as 0.
    m_pSdrList = new (std::nothrow) unsigned char[nCapacity][kSdrSlotSize]();
    if (m_pSdrList == nullptr)
        return IPMI_RET_MEMORY;
    m_wSdrCapacity = static_cast<unsigned short>(nCapacity);

    CReservedReader reader(*this, kSdrReadRules);
    unsigned short wNext = 0;
    unsigned wRead = 0;
    // The record chain may end before the announced count, and a chain that runs on is cut at that
    // count.
    while (wRead < wRecords && wRead < nCapacity && wNext != ipmicmd::kLastRecordId) {
        unsigned char* slot = m_pSdrList[wRead];
        dprintf("GetSDR(RecordID=0x%04X)\n", wNext);
        // Each record is first asked for in one piece, with reservation and offset left at 0; only
        // if that fails or comes back incomplete is it read in chunks.
        IPMI_RECORD_READ whole = {};
        IpmiPut16(whole.Request.abRecordId, wNext);
        whole.Request.bCount = ipmicmd::kWholeRecord;
        wLength = sizeof(whole);
        ret = ExecuteCommand(IPMI_NETFN_STORAGE, ipmicmd::kGetSdr, sizeof(whole.Request), &wLength,
                             reinterpret_cast<unsigned char*>(&whole));
        const unsigned nHead = offsetof(IPMI_RECORD_READ, Answer.abData);
        // The first length test makes sure the length byte has arrived before the second one uses
        // it to check that the whole record is there.
        if (ret == IPMI_RET_OK && wLength > nHead + kSdrLengthAt &&
            wLength >= nHead + kSdrHeaderBytes + whole.Answer.abData[kSdrLengthAt]) {
            const unsigned n = wLength - 2u < kSdrStoredBytes ? wLength - 2u : kSdrStoredBytes;
            memcpy(slot, whole.Answer.abData, n);
            wNext = IpmiGet16(whole.Answer.abNextRecordId);
            ++wRead;
            continue;
        }
        // The reader lives outside the loop, so one reservation can serve several records. The id
        // is passed by value, which lets the same variable receive the next one.
        ret = reader.Read(wNext, slot, kSdrStoredBytes, &wNext);
        if (ret != IPMI_RET_OK)
            return ret;
        ++wRead;
    }
    m_wSdrCount = static_cast<unsigned short>(wRead);

    // Shared compact sensors: one record per sensor, appended behind the records read.
    for (unsigned j = 0; j < wRead; ++j) {
        unsigned char* r = m_pSdrList[j];
        // The low four bits give the number of sensors sharing the record; 0 and 1 both mean a
        // single sensor.
        const unsigned share = r[23] & 0x0F;
        if (r[3] != SDR_COMPACT_SENSOR || share <= 1)
            continue;
        // The record itself serves as the first sensor, so share - 1 slots are needed. With 50
        // records and a share of 4, the copies take slots 50 to 52 and the count becomes 53.
        if (m_wSdrCount + share - 1 > wRead + kSpareSlots || m_wSdrCount + share - 1 > m_wSdrCapacity)
            return IPMI_RET_SDR_FULL;
        // All copies are made before the loop below changes the original; otherwise they would
        // inherit the name suffix of the first sensor.
        for (unsigned k = 1; k < share; ++k)
            memcpy(m_pSdrList[m_wSdrCount + k - 1], r, kSdrSlotSize);
        const unsigned modifierType = (r[23] >> 4) & 3, modifierOffset = r[24] & 0x7F;
        const bool bInstances = (r[24] & 0x80) != 0;
        for (unsigned k = 0; k < share; ++k) {
            unsigned char* rec = k == 0 ? r : m_pSdrList[m_wSdrCount + k - 1];
            rec[7] = static_cast<unsigned char>(rec[7] + k);
            // Without the instance bit the sensors differ only in their number; entity instance
            // and name stay the same.
            if (!bInstances)
                continue;
            rec[9] = static_cast<unsigned char>(rec[9] + k);
            char szModifier[8] = "";
            // An offset of 1 gives " 1", " 2", " 3"; in the letter form an offset of 0 gives " A",
            // " B", " C".
            if (modifierType == 0)
                snprintf(szModifier, sizeof(szModifier), " %u", modifierOffset + k);
            else if (modifierType == 1)
                snprintf(szModifier, sizeof(szModifier), " %c", static_cast<char>('A' + modifierOffset + k));
            const unsigned nText = static_cast<unsigned>(strlen(szModifier));
            const unsigned char typeLength = rec[kIdCompact];
            const unsigned nId = typeLength & 0x1F;
            // Only names in 8-bit ASCII (type bits 11b) are extended, and only up to 16
            // characters; others stay as they are. "Fan" with " 1" becomes "Fan 1", and its
            // type/length byte goes from 0xC3 to 0xC5.
            if (nText > 0 && (typeLength & 0xC0) == 0xC0 && nId + nText <= 16) {
                memcpy(rec + kIdCompact + 1 + nId, szModifier, nText);
                rec[kIdCompact + 1 + nId + nText] = 0;
                rec[kIdCompact] = static_cast<unsigned char>(0xC0 | (nId + nText));
            }
        }
        // The outer loop stops at wRead, so the appended copies, which still carry the share
        // count, are not expanded again.
        m_wSdrCount = static_cast<unsigned short>(m_wSdrCount + share - 1);
    }
    PatchDeviceRelativeInstances();
    return IPMI_RET_OK;
}

// Gives FRU locators that share entity and instance distinct instances, since a lookup by that
// pair returns the first match only. The first record keeps its number and a later duplicate moves
// above the highest one in use: three records with instance 1 end up as 1, 2 and 3.
void CIPMI_COMM::PatchDeviceRelativeInstances()
{
    for (unsigned i = 0; i < m_wSdrCount; ++i) {
        auto* ri = reinterpret_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(m_pSdrList[i]);
        if (!ri->IsType11hAndEEPROM())
            continue;
        // The instance is taken before patching, so the comparisons below use the original number
        // even after the record has changed.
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

// `count` is the room in `indexes` on entry and the number of entries filled on return. With room
// for 4 and six matches, the first four are stored and nothing tells of the rest. A null `count`
// means no room, so `indexes` is not touched.
void CIPMI_COMM::BuildSdrList(unsigned short sensorType, unsigned short* count, unsigned short* indexes,
                              unsigned short recordTypes)
{
    const unsigned short wRoom = count != nullptr ? *count : 0;
    unsigned short n = 0;
    for (unsigned short i = 0; i < m_wSdrCount && n < wRoom; ++i) {
        const unsigned char type = m_pSdrList[i][3];
        // Bit 0 of recordTypes selects full sensors, bit 1 compact ones; 3 takes both.
        const bool bWanted =
            (type == SDR_FULL_SENSOR && (recordTypes & 1)) || (type == SDR_COMPACT_SENSOR && (recordTypes & 2));
        if (bWanted && m_pSdrList[i][12] == sensorType)
            indexes[n++] = i;
    }
    if (count != nullptr)
        *count = n;
}

// The type is tested before each cast, because the two locator types have their own RecordKey. The
// first match in list order is returned, null if there is none.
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

// The instance is either the number in the record or 0x100 plus a position among the entity's
// locators. FRU locators are searched first and the count runs on into the controller locators:
// with two FRU locators and one controller locator, 0x102 finds the controller. A byte cannot
// reach 0x100, so the two forms do not collide.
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
        // Controllers without a FRU are passed over and not counted, so they do not shift the
        // positions.
        if (r->RecordType() != SDR_MC_LOCATOR || r->Byte(12) != entityId ||
            !static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->IsType12hWithFRU())
            continue;
        if (r->Byte(13) == instance || instance == 0x100 + n)
            return r;
        ++n;
    }
    return nullptr;
}
