/*
 * Prints the sensor table, the event log and the sensor data records held by the shared IpmiComm
 * object, and clears the event log on request. The three listings call Startup first and hand a
 * failure to ListingFailed, which describes the last request on standard error while the tables go
 * to standard output. After that the code walks the counts and buffers that IpmiComm filled.
 * Records are reached through a base pointer and cast according to their type byte, and for OEM
 * records by subtype once the manufacturer has been checked.
 */
#include "BmcListings.h"

#include <cfloat>
#include <cstdio>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcText.h"
#include "IpmiCommandLayouts.h"

// Works from IpmiComm.m_LastRequest rather than from an argument, so call it straight after the
// failure, before another command is sent. The caller passes the result it got, which may differ
// from the one recorded for that request.
void ListingFailed(const char* pszListing, unsigned short ret)
{
    const IPMI_LAST_REQUEST& last = IpmiComm.m_LastRequest;
    const char* pszName = IpmiCommandName(last.wNetFnLun, last.wCommand);
    char szWhat[48];
    // Results just above IPMI_RET_CC_BASE carry a completion code in their offset: base + C1h
    // prints as "completion code C1h". The base value itself and everything outside the 255 codes
    // above it print as a four-digit result word.
    if (ret > IPMI_RET_CC_BASE && ret <= IPMI_RET_CC_BASE + 0xFF)
        snprintf(szWhat, sizeof(szWhat), "completion code %02Xh", static_cast<unsigned>(ret - IPMI_RET_CC_BASE));
    else
        snprintf(szWhat, sizeof(szWhat), "result %04Xh", ret);
    char szCommand[80];
    if (pszName != nullptr)
        snprintf(szCommand, sizeof(szCommand), "%s (NetFn/LUN %02Xh, command %02Xh)", pszName, last.wNetFnLun,
                 last.wCommand);
    else
        snprintf(szCommand, sizeof(szCommand), "NetFn/LUN %02Xh, command %02Xh", last.wNetFnLun, last.wCommand);
    // The last command sent either gave this result or answered before the operation found the answer wanting.
    fprintf(stderr, "%s: %s %s: %s\n", pszListing, szCommand, last.wResult == ret ? "failed" : "answered", szWhat);
}

// Prints one row for each full or compact sensor record and passes over the other record types.
// The result of GetSensorReading is not examined; what it left in the three output variables
// decides what the row shows.
void SensorInfo()
{
    const unsigned short ret = IpmiComm.Startup();
    if (ret != 0) {
        ListingFailed("SENSORINFO", ret);
        return;
    }
    printf("RT SN SensorType              ET EntityID/Instance          IdString         Units        Value    Status  "
           "                 \n");
    printf("-- -- ----------------------- -- -------------------------- ---------------- ------------ -------- "
           "-------------------------\n");
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
        auto* r = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(IpmiComm.Sdr(i));
        if (r->RecordType() != SDR_FULL_SENSOR && r->RecordType() != SDR_COMPACT_SENSOR)
            continue;
        unsigned short status = 0;
        // LDBL_MAX stands for "no value". It has to be set anew for each record, otherwise a
        // sensor without a reading would show the number of the sensor before it.
        long double value = LDBL_MAX;
        char* text = nullptr;
        IpmiComm.GetSensorReading(r, &status, &value, &text);
        printf("%02X %02X %02X %-20.20s %02X %02X/%02X %-20.20s %-16.16s %-12.12s ", r->RecordType(), r->Byte(7),
               r->Byte(12), IPMI_SDR::sSensorType(r->Byte(12)), r->Byte(13), r->Byte(8), r->Byte(9),
               IPMI_SDR::sEntityID(r->Byte(8)), r->sIDString(), r->sSensorUnits());
        // An absent entity shows a dash even when a number came back. The dash is padded to eight
        // characters, the same width as the number, so the status column stays aligned.
        if (value == LDBL_MAX || status == SENSOR_ENTITY_ABSENT)
            printf("-       ");
        else
            printf("%-8.2Lf", value);
        printf(" %-25.25s\n", text != nullptr ? text : "");
    }
    printf("\n");
}

// Goes over the stored entries three times: a decoded dump, the raw bytes, then the translated
// lines. Startup and GetSELEntries share one result, so either failure is reported by the same
// call and nothing is listed.
void Sel()
{
    unsigned short ret = IpmiComm.Startup();
    if (ret == 0)
        ret = IpmiComm.GetSELEntries();
    if (ret != 0) {
        ListingFailed("SEL", ret);
        return;
    }
    // The count is taken once, so number 5 means the same entry in all three passes.
    const unsigned short n = IpmiComm.m_wSelCount;
    for (unsigned short i = 0; i < n; ++i)
        reinterpret_cast<const IPMI_SEL_RECORD*>(IpmiComm.m_pSelEntries[i])->Dump(static_cast<unsigned short>(i + 1));
    unsigned long seconds = 0;
    // A failed time request only drops this line; the rest of the listing does not depend on it.
    if (IpmiComm.GetSELTime(&seconds) == 0)
        printf("SELTime: 0x%08lX = %s\n\n", seconds, stime(static_cast<uint32_t>(seconds)));
    IpmiComm.m_SelInfo.Dump();
    IpmiComm.m_SelAllocationInfo.Dump();
    printf("Num R-ID   Raw[3-16]\n");
    printf("--- ----   -----------------------------------------\n");
    for (unsigned short i = 0; i < n; ++i) {
        const unsigned char* b = IpmiComm.m_pSelEntries[i];
        // The record ID is stored low byte first: bytes 34h 12h print as 1234. The heading counts
        // bytes from 1, so Raw[3-16] is b[2] to b[15].
        printf("%03u %04X - %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X\n", i + 1u,
               b[0] | b[1] << 8, b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
               b[15]);
    }
    printf("\n");
    printf("Num Date       Time     EventCode     SensorName       ErrCode  Severity CSS Description\n");
    printf("--- ---------- -------- ------------- ---------------- -------- -------- --- "
           "------------------------------------------------------\n");
    for (unsigned short i = 0; i < n; ++i) {
        // TranslateSELEntry has to come first, because SelLine takes no index and gives the line
        // for the entry just translated.
        IpmiComm.TranslateSELEntry(i);
        printf("%s\n", IpmiComm.SelLine());
    }
    printf("\n");
}

// Unlike the listings, it neither calls Startup nor prints a failure itself; the caller gets the
// result of ClearSEL unchanged.
unsigned short ClearSel()
{
    printf("Clearing SEL ...\n\n");
    return IpmiComm.ClearSEL();
}

namespace {
// Converts five raw reading bytes of the record to sensor units, fetches the thresholds from the
// controller, and passes everything to the record's own Dump. A value left at LDBL_MAX tells Dump
// that there is nothing to show for it.
void DumpFull(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* r)
{
    long double v[5];
    for (long double& x : v)
        x = LDBL_MAX;
    const unsigned char flags = r->Byte(30);
    // A raw byte is converted when its flag bit is set or when it is not zero. With flag 0, a byte
    // of 00h leaves LDBL_MAX, while 50h is still converted; with flag 1, 00h counts as a real
    // value.
    if ((flags & 1) || r->Byte(31))
        IpmiComm.ConvertRawValue(r, r->Byte(31), &v[0]);
    if ((flags & 2) || r->Byte(32))
        IpmiComm.ConvertRawValue(r, r->Byte(32), &v[1]);
    if ((flags & 4) || r->Byte(33))
        IpmiComm.ConvertRawValue(r, r->Byte(33), &v[2]);
    // These two bytes have no flag bit tested here, so they are converted whatever they hold, zero
    // included.
    IpmiComm.ConvertRawValue(r, r->Byte(34), &v[3]);
    IpmiComm.ConvertRawValue(r, r->Byte(35), &v[4]);
    long double t[6], re[6];
    IpmiComm.GetSensorThresholds(r, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &re[0], &re[1], &re[2], &re[3], &re[4],
                                 &re[5]);
    r->Dump(v[0], v[1], v[2], v[3], v[4], t[0], t[1], t[2], t[3], t[4], t[5], re[0], re[1], re[2], re[3], re[4], re[5]);
}

// Prints the manufacturer for any OEM record, but decodes further only for the maker's own, since
// the subtype numbers have a meaning only under that manufacturer. A subtype without a case gets
// the common header dump alone.
void DumpOem(IPMI_SDR_TYPE_C0H_QLT_HEADER* r, unsigned& fanIndex)
{
    printf("ManufacturerID               = 0x%06lX\n\n", static_cast<unsigned long>(r->ManufacturerId()));
    if (!r->IsMakers())
        return;
    r->Dump();
    switch (r->Subtype()) {
    case 0x03:
        // The index counts fan control records over the whole repository, not within one record,
        // which is why the caller owns the counter and passes it by reference.
        printf("*Index                       = %u\n", fanIndex++);
        static_cast<IPMI_SDR_TYPE_C0H_03H_FAN_CONTROL*>(r)->Dump();
        break;
    case 0x22: static_cast<IPMI_SDR_TYPE_C0H_22H_SDR_VERSION*>(r)->Dump(); break;
    case 0x2C: static_cast<IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION*>(r)->Dump(); break;
    case 0x2B: static_cast<IPMI_SDR_TYPE_C0H_2BH_HARDWARE_INFORMATION*>(r)->Dump(); break;
    case 0x31: static_cast<IPMI_SDR_TYPE_C0H_31H*>(r)->Dump(); break;
    case 0x33: static_cast<IPMI_SDR_TYPE_C0H_33H_2*>(r)->Dump(); break;
    case 0x34: static_cast<IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS*>(r)->Dump(); break;
    case 0x35: static_cast<IPMI_SDR_TYPE_C0H_35H_PCIE_ADD_IN_CARD*>(r)->Dump(); break;
    default: break;
    }
}
}  // namespace

// Makes two passes over the repository: first each record in detail with its stored bytes, then a
// summary table with one row per record. Record types without a case still get the base dump, the
// hex bytes and a summary row with their ID and type.
void Sdrr()
{
    const unsigned short ret = IpmiComm.Startup();
    if (ret != 0) {
        ListingFailed("SDRR", ret);
        return;
    }
    unsigned fanIndex = 0;
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
        IPMI_SDR* r = IpmiComm.Sdr(i);
        r->Dump();
        switch (r->RecordType()) {
        case SDR_FULL_SENSOR: DumpFull(static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(r)); break;
        case SDR_COMPACT_SENSOR: static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r)->Dump(); break;
        case SDR_EVENT_ONLY: static_cast<IPMI_SDR_TYPE_03H_EVENT_ONLY_RECORD*>(r)->Dump(); break;
        case SDR_GENERIC_LOCATOR: static_cast<IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD*>(r)->Dump(); break;
        case SDR_FRU_LOCATOR: static_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(r)->Dump(); break;
        case SDR_MC_LOCATOR:
            static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r)->Dump();
            break;
        case SDR_OEM: DumpOem(static_cast<IPMI_SDR_TYPE_C0H_QLT_HEADER*>(r), fanIndex); break;
        default: break;
        }
        // Only the bytes stored: a record longer than its slot is shown up to byte 64.
        const unsigned stored = r->RecordLength() + 5u < kSdrStoredBytes ? r->RecordLength() + 5u : kSdrStoredBytes;
        // Deb is raised only around the hex dump and then put back, so the debug setting chosen
        // for the run still holds for the commands that follow.
        const unsigned short saved = Deb;
        Deb = 1;
        // RecordLength does not count the five header bytes. A length of 43 dumps 48 bytes, while
        // a length of 60 would need 65 and is cut to the slot.
        dumphex(r->Bytes(), stored);
        Deb = saved;
        printf("\n\n");
    }
    printf("NumberOfSDRs = %u\n\n", IpmiComm.m_wSdrCount);
    printf("R-ID Type Owner/ LUN Sensor/ EntityID SensorType  DeviceType IDString\n");
    printf("          DevAdr     FRU-Num Instance E/RTypeCode Modifier\n");
    printf("---- ---- ------ --- ------- -------- ----------- ---------- -----------------------\n");
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
        IPMI_SDR* r = IpmiComm.Sdr(i);
        printf("%04X %02X   ", r->RecordId(), r->RecordType());
        switch (r->RecordType()) {
        case SDR_FULL_SENSOR:
        case SDR_COMPACT_SENSOR:
            printf("%02X     %02X  %02X      %02X-%02X    %02X-%02X                  %s", r->Byte(5), r->Byte(6),
                   r->Byte(7), r->Byte(8), r->Byte(9), r->Byte(12), r->Byte(13), r->sIDString());
            break;
        case SDR_EVENT_ONLY:
            // Event-only records keep the sensor type and event type code in bytes 10 and 11, not
            // 12 and 13 as full and compact records do, so the two cases cannot be merged.
            printf("%02X     %02X  %02X      %02X-%02X    %02X-%02X                  %s", r->Byte(5), r->Byte(6),
                   r->Byte(7), r->Byte(8), r->Byte(9), r->Byte(10), r->Byte(11), r->sIDString());
            break;
        case SDR_GENERIC_LOCATOR:
        case SDR_FRU_LOCATOR:
            // Locator records fill the same columns from other offsets: byte 7 goes before byte 6,
            // the entity comes from bytes 12 and 13, and the device type and modifier from bytes
            // 10 and 11.
            printf("%02X     %02X  %02X      %02X-%02X                %02X-%02X      %s", r->Byte(5), r->Byte(7),
                   r->Byte(6), r->Byte(12), r->Byte(13), r->Byte(10), r->Byte(11), r->sIDString());
            break;
        case SDR_MC_LOCATOR:
            printf("%02X                 %02X-%02X                           %s", r->Byte(5), r->Byte(12), r->Byte(13),
                   r->sIDString());
            break;
        case SDR_OEM: {
            auto* o = static_cast<IPMI_SDR_TYPE_C0H_QLT_HEADER*>(r);
            printf("%06lX", static_cast<unsigned long>(o->ManufacturerId()));
            // For another manufacturer the row ends after the ID, because its subtype byte cannot
            // be named here.
            if (o->IsMakers()) {
                printf("                      %02X                     %s ", o->Subtype(), o->sOEMSubtype());
                if (o->Subtype() == 0x22)
                    printf("(%s)", static_cast<IPMI_SDR_TYPE_C0H_22H_SDR_VERSION*>(o)->sVersion());
                else if (o->Subtype() == 0x2C)
                    printf("(%s)",
                           static_cast<IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION*>(o)->sFanControlDescription());
            }
            break;
        }
        default: break;
        }
        printf("\n");
    }
    printf("\n");
}
