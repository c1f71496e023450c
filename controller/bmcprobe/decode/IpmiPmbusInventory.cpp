/*
 * Keeps the inventory values read from PMBus controllers and prints them as a listing or as a
 * sectioned report. SetValue stores raw bytes with their length, and a nonzero length is the only
 * mark that an item was read; the lookups and printers depend on it. m_pPowerMeter must be set
 * before Dump or SCD, which otherwise print nothing. Controllers count from 0 in the stored arrays
 * but from 1 in the power meter record.
 */
#include "IpmiPmbusInventory.h"

#include <cstring>

#include "BmcText.h"

namespace {
struct Item {
    const char* name;
    unsigned char command;
    bool word;
    bool version;
};
// The row position is the item number, so moving a row changes the command and name that belong to
// stored values.
const Item kItems[kPmbusItems] = {
    {"MFR_ID", 0x99, false, false},
    {"MFR_MODEL", 0x9A, false, false},
    {"MFR_REVISION", 0x9B, false, false},
    {"MFR_LOCATION", 0x9C, false, false},
    {"MFR_DATE", 0x9D, false, false},
    {"MFR_SERIAL", 0x9E, false, false},
    {"IC_DEVICE_ID", 0xAD, false, false},
    {"IC_DEVICE_REV", 0xAE, false, false},
    {"FW_REVISION", 0xDD, false, true},
    {"HW_COMPATIBILITY", 0xD8, true, false},
    {"FW_REVISIONX", 0xE5, false, true},
    {"HW_COMPATIBILITYX", 0xE0, true, false},
    {"FW_REVISION_ASCII", 0xD7, false, false},
};
}  // namespace

PMBUS_INVENTORY_INFO::PMBUS_INVENTORY_INFO()
{
    m_pPowerMeter = nullptr;
    memset(m_awLength, 0, sizeof(m_awLength));
    memset(m_abValue, 0, sizeof(m_abValue));
    m_wPowerSupplies = 0;
}

unsigned short PMBUS_INVENTORY_INFO::Command(unsigned short item)
{
    return item < kPmbusItems ? kItems[item].command : 0;
}

const char* PMBUS_INVENTORY_INFO::sDesignation(unsigned short item)
{
    return item < kPmbusItems ? kItems[item].name : "?";
}

bool PMBUS_INVENTORY_INFO::IsWordItem(unsigned short item) { return item < kPmbusItems && kItems[item].word; }

bool PMBUS_INVENTORY_INFO::ItemRead(unsigned short c, unsigned short item) const
{
    return c < kPmbusControllers && item < kPmbusItems && m_awLength[c][item] != 0;
}

bool PMBUS_INVENTORY_INFO::ControllerPresent(unsigned short c) const
{
    for (unsigned short item = 0; item < kPmbusItems; ++item)
        if (ItemRead(c, item))
            return true;
    return false;
}

void PMBUS_INVENTORY_INFO::SetValue(unsigned short c, unsigned short item, const unsigned char* data,
                                    unsigned short length)
{
    if (c >= kPmbusControllers || item >= kPmbusItems)
        return;
    if (length > kPmbusBlockMax)
        length = kPmbusBlockMax;
    // Clearing the whole slot first keeps the tail of an older, longer value from showing behind a
    // shorter one. Input above kPmbusBlockMax is cut without notice, and length 0 makes the item
    // count as unread again.
    memset(m_abValue[c][item], 0, kPmbusValueBytes);
    memcpy(m_abValue[c][item], data, length);
    m_awLength[c][item] = length;
}

const char* PMBUS_INVENTORY_INFO::sInfoValue(unsigned short c, unsigned short item)
{
    static char s_sz[kPmbusValueBytes + 16];
    s_sz[0] = 0;
    if (!ItemRead(c, item))
        return s_sz;
    const unsigned char* v = m_abValue[c][item];
    if (kItems[item].version) {
        // The bytes are stored lowest part first and printed in decimal: 03h, 02h, 10h becomes
        // "16.02.03".
        snprintf(s_sz, sizeof(s_sz), "%02u.%02u.%02u", v[2], v[1], v[0]);
        return s_sz;
    }
    memcpy(s_sz, v, kPmbusValueBytes);
    s_sz[kPmbusValueBytes - 1] = 0;
    return strtrim(s_sz, 0, 1);
}

int PMBUS_INVENTORY_INFO::CmdType(unsigned short c) const
{
    // The X pair wins when both pairs were read. Half a pair does not count, so a controller with
    // only one item of each gives -1.
    if (ItemRead(c, PMBUS_FW_REVISIONX) && ItemRead(c, PMBUS_HW_COMPATIBILITYX))
        return 1;
    if (ItemRead(c, PMBUS_FW_REVISION) && ItemRead(c, PMBUS_HW_COMPATIBILITY))
        return 0;
    return -1;
}

void PMBUS_INVENTORY_INFO::Dump()
{
    if (m_pPowerMeter == nullptr)
        return;
    for (unsigned short n = 1; n <= kPmbusControllers; ++n) {
        const unsigned short address = m_pPowerMeter->PMBusInterfaceI2CAddress(n);
        // Address 0 also comes back for a meter type without PMBus, so such a record lists no
        // controllers.
        if (address == 0)
            continue;
        printf("PMBus Controller %u:\n", n);
        printf("  I2C Bus/Address   = 0x%02X/0x%02X\n", m_pPowerMeter->PMBUsInterfaceI2CBus(n), address);
        const unsigned short c = n - 1;
        for (unsigned short item = 0; item < kPmbusItems; ++item)
            if (ItemRead(c, item))
                printf("  %-17.17s = \"%s\"\n", sDesignation(item), sInfoValue(c, item));
        if (!ControllerPresent(c))
            printf("  <Not Present>");
        printf("\n");
    }
}

// Goes by the stored values alone: a controller with no item read gets no section, whereas Dump
// lists a configured one as not present.
void PMBUS_INVENTORY_INFO::SCD(FILE* report)
{
    if (m_pPowerMeter == nullptr || report == nullptr)
        return;
    for (unsigned short c = 0; c < kPmbusControllers; ++c) {
        if (!ControllerPresent(c))
            continue;
        fprintf(report, m_wPowerSupplies ? "[PowerSupply%u]\n" : "[PMBusController%u]\n", c + 1);
        for (unsigned short item = 0; item < kPmbusItems; ++item)
            if (ItemRead(c, item))
                fprintf(report, "  %s=\"%s\"\n", sDesignation(item), sInfoValue(c, item));
        if (m_wPowerSupplies) {
            // The model is fetched again because sInfoValue's static buffer now holds the last
            // item printed.
            const char* model = sInfoValue(c, PMBUS_MFR_MODEL);
            if (model[0] != 0)
                fprintf(report, "  TYPCONTROLPSU=\"%s\"\n", model);
        }
        fprintf(report, "\n");
    }
}
