// Microcontroller inventory: entries from device and FRU locators, the OEM version
// list (F5h/4Fh) and a probe of I2C bus 9, with their extra registers and UUIDs.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiLocatorRecords.h"
#include "IpmiSdr.h"
#include "OemPicInventory.h"

namespace {
// Sixteen registers, as many as abUuid has bytes; kPicRegisterEnd stops the read loop, so a longer
// list would write past that array.
const unsigned char kUuidRegisters[] = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,           0x58,
                                        0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, kPicRegisterEnd};
const unsigned short kPicFirstRegisters = 3;
// This next-record id ends the walk in OtGetPicVersionInfo.
const unsigned short kLastRecord = 0xFFFF;
const unsigned char kProbeBus = 9;
// Returned as a status by OtGetPicInfoAddon when an entry has no slave address, although it has
// the same value as kLastRecord.
const unsigned short kNoAddress = 0xFFFF;

// One "  name<pad>= value" line of the register image dumps.
void Line(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(const char* name, const char* format, ...)
{
    printf("  %-25s= ", name);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
}

// The defined (class, subclass) pairs: the highest subclass of each class, or a list.
struct SubClassNames {
    const char* pszClass;
    unsigned short wLast;
};
// Indexed by the class number, so the order must match the table in sPicClass. For classes 9 and
// 12 sPicSubClass returns its own texts and does not print the name given here.
const SubClassNames kSubClasses[] = {{"FanBoard", 7},
                                     {"MainBoardController", 6},
                                     {"PowerBoard", 14},
                                     {"LcdPanel", 2},
                                     {"PowerController", 0},
                                     {"BatteryBackup", 0},
                                     {"SgpioBackplane", 12},
                                     {"PowerCapController", 0},
                                     {"Coprocessor", 1},
                                     {"Bridge", 1},
                                     {"PciRiser", 2},
                                     {"Expander", 0},
                                     {"SgpioBackplaneGen10", 0},
                                     {"RaidController", 0}};
}  // namespace

// A value lands in the image at its position in this list, not at its register number: register
// 0x30 is the 25th entry and so becomes m_abImage[24]. Inserting or reordering registers shifts
// the indexes that Gen, Dump and SCD use.
const unsigned char PIC_SGX_SGP::RegisterList[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,           0x09,
                                                   0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,           0x13,
                                                   0x14, 0x15, 0x16, 0x17, 0x30, 0x31, 0x32, 0x33, kPicRegisterEnd};
static_assert(sizeof(PIC_SGX_SGP::RegisterList) == kPicImageBytes + 1, "SGPIO register list fills the image");
// The register numbers have gaps but the image has none: 0x10 goes to byte 4, 0x17 to byte 11 and
// 0x20 to byte 18. The 24 values leave the last four image bytes at zero.
const unsigned char PIC_BRG_RAID::RegisterList[] = {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12,           0x13, 0x14,
                                                    0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,           0x1C, 0x1D,
                                                    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, kPicRegisterEnd};
static_assert(sizeof(PIC_BRG_RAID::RegisterList) <= kPicImageBytes + 1, "bridge register list fits the image");

// Derives the backplane generation from the image's own copy of registers 0 and 1; 0 means
// unknown. Bytes 0x16 and 0x2A give class 6 and subclass 5, hence generation 2. An image that was
// never read is zero, which is class 0, so it also yields 0 and Dump and SCD print no registers.
unsigned short PIC_SGX_SGP::Gen() const
{
    const unsigned picClass = m_abImage[0] & 0x0F, sub = m_abImage[1] >> 3;
    if (picClass == 6)
        return sub <= 2 ? 1 : sub <= 6 ? 2 : sub <= 10 ? 3 : 0;
    if (picClass == 12 && sub == 1)
        return 10;
    return 0;
}

// Only the low four bits select the text; 3, 6 and 8 to 15 have none and give "?".
const char* PIC_SGX_SGP::sDRVTYP(unsigned char type)
{
    switch (type & 0x0F) {
    case 0: return "SAS";
    case 1: return "SATA";
    case 2: return "SATAe";
    case 4:
    case 5: return "ePCIe";
    case 7: return "Unplugged";
    default: return "?";
    }
}

const char* PIC_SGX_SGP::sBPLTYPE() const
{
    static const char* const s_small[] = {"2 x 2.5",  "4 x 2.5",  "6 x 2.5",  "8 x 2.5",  "10 x 2.5", "12 x 2.5",
                                          "14 x 2.5", "16 x 2.5", "18 x 2.5", "20 x 2.5", "22 x 2.5", "24 x 2.5"};
    static const char* const s_large[] = {"2 x 3.5", "4 x 3.5", "6 x 3.5", "8 x 3.5", "10 x 3.5", "12 x 3.5"};
    // The low five bits select the size: 0 to 11 index the 2.5 table, 16 to 21 the 3.5 table, and
    // the values between and above them give "?". For 0x53 they are 19, so s_large[3] gives "8 x
    // 3.5".
    const unsigned t = m_abImage[14] & 0x1F;
    if (t < 12)
        return s_small[t];
    if (t >= 16 && t <= 21)
        return s_large[t - 16];
    return "?";
}

const char* PIC_SGX_SGP::sCOMBOSLOTS() const
{
    static const char* const s_texts[] = {"No combo-slots", "1 combo-slot", "2 combo-slots", "4 combo-slots"};
    // The top two bits can only be 0 to 3, so the index stays inside the table. The number is a
    // code, not a count: 3 stands for four slots.
    return s_texts[m_abImage[14] >> 6];
}

void PIC_SGX_SGP::Dump() const
{
    static const char* const s_names[kPicImageBytes] = {
        "SGPIO_ID",        "SGPIO_HWREV",     "SGPIO_FWREV",    "SGPIO_DRVFLAGS", "SGPIO_VSP",       "SGPIO_DRVINS",
        "SGPIO_DRVTYP0",   "SGPIO_DRVTYP1",   "SGPIO_DRVTYP2",  "SGPIO_DRVTYP3",  "SGPIO_IPBISTAT0", "SGPIO_IPBISTAT1",
        "SGPIO_IPBISTAT2", "SGPIO_IPBISTAT3", "SGPIO_BPLTYPE",  "SGPIO_LAMPTEST", "SHPSLV_UPP_HP0",  "SHPSLV_UPP_HP1",
        "SHPSLV_UPP_HP2",  "SHPSLV_UPP_HP3",  "SHPSLV_DNP_HP0", "SHPSLV_DNP_HP1", "SHPSLV_DNP_HP2",  "SHPSLV_DNP_HP3",
        "Vpp0_Addr",       "Vpp1_Addr",       "Vpp2_Addr",      "OOB_Addr"};
    const unsigned short gen = Gen();
    // The number of leading image bytes that are printed for the generation. Generation 1 stops at
    // 6, just before the drive types, generations 2 and 3 stop at 16, and only generation 10
    // reaches the entries from registers 0x10 to 0x17 and 0x30 to 0x33.
    const unsigned last = gen >= 10 ? 28 : gen >= 2 ? 16 : gen >= 1 ? 6 : 0;
    for (unsigned i = 0; i < last; ++i) {
        if (i >= 6 && i <= 9)
            Line(s_names[i], "0x%02X = %s", m_abImage[i], sDRVTYP(m_abImage[i]));
        else if (i == 14)
            Line(s_names[i], "0x%02X = %s, %s", m_abImage[i], sBPLTYPE(), sCOMBOSLOTS());
        else
            Line(s_names[i], "0x%02X", m_abImage[i]);
    }
}

// Writes a shorter selection than Dump: three identification bytes from generation 1 on, and the
// drive and backplane types from generation 2 on. The index becomes part of each key, which keeps
// the keys of several controllers apart.
void PIC_SGX_SGP::SCD(FILE* report, unsigned short index) const
{
    const unsigned short gen = Gen();
    if (gen < 1)
        return;
    fprintf(report, "  SGPIO_ID.%u=0x%02X\n", index, m_abImage[0]);
    fprintf(report, "  SGPIO_HWREV.%u=0x%02X\n", index, m_abImage[1]);
    fprintf(report, "  SGPIO_FWREV.%u=0x%02X\n", index, m_abImage[2]);
    if (gen < 2)
        return;
    for (unsigned k = 0; k < 4; ++k)
        fprintf(report, "  SGPIO_DRVTYP%u.%u=0x%02X,%s\n", k, index, m_abImage[6 + k], sDRVTYP(m_abImage[6 + k]));
    fprintf(report, "  SGPIO_BPLTYPE.%u=0x%02X,%s,%s\n", index, m_abImage[14], sBPLTYPE(), sCOMBOSLOTS());
}

// Joins the texts of the set bits, so 0x11 gives "Present Active ". The result lives in a static
// buffer that the next call overwrites; use it before calling again, and not twice in one printf.
const char* PIC_BRG_RAID::sSD_Status(unsigned char status)
{
    static const char* const s_bits[] = {"Present ",
                                         "Failed ",
                                         "Offline ",
                                         "Standby ",
                                         "Active ",
                                         "SupportSMARTLifetimeUsed ",
                                         "SupportSMARTGoodBlock ",
                                         "SupportSMARTBadBlock"};
    // With all eight bits set the texts take 105 characters plus the terminator. strcat does not
    // check the size, so longer or additional texts must still fit.
    static char s_sz[160];
    s_sz[0] = 0;
    for (unsigned b = 0; b < 8; ++b)
        if (status & (1u << b))
            strcat(s_sz, s_bits[b]);
    return s_sz;
}

// Byte 18 holds register 0x20. Only bits 0 to 2 have a text; higher bits show up just in the raw
// value that the callers print beside it. The static buffer is reused on each call.
const char* PIC_BRG_RAID::sRAID_Status() const
{
    static const char* const s_bits[] = {"Ok ", "Failed/Degraded ", "Rebuilding"};
    static char s_sz[40];
    s_sz[0] = 0;
    for (unsigned b = 0; b < 3; ++b)
        if (m_abImage[18] & (1u << b))
            strcat(s_sz, s_bits[b]);
    return s_sz;
}

void PIC_BRG_RAID::Dump() const
{
    const unsigned char* m = m_abImage;
    Line("ZK470_ID", "0x%02X", m[0]);
    Line("HWREV", "0x%02X", m[1]);
    Line("LPC_FWREV", "0x%02X", m[2]);
    Line("FX3S_FWREV", "0x%02X", m[3]);
    for (unsigned card = 0; card < 2; ++card) {
        // Each card occupies seven consecutive bytes after the four identification bytes: card 0
        // has 4 to 10, card 1 has 11 to 17. The RAID status follows at 18.
        const unsigned char* sd = m + 4 + 7 * card;
        char name[40];
        // Builds the label in the one shared name buffer, so a result holds only until the next
        // call. Each Line call below uses its label up before the next one is built.
        auto named = [&](const char* field) {
            snprintf(name, sizeof(name), "SD%u_%s", card, field);
            return name;
        };
        Line(named("VendorID"), "0x%02X", sd[0]);
        Line(named("Type"), "0x%02X", sd[1]);
        Line(named("Size"), "%u GB", sd[2]);
        Line(named("Status"), "0x%02X = %s", sd[3], sSD_Status(sd[3]));
        Line(named("SMART_LifetimeUsed"), "%u", sd[4]);
        Line(named("SMART_GoodBlockCount"), "%u", sd[5]);
        Line(named("SMART_BadBlockCount"), "%u", sd[6]);
    }
    Line("RAID_Status", "0x%02X = %s", m[18], sRAID_Status());
    Line("RAID_Size", "%u GB", m[19]);
    Line("USB_VendorID", "0x%04X", static_cast<unsigned>(IpmiGet16(m + 20)));
    Line("USB_DeviceID", "0x%04X", static_cast<unsigned>(IpmiGet16(m + 22)));
}

// Uses the same byte layout as Dump, but leaves the three SMART values of each card out of the
// report.
void PIC_BRG_RAID::SCD(FILE* report, unsigned short index) const
{
    const unsigned char* m = m_abImage;
    fprintf(report, "  ZK470_ID.%u=0x%02X\n", index, m[0]);
    fprintf(report, "  HWREV.%u=0x%02X\n", index, m[1]);
    fprintf(report, "  LPC_FWREV.%u=0x%02X\n", index, m[2]);
    fprintf(report, "  FX3S_FWREV.%u=0x%02X\n", index, m[3]);
    for (unsigned card = 0; card < 2; ++card) {
        const unsigned char* sd = m + 4 + 7 * card;
        fprintf(report, "  SD%u_VendorID.%u=0x%02X\n", card, index, sd[0]);
        fprintf(report, "  SD%u_Type.%u=0x%02X\n", card, index, sd[1]);
        fprintf(report, "  SD%u_Size.%u=%u GB\n", card, index, sd[2]);
        fprintf(report, "  SD%u_Status.%u=0x%02X,%s\n", card, index, sd[3], sSD_Status(sd[3]));
    }
    fprintf(report, "  RAID_Status.%u=0x%02X,%s\n", index, m[18], sRAID_Status());
    fprintf(report, "  RAID_Size.%u=%u GB\n", index, m[19]);
    fprintf(report, "  USB_VendorID.%u=0x%04X\n", index, static_cast<unsigned>(IpmiGet16(m + 20)));
    fprintf(report, "  USB_DeviceID.%u=0x%04X\n", index, static_cast<unsigned>(IpmiGet16(m + 22)));
}

// Clearing the whole object works because it holds nothing but plain bytes and characters; a
// virtual function or a member with its own constructor would be destroyed by it. The zeros carry
// meaning: slave address 0 stands for "none", and a UUID of equal bytes prints as "-".
IPMI_COMM_VUMI_PIC_INFO::IPMI_COMM_VUMI_PIC_INFO() { memset(this, 0, sizeof(*this)); }

// Decides whether two sources describe the same controller. It compares class, boot loader,
// hardware version and software version. The slave address cannot take part, because the FRU
// locators and the version list supply none and their entries would then never match one that has
// it.
bool IPMI_COMM_VUMI_PIC_INFO::operator==(IPMI_COMM_VUMI_PIC_INFO& other) const
{
    return PicClass() == other.PicClass() && BootLoader() == other.BootLoader() && HwVersion() == other.HwVersion() &&
           bSoftware == other.bSoftware;
}

const char* IPMI_COMM_VUMI_PIC_INFO::sPicClass(unsigned short picClass)
{
    static const char* const s_texts[] = {"PIC_FAN", "PIC_MBC", "PIC_PBC", "PIC_LCD", "PIC_PWR", "PIC_BAT", "PIC_SGX",
                                          "PIC_PWC", "PIC_COP", "PIC_BRG", "PIC_PCI", "PIC_EXP", "PIC_SGP", "PIC_RAI"};
    // The class has four bits but only 0 to 13 are named, so 14 and 15 give "?".
    return picClass < sizeof(s_texts) / sizeof(s_texts[0]) ? s_texts[picClass] : "?";
}

// Returns either a fixed text or a static buffer that the next call overwrites. Class 2 with
// subclass 5 gives "PowerBoard5".
const char* IPMI_COMM_VUMI_PIC_INFO::sPicSubClass() const
{
    static char s_sz[48];
    const unsigned short c = PicClass(), sub = SubClass();
    if (c >= sizeof(kSubClasses) / sizeof(kSubClasses[0]))
        return "?";
    if (c == 12 && sub == 1)
        return "SgpioBackplaneGen10";
    // Class 12 defines subclass 1 alone, which a highest-subclass limit cannot express, so it is
    // settled here without looking at wLast.
    if (c == 12 || sub > kSubClasses[c].wLast)
        return "?";
    if (c == 9)
        return sub == 1 ? "SdCardRaidBridge" : "UsbBridge";
    snprintf(s_sz, sizeof(s_sz), "%s%u", kSubClasses[c].pszClass, sub);
    return s_sz;
}

const char* IPMI_COMM_VUMI_PIC_INFO::sUUID() const
{
    static char s_sz[64];
    // Sixteen equal bytes are not taken for a UUID. This covers an entry whose UUID registers were
    // never read and still hold the constructor's zeros, as well as a device that returns 0xFF
    // throughout.
    if (std::all_of(abUuid, abUuid + kPicUuidBytes, [this](unsigned char b) { return b == abUuid[0]; }))
        return "-";
    const unsigned char* u = abUuid;
    // Each group of four bytes is printed last byte first: 01 02 03 04 appears as 0x04030201.
    snprintf(s_sz, sizeof(s_sz), "0x%02X%02X%02X%02X-0x%02X%02X%02X%02X-0x%02X%02X%02X%02X-0x%02X%02X%02X%02X", u[3],
             u[2], u[1], u[0], u[7], u[6], u[5], u[4], u[11], u[10], u[9], u[8], u[15], u[14], u[13], u[12]);
    return s_sz;
}

const char* IPMI_COMM_VUMI_PIC_INFO::sPicInfo() const
{
    static char s_sz[96];
    snprintf(s_sz, sizeof(s_sz), "%s,HW-V%02X,FW-V%02X,BL-%X,EI-%02X-%02X,\"%.16s\"", sPicClass(PicClass()), bHardware,
             bSoftware, BootLoader(), bEntityId, bEntityInstance, szDescription);
    return s_sz;
}

// Guards both the reading of the extra registers and their output, so the image is filled and
// interpreted under the same condition. Without a slave address there is no device to read them
// from.
bool IPMI_COMM_VUMI_PIC_INFO::Pic_SGX_SGP_Valid() const
{
    return bSlaveAddress != 0 && (PicClass() == 6 || PicClass() == 12);
}

// Class 9 alone is not enough: its subclass 0 is the USB bridge, which has no image layout here.
bool IPMI_COMM_VUMI_PIC_INFO::Pic_BRG_RAID_Valid() const
{
    return bSlaveAddress != 0 && PicClass() == 9 && SubClass() == 1;
}

// Copies up to the first null, the given length or 16 characters, whichever comes first, and then
// terminates. The text itself needs no terminator within that length, which the version list
// relies on when it passes a counted string.
void IPMI_COMM_VUMI_PIC_INFO::SetDescription(const char* text, unsigned short length)
{
    const size_t n = strnlen(text, std::min<unsigned short>(length, sizeof(szDescription) - 1));
    memcpy(szDescription, text, n);
    szDescription[n] = 0;
}

// Names marked with a star do not come from the controller's own registers but from the locator
// record, the version list or the bus probe that found it.
void IPMI_COMM_VUMI_PIC_INFO::Dump()
{
    printf("PIC_INFO:\n");
    printf("  PicClass                 = 0x%X = %s\n", PicClass(), sPicClass(PicClass()));
    printf("  BootLoader               = 0x%X\n", BootLoader());
    printf("  HwVersion                = %u\n", HwVersion());
    printf("  SubClass                 = 0x%02X = %s\n", SubClass(), sPicSubClass());
    printf("  SwVersion                = 0x%02X\n", bSoftware);
    // Both views are casts of the same abImage bytes, so the class has to pick the view; the wrong
    // one would put another layout's names on the values.
    if (Pic_SGX_SGP_Valid())
        SgxSgp()->Dump();
    else if (Pic_BRG_RAID_Valid())
        BrgRaid()->Dump();
    printf("  UUID                     = %s\n", sUUID());
    printf("  EntityID*                = 0x%02X = %s\n", bEntityId, IPMI_SDR::sEntityID(bEntityId));
    printf("  EntityInstance*          = 0x%02X\n", bEntityInstance);
    printf("  SlaveAddress*            = 0x%02X\n", bSlaveAddress);
    printf("  BusId*                   = 0x%02X\n", bBusId);
    printf("  Description*             = \"%s\"\n", szDescription);
    printf("\n");
}

// The index is the entry's position in the list and is appended to each key, as in "PicClass.0".
void IPMI_COMM_VUMI_PIC_INFO::SCD(FILE* report, unsigned short index)
{
    fprintf(report, "  PicClass.%u=0x%X,%s\n", index, PicClass(), sPicClass(PicClass()));
    fprintf(report, "  BootLoader.%u=0x%X\n", index, BootLoader());
    fprintf(report, "  HwVersion.%u=%u\n", index, HwVersion());
    fprintf(report, "  SubClass.%u=0x%02X,%s\n", index, SubClass(), sPicSubClass());
    fprintf(report, "  SwVersion.%u=0x%02X\n", index, bSoftware);
    if (Pic_SGX_SGP_Valid())
        SgxSgp()->SCD(report, index);
    else if (Pic_BRG_RAID_Valid())
        BrgRaid()->SCD(report, index);
    fprintf(report, "  UUID.%u=%s\n", index, sUUID());
    fprintf(report, "  EntityID.%u=0x%02X,%s\n", index, bEntityId, IPMI_SDR::sEntityID(bEntityId));
    fprintf(report, "  EntityInstance.%u=0x%02X\n", index, bEntityInstance);
    fprintf(report, "  SlaveAddress.%u=0x%02X\n", index, bSlaveAddress);
    fprintf(report, "  BusId.%u=0x%02X\n", index, bBusId);
    fprintf(report, "  Description.%u=\"%s\"\n", index, szDescription);
    fprintf(report, "\n");
}

void IPMI_COMM_VUMI_PIC_INFO_LIST::Add(IPMI_COMM_VUMI_PIC_INFO& entry)
{
    // A full list drops further entries without telling the caller. Duplicates take up slots too,
    // until RemoveDuplicates frees them.
    if (wCount < kPicListMax)
        aEntries[wCount++] = entry;
}

// Entries before first are the known ones, those from first on were just added by one source. Each
// known entry absorbs at most one new entry, so two identical controllers reported by both sources
// remain two: A A followed by A A becomes A A. New entries are not compared with each other, and
// with first equal to wCount nothing changes.
void IPMI_COMM_VUMI_PIC_INFO_LIST::RemoveDuplicates(unsigned short first)
{
    for (unsigned short j = 0; j < first && j < wCount; ++j) {
        for (unsigned short k = first; k < wCount; ++k) {
            if (!(aEntries[j] == aEntries[k]))
                continue;
            // The older entry survives, but takes over the address and bus if it had none. This is
            // how a controller known from a FRU locator or the version list becomes reachable for
            // the later register reads.
            if (aEntries[j].bSlaveAddress == 0 && aEntries[k].bSlaveAddress != 0) {
                aEntries[j].bSlaveAddress = aEntries[k].bSlaveAddress;
                aEntries[j].bBusId = aEntries[k].bBusId;
            }
            // Closes the gap and keeps the order. The bound m + 1 < wCount keeps the last copy
            // from reading beyond the used entries.
            for (unsigned short m = k; m + 1 < wCount; ++m)
                aEntries[m] = aEntries[m + 1];
            --wCount;
            aEntries[wCount] = IPMI_COMM_VUMI_PIC_INFO();
            // Ends the search for this known entry, which has now used up its one match.
            break;
        }
    }
}

void IPMI_COMM_VUMI_PIC_INFO_LIST::Dump()
{
    for (unsigned short i = 0; i < wCount; ++i)
        printf("  Microcontroller: %s\n", aEntries[i].sPicInfo());
    printf("\n");
}

void IPMI_COMM_VUMI_PIC_INFO_LIST::DumpEx()
{
    for (unsigned short i = 0; i < wCount; ++i)
        aEntries[i].Dump();
}

void IPMI_COMM_VUMI_PIC_INFO_LIST::SCD(FILE* report)
{
    // An empty list produces no section header either.
    if (wCount == 0)
        return;
    fprintf(report, "[PICInformation]\n\n");
    for (unsigned short i = 0; i < wCount; ++i)
        aEntries[i].SCD(report, i);
}

// Tells from a locator's device type and entity id whether it describes a microcontroller. Type
// 0xBF takes D0h to DAh, DDh, DEh and E2h, so DBh and DCh are excluded; type 0x1F takes D2h alone.
bool CIPMI_COMM::OtIsPic(unsigned short deviceType, unsigned short entityId)
{
    if (deviceType == 0x1F)
        return entityId == 0xD2;
    if (deviceType == 0xBF)
        return (entityId >= 0xD0 && entityId <= 0xDA) || entityId == 0xDD || entityId == 0xDE || entityId == 0xE2;
    return false;
}

namespace {
void Found(IPMI_COMM_VUMI_PIC_INFO_LIST& list, IPMI_COMM_VUMI_PIC_INFO& entry)
{
    // The dump happens before the extra registers and the UUID are read, so at this point the UUID
    // shows as "-" and a backplane prints no register lines. It also shows an entry that Add then
    // drops because the list is full.
    if (Deb)
        entry.Dump();
    list.Add(entry);
}
}  // namespace

// Finds controllers through the generic device locators, which give both bus and slave address,
// and reads the first three registers from the device itself. A controller that does not answer is
// left out and the walk goes on, so IPMI_RET_OK does not mean that something was found.
unsigned short CIPMI_COMM::OtGetPicInfoSdr10h(IPMI_COMM_VUMI_PIC_INFO_LIST& list)
{
    if (!IsSysId(13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        auto* r = static_cast<IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD*>(Sdr(i));
        // The cast is applied to records of other types as well; the type test must stay first so
        // that the remaining bytes are evaluated only for a generic locator.
        if (r->RecordType() != SDR_GENERIC_LOCATOR || !OtIsPic(r->Byte(10), r->Byte(12)))
            continue;
        // One byte is written, the start register 0, and three are read back: identity, hardware
        // and software.
        unsigned char at = 0, regs[kPicFirstRegisters] = {};
        if (OtExtendedMasterWriteRead(r->Byte(7), r->Byte(6), 1, kPicFirstRegisters, &at, regs) != IPMI_RET_OK)
            continue;
        IPMI_COMM_VUMI_PIC_INFO entry;
        entry.bIdentity = regs[0], entry.bHardware = regs[1], entry.bSoftware = regs[2];
        entry.bEntityId = r->Byte(12), entry.bEntityInstance = r->Byte(13);
        entry.bSlaveAddress = r->Byte(6), entry.bBusId = r->Byte(7);
        entry.SetDescription(r->sIDString(), 16);
        Found(list, entry);
    }
    return IPMI_RET_OK;
}

// Works like the generic locator walk, but gets the three registers as FRU data. The entry keeps
// slave address 0, so its extra registers can be read only if a later source supplies a matching
// entry with an address.
unsigned short CIPMI_COMM::OtGetPicInfoSdr11h(IPMI_COMM_VUMI_PIC_INFO_LIST& list)
{
    if (!IsSysId(13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        auto* r = static_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(Sdr(i));
        if (r->RecordType() != SDR_FRU_LOCATOR || !OtIsPic(r->Byte(10), r->Byte(12)))
            continue;
        unsigned char regs[kPicFirstRegisters] = {};
        unsigned short n = kPicFirstRegisters;
        // n passes in the buffer size and is checked afterwards, because a short read would leave
        // some of the three registers at zero and give a false class or version.
        if (ReadFRUInformation(r, &n, regs) != IPMI_RET_OK || n < kPicFirstRegisters)
            continue;
        IPMI_COMM_VUMI_PIC_INFO entry;
        entry.bIdentity = regs[0], entry.bHardware = regs[1], entry.bSoftware = regs[2];
        entry.bEntityId = r->Byte(12), entry.bEntityInstance = r->Byte(13);
        entry.SetDescription(r->sIDString(), 16);
        Found(list, entry);
    }
    return IPMI_RET_OK;
}

// Follows the chain of record ids from 0, each answer naming the next. A failing command ends the
// walk with its error, but entries found before that stay in the list.
unsigned short CIPMI_COMM::OtGetPicVersionInfo(IPMI_COMM_VUMI_PIC_INFO_LIST& list)
{
    if (!IsSysId(13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    unsigned short id = 0;
    // Record ids are 16-bit: a walk that visits more records than there are ids does not end.
    for (unsigned long n = 0; n <= 0xFFFF; ++n) {
        dprintf("GetPICVersionInfo(RecordID=0x%04X)\n", id);
        OEM_PIC_VERSION_BODY body = {kOemSubPicVersion, 0x01, {}};
        IpmiPut16(body.abRecordId, id);
        OEM_PIC_VERSION_ANSWER answer = {};
        unsigned short wAnswer = sizeof(answer);
        const unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                                     sizeof(body), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
        if (ret != IPMI_RET_OK)
            return ret;
        // An answer that ends before the description length byte cannot be parsed any further and
        // is taken as the end of the list.
        if (wAnswer <= offsetof(OEM_PIC_VERSION_ANSWER, bDescriptionLength))
            return IPMI_RET_OK;
        const unsigned short next = IpmiGet16(answer.abNextRecordId);
        const unsigned L = answer.bDescriptionLength;
        const unsigned at = offsetof(OEM_PIC_VERSION_ANSWER, abDescription);
        // The description has a variable length L, so the status byte follows it at offset at + L
        // and the answer must have at least L + at + 1 bytes. With L = 5 that is six bytes from
        // the start of the description. A shorter record is skipped, yet its next id is still
        // followed.
        if (wAnswer >= L + at + 1) {
            IPMI_COMM_VUMI_PIC_INFO entry;
            entry.bEntityId = answer.bEntityId;
            entry.bEntityInstance = answer.bEntityInstance;
            entry.SetDescription(reinterpret_cast<const char*>(answer.abDescription), static_cast<unsigned short>(L));
            dprintf("  EntityID       = 0x%02X = %s\n", entry.bEntityId, IPMI_SDR::sEntityID(entry.bEntityId));
            dprintf("  EntityInstance = 0x%02X\n", entry.bEntityInstance);
            dprintf("  Description    = \"%s\"\n", entry.szDescription);
            const auto* tail = reinterpret_cast<const OEM_PIC_VERSION_TAIL*>(answer.abDescription + L);
            dprintf("  Status         = 0x%02X\n", tail->bStatus);
            // The registers count only with status 0 and when the answer contains the complete
            // tail; the first length check covered just the status byte. The type 0xBF is fixed
            // here, which applies the wider set of entity ids.
            if (tail->bStatus == 0 && wAnswer >= L + at + sizeof(OEM_PIC_VERSION_TAIL) &&
                OtIsPic(0xBF, entry.bEntityId)) {
                entry.bIdentity = tail->abRegisters[0];
                entry.bHardware = tail->abRegisters[1];
                entry.bSoftware = tail->abRegisters[2];
                Found(list, entry);
            }
        }
        if (next == kLastRecord)
            return IPMI_RET_OK;
        id = next;
    }
    // Reached when 65536 records went by without an end marker, as in a chain that loops. The
    // counter is wider than 16 bits because a 16-bit one could never exceed 0xFFFF.
    return IPMI_RET_OK;
}

// Searches the bus directly, for controllers that no record mentions and for the addresses of
// those already found without one. It runs only on system id 15, except for three product ids.
unsigned short CIPMI_COMM::OtGetPicInfoI2C(IPMI_COMM_VUMI_PIC_INFO_LIST& list)
{
    const unsigned short product = m_DeviceId.ProductId();
    if (!IsSysId(15, 0) || product == 0x0443 || product == 0x0493 || product == 0x0494)
        return IPMI_RET_SYSID;
    // Returns whether the device answered, which the first loop below uses to skip addresses. The
    // entity fields stay 0, since a bare probe cannot tell them.
    auto probe = [&](unsigned address) {
        unsigned char at = 0, regs[kPicFirstRegisters] = {};
        if (MasterWriteRead(kProbeBus, static_cast<unsigned short>(address), 1, kPicFirstRegisters, &at, regs) !=
            IPMI_RET_OK)
            return false;
        IPMI_COMM_VUMI_PIC_INFO entry;
        entry.bIdentity = regs[0], entry.bHardware = regs[1], entry.bSoftware = regs[2];
        entry.bSlaveAddress = static_cast<unsigned char>(address);
        entry.bBusId = kProbeBus;
        entry.SetDescription("SGX", 3);
        Found(list, entry);
        return true;
    };
    // If the first address of a group of 16 is silent, the other seven are skipped: after 0x20
    // fails, address becomes 0x2E and the loop step makes it 0x30. If 0x20 answers, 0x22 to 0x2E
    // are each tried, whether or not they respond.
    for (unsigned address = 0x10; address <= 0x8E; address += 2)
        if (!probe(address) && address % 0x10 == 0)
            address += 0x0E;  // the rest of this group of 16 addresses
    // Here each of the eight addresses is probed, even if the first is silent. The range 0x90 to
    // 0xAE between the two loops is not touched.
    for (unsigned address = 0xB0; address <= 0xBE; address += 2)
        probe(address);
    return IPMI_RET_OK;
}

// Reads the listed registers one at a time and stores the k-th value in data[k], so data must have
// room for the whole list without its end marker.
unsigned short CIPMI_COMM::OtGetPicInfoAddon(unsigned char slaveAddress, unsigned char bus,
                                             const unsigned char* registers, unsigned char* data)
{
    if (!IsSysId(15, 17, 18, 0))
        return IPMI_RET_SYSID;
    if (slaveAddress == 0)
        return kNoAddress;
    for (unsigned k = 0; registers[k] != kPicRegisterEnd; ++k) {
        unsigned char reg = registers[k];
        // The extended transfer is tried first for each register, and the plain one only if it
        // fails. When both fail the read stops, and the rest of data keeps its previous content,
        // zeros for a new entry.
        if (OtExtendedMasterWriteRead(bus, slaveAddress, 1, 1, &reg, data + k) == IPMI_RET_OK)
            continue;
        const unsigned short ret = MasterWriteRead(bus, slaveAddress, 1, 1, &reg, data + k);
        if (ret != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

// Builds the complete inventory: four sources in turn, each followed from the second on by a merge
// with what was known before, then the register reads. The results of the individual steps are
// ignored, so a source that fails or does not apply to the system just adds nothing, and the
// return value is IPMI_RET_OK even for an empty list.
unsigned short CIPMI_COMM::OtGetPicInfos(IPMI_COMM_VUMI_PIC_INFO_LIST& list)
{
    list = IPMI_COMM_VUMI_PIC_INFO_LIST();
    OtGetPicInfoSdr10h(list);
    // The count before a source runs marks where its entries begin; it has to be taken again after
    // each merge, because the merge shortens the list.
    unsigned short before = list.wCount;
    OtGetPicInfoSdr11h(list);
    list.RemoveDuplicates(before);
    before = list.wCount;
    OtGetPicVersionInfo(list);
    list.RemoveDuplicates(before);
    before = list.wCount;
    OtGetPicInfoI2C(list);
    list.RemoveDuplicates(before);
    // This must follow the last merge, since only then has an entry found without an address
    // received one from the bus probe. Entries still without one get kNoAddress from
    // OtGetPicInfoAddon and keep a zero UUID.
    for (unsigned short i = 0; i < list.wCount; ++i) {
        IPMI_COMM_VUMI_PIC_INFO& e = list.aEntries[i];
        if (e.Pic_SGX_SGP_Valid())
            OtGetPicInfoAddon(e.bSlaveAddress, e.bBusId, PIC_SGX_SGP::RegisterList, e.abImage);
        else if (e.Pic_BRG_RAID_Valid())
            OtGetPicInfoAddon(e.bSlaveAddress, e.bBusId, PIC_BRG_RAID::RegisterList, e.abImage);
        OtGetPicInfoAddon(e.bSlaveAddress, e.bBusId, kUuidRegisters, e.abUuid);
    }
    return IPMI_RET_OK;
}
