/*
 * Builds an XML report about a BMC from five tables: general data, FRU contents, event log,
 * sensors and microcontrollers. XML() does the start-up, owns the FRU buffers and passes a single
 * XMLOutput object through the table functions. Each function creates its table, adds rows, prints
 * it and writes it to the file; the first uses StoreTable and the others AppendTable, so
 * GeneralTable has to run first. The event log must be fetched before SelTable, and a failure
 * there ends the report after two tables.
 */
#include "BmcXmlReport.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcReportValues.h"
#include "BmcText.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiFru.h"
#include "XMLOutput.h"

namespace {
const char* const kReportFile = "BMCPROBE.xml";
const unsigned short kFruBufferSize = 12288;
// Size of the text buffers; reads request one byte less so that a terminating zero remains.
const unsigned short kTextRoom = 512;
const unsigned char kLinkLocal = 2;
// Column where the description starts in a translated event line. A line of exactly 77 characters
// is accepted and yields an empty description.
const size_t kSelLineMin = 77;

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns its own string, so several results can be used in one statement. Text beyond 511
// characters is cut off, and vsnprintf still terminates it.
std::string Format(const char* format, ...)
{
    char sz[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(sz, sizeof(sz), format, ap);
    va_end(ap);
    return sz;
}

// Prepares controller text for XML. Null becomes an empty string. sFilterXml gets a writable copy
// including the terminator, and its result is turned into a std::string before that copy is freed.
std::string Filtered(const char* text)
{
    std::string s(text != nullptr ? text : "");
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return sFilterXml(p.get());
}

// The closing null pointer ends the variable list of cells, as it does for the table header.
void Row(XMLOutput& x, const char* information, const std::string& value)
{
    x.AddTableEntry(information, value.c_str(), nullptr);
}

void GeneralTable(XMLOutput& x)
{
    const IPMI_DEVICE_ID& id = IpmiComm.m_DeviceId;
    x.CreateTable("IPMI General Informations");
    x.SetTableHeader("Information", "Value", nullptr);
    Row(x, "BMC Device ID", Format("0x%02X (%s)", id.DeviceId(), id.sSysId()));
    // The low four bits hold the revision; the upper bits carry other information in IPMI. A byte
    // of 0x81 gives revision 1.
    Row(x, "BMC Device Revision", Format("%u", id.m_ab[1] & 0x0F));
    Row(x, "BMC Manufacturer ID", Format("0x%05lX", static_cast<unsigned long>(id.ManufacturerId())));
    // The low byte comes first: 0x34 in byte 9 and 0x12 in byte 10 give 0x1234.
    Row(x, "BMC Product ID", Format("0x%04X", id.m_ab[9] | id.m_ab[10] << 8));
    Row(x, "Current Firmware Revision", Format("%s %s", id.sFirmwareRevision(), id.sAuxFWRevInfo()));
    // Neither a missing nor an empty build text produces a row.
    if (const char* build = IpmiComm.OstrelGetFirmwareBuild())
        if (*build != 0)
            Row(x, "Current Firmware Build", Filtered(build));
    if (IPMI_SDR_TYPE_C0H_22H_SDR_VERSION* sdrr = IpmiComm.VumiGetSDRRVersion())
        Row(x, "Current SDRR ID/Version", sdrr->sVersion());
    IPMI_COMM_OSTREL_EEPROM_VERSION versions[2] = {};
    if (IpmiComm.OstrelGetEEPROMVersions(versions) == IPMI_RET_OK) {
        Row(x, "Low Firmware Image", versions[0].sVersion());
        Row(x, "High Firmware Image", versions[1].sVersion());
    }
    unsigned short selector = 0, running = 0;
    if (IpmiComm.OstrelGetFirmwareSelector(&selector, &running) == IPMI_RET_OK) {
        // Matches the two version rows above: image 1 is the low one, image 2 the high one, and
        // other numbers appear as a question mark.
        Row(x, "Current Firmware Image", running == 1 ? "Low" : running == 2 ? "High" : "?");
        Row(x, "Firmware Selector", sFirmwareSelector(selector));
    }
    IPMI_GUID guid;
    IpmiComm.GetDeviceGUID(&guid);
    if (guid.Valid())
        Row(x, "Device GUID", guid.sGuid());
    IPMI_GUID system;
    if (IpmiComm.GetSystemGUID(&system) == IPMI_RET_OK && system.Valid())
        Row(x, "System GUID", system.sGuid());
    unsigned char buffer[kTextRoom] = {};
    unsigned short n = kTextRoom - 1;
    if (IpmiComm.VumiReadConfigSpace(kAssetTagValue, 0, &n, buffer) == IPMI_RET_OK)
        Row(x, "Asset Tag", Filtered(reinterpret_cast<char*>(buffer)));
    unsigned long minutes = 0;
    // An unreadable counter leaves the row out instead of showing zero hours.
    if (IpmiComm.GetPOHCounter(&minutes) == IPMI_RET_OK)
        Row(x, "PowerOn Hours", CIPMI_COMM::sPOHCounter(minutes));

    IpmiComm.GetChannelInfo();
    // 0xFF means that no LAN channel has delivered the setting. If several do, the last one
    // determines the row written after the loop.
    unsigned char serviceLan = 0xFF;
    for (unsigned short i = 0; i < IpmiComm.m_wChannelCount; ++i) {
        const unsigned char* entry = IpmiComm.m_pChannelList[i];
        if ((entry[1] & 0x7F) != kLanMedium)
            continue;
        const unsigned short channel = entry[0] & 0x0F;
        unsigned char data[32] = {};
        // The call replaces the length with the number of bytes received, so it is set again
        // before each request, and the answer is used only if it is long enough.
        unsigned short length = 6;
        if (IpmiComm.GetLANConfigParm(channel, 5, 0, &length, data) == IPMI_RET_OK && length >= 6)
            Row(x, "MAC Address", sMAC(data));
        length = 4;
        if (IpmiComm.GetLANConfigParm(channel, 3, 0, &length, data) == IPMI_RET_OK && length >= 4)
            Row(x, "IP Address", sIP(data, 0));
        length = 4;
        if (IpmiComm.GetLANConfigParm(channel, 6, 0, &length, data) == IPMI_RET_OK && length >= 4)
            Row(x, "Subnet Mask", sIP(data, 0));
        length = 1;
        if (IpmiComm.GetLANConfigParm(channel, 4, 0, &length, data) == IPMI_RET_OK && length >= 1)
            Row(x, "IP Address Source", sIPAddressSource(data[0]));
        length = 1;
        if (IpmiComm.GetLANConfigParm(channel, kServiceLanParameter, 0, &length, data) == IPMI_RET_OK && length >= 1)
            serviceLan = data[0];
    }
    unsigned char port = 0;
    n = 1;
    // The row combines two sources and appears only if both were read: the port from the
    // configuration space and the enable bit, bit 0, from a LAN channel.
    if (IpmiComm.VumiReadConfigSpace(kServicePortValue, 0, &n, &port) == IPMI_RET_OK && serviceLan != 0xFF)
        Row(x, "Service LAN / Port",
            Format("%s / %s", (serviceLan & 1) ? "Enabled" : "Disabled", port == 0 ? "Management" : "Shared"));
    // The buffer still holds the asset tag. Without clearing, a shorter name would keep its tail:
    // "bmc1" read over "RACK-0042" would show as "bmc1-0042".
    memset(buffer, 0, sizeof(buffer));
    n = kTextRoom - 1;
    if (IpmiComm.VumiReadConfigSpace(kDnsNameValue, 0, &n, buffer) == IPMI_RET_OK)
        Row(x, "DNS Name", Filtered(reinterpret_cast<char*>(buffer)));
    IPMI_COMM_OSTREL_IPV6_CONFIG ipv6;
    if (IpmiComm.OstrelGetIPv6Info(&ipv6) == IPMI_RET_OK && ipv6.bEnabled != 0)
        for (unsigned short i = 0; i < ipv6.bAddressCount; ++i)
            if (ipv6.abAddressType[i] == kLinkLocal)
                Row(x, "IPv6 Link Local Address", Format("%s/%u", ipv6.aAddress[i].sAddress(), ipv6.abPrefixLength[i]));
    unsigned short sdCard = 0;
    if (IpmiComm.OstrelMiscControl(kSdCardIndex, &sdCard) == IPMI_RET_OK)
        Row(x, "SDCard Status", CIPMI_COMM::sOstrelSDCardStatus(sdCard));
    x.PrintContents();
    x.StoreTable(kReportFile);
}

// An empty field counts as absent, so SetFirst moves on to the next candidate.
bool Present(FRU_FIELD* f) { return f != nullptr && f->Length != 0; }

// The first present field of the list, filtered.
bool SetFirst(XMLOutput& x, unsigned long column, std::initializer_list<FRU_FIELD*> fields)
{
    // The order of the list is the order of preference. If no field is present, the column is not
    // set and false is returned.
    for (FRU_FIELD* f : fields) {
        if (!Present(f))
            continue;
        char sz[kTextRoom];
        x.SetTableColumn(column, Filtered(f->GetAsString(sz, kTextRoom - 1)));
        return true;
    }
    return false;
}

// Adds one row for each FRU device that can be read and parsed; others are skipped without a row.
// The buffer must hold kFruBufferSize bytes, and both it and the FRU object are reused from device
// to device.
void FruTable(XMLOutput& x, unsigned char* buffer, FRU& fru)
{
    x.CreateTable("IPMI FRU IdProm Information");
    x.SetTableHeader("IdString", "Manufacturer", "ProductName", "PartNumber", "SerialNumber", "DateTime", "Version",
                     "Variant", nullptr);
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
        IPMI_SDR* r = IpmiComm.Sdr(i);
        auto* fruLocator = static_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(r);
        auto* mcLocator = static_cast<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD*>(r);
        // Two record kinds lead to FRU data: an EEPROM locator of type 11h whose byte 11, the
        // device type modifier, is 0x02 for IPMI FRU inventory, and a controller locator of type
        // 12h with a FRU. Both pointers address the same record, and this flag later selects the
        // matching name.
        const bool bFru = fruLocator->IsType11hAndEEPROM() && r->Byte(11) == 0x02;
        if (!bFru && !mcLocator->IsType12hWithFRU())
            continue;
        // Set again for each device because the read changes it to the actual size.
        unsigned short length = kFruBufferSize;
        if (IpmiComm.ReadFRUInformation(fruLocator, &length, buffer) != IPMI_RET_OK)
            continue;
        // Removes the previous device's fields, which could otherwise appear in this row.
        fru.Clear();
        if (fru.ScanRawData(buffer, length) != FRU_RET_OK)
            continue;
        x.SetTableColumn(0, std::string(bFru ? fruLocator->sIDString() : mcLocator->sIDString()));
        FRU_BOARDINFOAREA& b = fru.Board;
        FRU_PRODUCTINFOAREA& p = fru.Product;
        FRU_CHASSISINFOAREA& c = fru.Chassis;
        // Board data is preferred to product data, and chassis data comes last.
        SetFirst(x, 1, {b.BoardManufacturer(), p.ManufacturerName()});
        SetFirst(x, 2, {b.BoardProductName(), p.ProductName()});
        SetFirst(x, 3, {b.BoardPartNumber(), p.ProductPartModelNumber(), c.ChassisPartNumber()});
        SetFirst(x, 4, {b.BoardSerialNumber(), p.ProductSerialNumber(), c.ChassisSerialNumber()});
        // The board date is taken first. Failing that, the first custom product field is used if
        // it has exactly three bytes, the size of an IPMI manufacturing date. Zero counts as no
        // date in both cases.
        if (b.Present && b.ManufacturingDateTime.GetAsDWord() != 0)
            x.SetTableColumn(5, std::string(b.ManufacturingDateTime.GetAsDateTimeString()));
        else if (p.CustomInfo(0)->Length == 3 && p.CustomInfo(0)->GetAsDWord() != 0)
            x.SetTableColumn(5, std::string(p.CustomInfo(0)->GetAsDateTimeString()));
        SetFirst(x, 6, {b.CustomInfo(0), p.ProductVersion()});
        SetFirst(x, 7, {c.CustomInfo(0)});
        // Without arguments, this completes the row from the columns set above.
        x.AddTableEntry();
    }
    x.PrintContents();
    x.AppendTable(kReportFile);
}

// Both positions are inclusive, so 4 to 22 yields 19 characters. A start beyond the end gives an
// empty string, and substr shortens a range that runs past it.
std::string Cut(const std::string& line, size_t from, size_t to)
{
    return from < line.size() ? line.substr(from, to - from + 1) : std::string();
}

void SelTable(XMLOutput& x)
{
    x.CreateTable("IPMI System Event Log (SEL)");
    x.SetTableHeader("Num", "DateTime", "Severity", "Code", "Description", nullptr);
    // Runs from the last entry to the first. The index is one too high on purpose: with three
    // entries it translates 2, 1 and 0, and stopping at 1 keeps the unsigned counter from
    // wrapping. An empty log skips the loop.
    for (unsigned short index = IpmiComm.m_wSelCount; index >= 1; --index) {
        IpmiComm.TranslateSELEntry(static_cast<unsigned short>(index - 1));
        const std::string line = IpmiComm.SelLine();
        if (line.size() < kSelLineMin)
            continue;
        // These positions follow the fixed layout of the translated line, so a change to that
        // layout must be repeated here. Severity stands behind the code in the line but before it
        // in the table.
        x.SetTableColumn(0, Cut(line, 0, 2));
        x.SetTableColumn(1, Cut(line, 4, 22));
        x.SetTableColumn(2, Cut(line, 64, 71));
        x.SetTableColumn(3, Cut(line, 55, 62));
        x.SetTableColumn(4, Filtered(line.c_str() + kSelLineMin));
        x.AddTableEntry();
    }
    x.PrintContents();
    x.AppendTable(kReportFile);
}

void SensorTable(XMLOutput& x)
{
    x.CreateTable("IPMI Sensors");
    x.SetTableHeader("SensorType", "EntityID-Instance", "IdString", "Value", "Units", "Status", nullptr);
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
        auto* r = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(IpmiComm.Sdr(i));
        if (r->RecordType() != SDR_FULL_SENSOR && r->RecordType() != SDR_COMPACT_SENSOR)
            continue;
        unsigned short status = 0;
        // A value no sensor delivers, used to recognise a missing reading; the cell then shows a
        // dash, as it does for an absent entity.
        long double value = LDBL_MAX;
        char* text = nullptr;
        IpmiComm.GetSensorReading(r, &status, &value, &text);
        // The name lies at a different offset in full and compact records, so the cast must follow
        // the record type.
        const char* idString =
            r->RecordType() == SDR_FULL_SENSOR
                ? r->sIDString()
                : static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(IpmiComm.Sdr(i))->sIDString();
        const char* units = r->sSensorUnits();
        // The strings own their text, which keeps the pointers passed to AddTableEntry valid
        // during the call. Values are padded to eight characters with two decimals, so 12.1 is
        // preceded by three spaces and shown as 12.10.
        const std::string cells[] = {
            IPMI_SDR::sSensorType(r->Byte(12)),
            Format("%s - %02X", IPMI_SDR::sEntityID(r->Byte(8)), r->Byte(9)),
            Filtered(idString),
            value == LDBL_MAX || status == SENSOR_ENTITY_ABSENT ? std::string("-") : Format("%8.2Lf", value),
            Filtered(units == nullptr || *units == 0 ? "-" : units),
            Filtered(text),
        };
        x.AddTableEntry(cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), cells[4].c_str(),
                        cells[5].c_str(), nullptr);
    }
    x.PrintContents();
    x.AppendTable(kReportFile);
}

void PicTable(XMLOutput& x)
{
    x.CreateTable("Microcontroller / PIC Information");
    x.SetTableHeader("Class", "SubClass", "HW_Version", "SW_Version", "Bootloader", "UUID", "Description", nullptr);
    // If the allocation fails, the loop does not run and the table is still written, with its
    // header alone.
    std::unique_ptr<IPMI_COMM_VUMI_PIC_INFO_LIST> list(new (std::nothrow) IPMI_COMM_VUMI_PIC_INFO_LIST);
    if (list)
        IpmiComm.OtGetPicInfos(*list);
    for (unsigned short i = 0; list && i < list->wCount; ++i) {
        IPMI_COMM_VUMI_PIC_INFO& e = list->aEntries[i];
        // The description may fill its array without a terminator, so strnlen limits the copy to
        // the array size.
        const std::string cells[] = {
            IPMI_COMM_VUMI_PIC_INFO::sPicClass(e.PicClass()),
            e.sPicSubClass(),
            Format("%02X", e.HwVersion()),
            Format("%02X", e.bSoftware),
            Format("%X", e.BootLoader()),
            e.sUUID(),
            std::string(e.szDescription, strnlen(e.szDescription, sizeof(e.szDescription))),
        };
        x.AddTableEntry(cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), cells[4].c_str(),
                        cells[5].c_str(), cells[6].c_str(), nullptr);
    }
    x.PrintContents();
    x.AppendTable(kReportFile);
}
}  // namespace

unsigned short XML()
{
    if (IpmiComm.Startup() != IPMI_RET_OK)
        return IPMI_RET_FAILED;
    // Both are allocated before the first table is written, so running out of memory here leaves
    // the report file untouched.
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[kFruBufferSize]);
    std::unique_ptr<FRU> pFru(new (std::nothrow) FRU);
    if (!pBuffer || !pFru)
        return IPMI_RET_MEMORY;
    XMLOutput x;
    GeneralTable(x);
    FruTable(x, pBuffer.get(), *pFru);
    // SelTable works on the entries and the count obtained here. On failure the error code is
    // returned, and the sensor and microcontroller tables are left out as well.
    const unsigned short ret = IpmiComm.GetSELEntries();
    if (ret != IPMI_RET_OK)
        return ret;
    SelTable(x);
    SensorTable(x);
    PicTable(x);
    return IPMI_RET_OK;
}
