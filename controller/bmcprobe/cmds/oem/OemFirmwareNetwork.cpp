// Firmware images and network settings: the firmware selector and the running image, the
// versions of both EEPROMs, TFTP flash start and status, the system display, the LAN
// configuration read, the IPv6 configuration and the management LAN MAC addresses.
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

namespace {
// Handles firmware images and network settings through the controller. Two groups of system ids
// decide the way: the older group uses firmware commands for the selector, the newer one the dual
// image sub command, while the version and flash methods accept both groups. Network data is read
// through the LAN configuration command or configuration space values, and setting a MAC address
// rewrites an area of FRU data together with its checksum. The version and IPv6 address texts
// stand in static buffers that the next call overwrites.
bool OlderSelector(const CIPMI_COMM& comm) { return comm.IsSysId(8, 9, 10, 11, 12, 13, 14, 0); }
// Shares no id with the older group; a system in neither group gets IPMI_RET_SYSID from the
// methods that test both.
bool NewerSelector(const CIPMI_COMM& comm) { return comm.IsSysId(15, 16, 17, 18, 0); }

// Serves both setting and reading. With a null value only the return code counts and the answer's
// length is not checked.
unsigned short DualImage(CIPMI_COMM& comm, uint8_t function, uint8_t selector, uint8_t* value)
{
    OEM_DUAL_IMAGE_BODY body = {kOemSubDualImage, function, selector};
    // Only the set function sends the selector byte; the others leave off the last byte of the
    // body.
    const unsigned short nBody = function == kDualImageSetSelector ? sizeof(body) : sizeof(body) - 1;
    OEM_BYTE_ANSWER answer = {};
    unsigned short wAnswer = kOemRoom4;
    const unsigned short ret = comm.ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                                      nBody, &wAnswer, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK || value == nullptr)
        return ret;
    if (wAnswer < sizeof(answer))
        return IPMI_RET_SHORT;
    *value = answer.bValue;
    return IPMI_RET_OK;
}

// The caller's buffer needs two bytes. A suffix outside the printable range 20h to 7Eh becomes an
// empty string, so nothing is appended to the version.
const char* FilledSuffix(uint8_t c, char* sz)
{
    sz[0] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : 0;
    sz[1] = 0;
    return sz;
}
}  // namespace

const char* IPMI_COMM_OSTREL_EEPROM_VERSION::sVersion() const
{
    static char s_sz[96];
    // Two buffers are needed because both suffixes are used in the same snprintf call.
    char szFw[2], szSdrr[2];
    // Decimal and hexadecimal parts are mixed: firmware bytes 08h, 65h, 03h, 2Ah print as
    // FW8.65_3.42.
    snprintf(s_sz, sizeof(s_sz), "FW%u.%02X_%u.%02u%s,SDRR%02X.%02X%s,BOOTER%u.%02X_%u.%02u", abFirmware[0],
             abFirmware[1], abFirmware[2], abFirmware[3], FilledSuffix(bFirmwareSuffix, szFw), abSdrr[0], abSdrr[1],
             FilledSuffix(bSdrrSuffix, szSdrr), abBooter[0], abBooter[1], abBooter[2], abBooter[3]);
    return s_sz;
}

const char* IPV6_ADDRESS::sAddress() const
{
    // Eight groups of four digits and seven colons make 39 characters, which with the end mark
    // fill the buffer exactly. Zero groups are written out in full.
    static char s_sz[40];
    char* p = s_sz;
    for (unsigned i = 0; i < 8; ++i)
        p += snprintf(p, s_sz + sizeof(s_sz) - p, i == 0 ? "%02X%02X" : ":%02X%02X", abAddress[2 * i],
                      abAddress[2 * i + 1]);
    return s_sz;
}

// Types 0 to 9 index the table, so 4 gives StaticAddress. FFh has its own text, and other values
// give a question mark.
const char* IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(unsigned char type)
{
    static const char* const s_texts[] = {"Unspecified",   "Multicast",    "LinkLocal", "SiteLocal", "StaticAddress",
                                          "GlobalUnicast", "V4Compatible", "V4Mapped",  "Loopback",  "UniqueLocal"};
    if (type == 0xFF)
        return "Unknown";
    return type < sizeof(s_texts) / sizeof(s_texts[0]) ? s_texts[type] : "?";
}

unsigned short CIPMI_COMM::OstrelSetFirmwareSelector(unsigned short selector)
{
    if (OlderSelector(*this)) {
        dprintf("SetFirmwareSelector()\n");
        unsigned char data[1] = {static_cast<unsigned char>(selector)};
        // No answer data is expected, so the one-byte request buffer can serve for the answer as
        // well.
        unsigned short wAnswer = 0;
        return ExecuteCommand(kNetFnFirmware, kSetFirmwareSelector, sizeof(data), &wAnswer, data);
    }
    if (!NewerSelector(*this))
        return IPMI_RET_SYSID;
    dprintf("DualImageSupport(1)\n");
    return DualImage(*this, kDualImageSetSelector, static_cast<uint8_t>(selector), nullptr);
}

// The older group delivers both values in one answer, the newer one needs a command for each.
// There the selector is stored before the second command, so an error in that one leaves selector
// set and running unchanged.
unsigned short CIPMI_COMM::OstrelGetFirmwareSelector(unsigned short* selector, unsigned short* running)
{
    if (OlderSelector(*this)) {
        dprintf("GetFirmwareSelector()\n");
        IPMI_GET_FIRMWARE_SELECTOR_ANSWER answer = {};
        unsigned short wAnswer = sizeof(answer);
        const unsigned short ret = ExecuteCommand(kNetFnFirmware, kGetFirmwareSelector, 0, &wAnswer,
                                                  reinterpret_cast<unsigned char*>(&answer));
        if (ret != IPMI_RET_OK)
            return ret;
        // A short answer would leave the caller with bytes the controller never sent.
        if (wAnswer < sizeof(answer))
            return IPMI_RET_SHORT;
        *selector = answer.bSelector;
        *running = answer.bRunning;
        return IPMI_RET_OK;
    }
    if (!NewerSelector(*this))
        return IPMI_RET_SYSID;
    uint8_t value = 0;
    dprintf("DualImageSupport(2)\n");
    unsigned short ret = DualImage(*this, kDualImageGetSelector, 0, &value);
    if (ret != IPMI_RET_OK)
        return ret;
    *selector = value;
    dprintf("DualImageSupport(7)\n");
    ret = DualImage(*this, kDualImageGetRunning, 0, &value);
    if (ret != IPMI_RET_OK)
        return ret;
    *running = value;
    return IPMI_RET_OK;
}

// The caller provides an array of two entries, one for each EEPROM. If the second read fails, the
// first entry is already filled.
unsigned short CIPMI_COMM::OstrelGetEEPROMVersions(IPMI_COMM_OSTREL_EEPROM_VERSION* versions)
{
    if (!OlderSelector(*this) && !NewerSelector(*this))
        return IPMI_RET_SYSID;
    for (unsigned eeprom = 0; eeprom < 2; ++eeprom) {
        dprintf("GetEEPROMVersionInfo(%u)\n", eeprom);
        OEM_SUB_BYTE_BODY body = {kOemSubEepromVersion, static_cast<uint8_t>(eeprom)};
        OEM_EEPROM_VERSION_ANSWER answer = {};
        unsigned short wAnswer = sizeof(answer);
        const unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                                     sizeof(body), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
        if (ret != IPMI_RET_OK)
            return ret;
        if (wAnswer < sizeof(answer))
            return IPMI_RET_SHORT;
        // Copied by the size of the destination entry, so the answer's record must be at least
        // that long.
        memcpy(&versions[eeprom], answer.abRecord, sizeof(versions[eeprom]));
    }
    return IPMI_RET_OK;
}

// Only starts the flash; its course is read with GetObmxTFTPFlashStatus.
unsigned short CIPMI_COMM::StartObmxTFTPFlash(unsigned short select)
{
    if (!OlderSelector(*this) && !NewerSelector(*this))
        return IPMI_RET_SYSID;
    dprintf("StartObmxTFTPFlash()\n");
    OEM_SUB_BYTE_BODY body = {kOemSubStartTftpFlash, static_cast<uint8_t>(select)};
    OEM_EMPTY_ANSWER answer;
    unsigned short wAnswer = kOemRoom3;
    return ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                             reinterpret_cast<unsigned char*>(&answer));
}

unsigned short CIPMI_COMM::GetObmxTFTPFlashStatus(unsigned short* status, unsigned short* progress)
{
    if (!OlderSelector(*this) && !NewerSelector(*this))
        return IPMI_RET_SYSID;
    dprintf("GetObmxTFTPFlashStatus()\n");
    OEM_SUB_BODY body = {kOemSubTftpFlashStatus};
    OEM_TFTP_STATUS_ANSWER answer = {};
    unsigned short wAnswer = sizeof(answer);
    const unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                                 sizeof(body), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    // Only the part up to the status byte is required. An answer that ends there is accepted, and
    // progress is then reported as 0.
    if (wAnswer < offsetof(OEM_TFTP_STATUS_ANSWER, bStatus) + 1)
        return IPMI_RET_SHORT;
    *status = answer.bStatus;
    *progress = wAnswer >= sizeof(answer) ? answer.bProgress : 0;
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::WriteToSystemDisplay(unsigned short line, char* text)
{
    if (!IsSysId(6, 8, 10, 13, 15, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    // A null text is treated as an empty one, and a longer text is cut at kDisplayTextMax
    // characters.
    const size_t n = text != nullptr ? strnlen(text, kDisplayTextMax) : 0;
    // The length field holds one more than the number of characters: "Hello" has 5 and is
    // announced as 6.
    OEM_DISPLAY_BODY body = {
        kOemSubWriteDisplay, static_cast<uint8_t>(line), {0, 0}, static_cast<uint8_t>(n + 1), 0, {}};
    memcpy(body.acText, text, n);
    unsigned char answer[kOemRoom3];
    unsigned short wAnswer = sizeof(answer);
    // Only the used part of the text goes out, so the command length follows the text, not the
    // size of the structure.
    return ExecuteOemCommand(kOemCommandDisplay, reinterpret_cast<const unsigned char*>(&body),
                             static_cast<unsigned short>(offsetof(OEM_DISPLAY_BODY, acText) + n), &wAnswer, answer);
}

// On entry length is the room in data, on return the number of bytes copied. It is left alone when
// the command fails.
unsigned short CIPMI_COMM::VumiGetLANConfigParm(unsigned short channel, unsigned short parameter,
                                                unsigned short setSelector, unsigned short* length, unsigned char* data)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    // The request is built at the start of the buffer that also receives the answer, so it is gone
    // after the call.
    unsigned char buffer[kVumiLanConfigRoom] = {};
    auto* request = reinterpret_cast<IPMI_VUMI_LAN_CONFIG_REQUEST*>(buffer);
    *request = {
        static_cast<uint8_t>(channel), static_cast<uint8_t>(parameter), static_cast<uint8_t>(setSelector), {0, 0}};
    unsigned short wAnswer = sizeof(buffer);
    const unsigned short ret =
        ExecuteCommand(IPMI_NETFN_TRANSPORT, ipmicmd::kGetLanConfigParm, sizeof(*request), &wAnswer, buffer);
    if (ret != IPMI_RET_OK)
        return ret;
    // A longer answer is cut without an error: with room for 4 bytes and 18 answered, 4 are
    // copied.
    const unsigned short n = wAnswer < *length ? wAnswer : *length;
    memcpy(data, buffer, n);
    *length = n;
    return IPMI_RET_OK;
}

// Reads the configuration member by member and stops at the first error, except for the gateway.
// Members read before an error keep their new values.
unsigned short CIPMI_COMM::OstrelGetIPv6Info(IPMI_COMM_OSTREL_IPV6_CONFIG* config)
{
    if (!IsSysId(10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    // The size is copied into a local for each call because the read changes it through the
    // pointer.
    auto read = [this](unsigned short valueId, unsigned short object, unsigned short size, void* member) {
        unsigned short n = size;
        return VumiReadConfigSpace(valueId, object, &n, static_cast<unsigned char*>(member));
    };
    // With IPv6 disabled this returns IPMI_RET_OK and fills only bEnabled, so callers must test
    // that before using the other members.
    unsigned short ret = read(kIpv6EnabledValue, 0, 1, &config->bEnabled);
    if (ret != IPMI_RET_OK || config->bEnabled == 0)
        return ret;
    if ((ret = read(kIpv6ModeValue, 0, 1, &config->bMode)) != IPMI_RET_OK ||
        (ret = read(kIpv6AddressCountValue, 0, 1, &config->bAddressCount)) != IPMI_RET_OK)
        return ret;
    // The count comes from the controller and drives the loop over the address arrays, so it is
    // limited before use.
    if (config->bAddressCount > kIpv6AddressMax)
        config->bAddressCount = kIpv6AddressMax;
    // The object index selects the address: type, value and prefix length of one address are read
    // under the same index.
    for (unsigned short i = 0; i < config->bAddressCount; ++i) {
        if ((ret = read(kIpv6AddressTypeValue, i, 1, &config->abAddressType[i])) != IPMI_RET_OK ||
            (ret = read(kIpv6AddressValue, i, sizeof(IPV6_ADDRESS), &config->aAddress[i])) != IPMI_RET_OK ||
            (ret = read(kIpv6PrefixLengthValue, i, 1, &config->abPrefixLength[i])) != IPMI_RET_OK)
            return ret;
    }
    // A gateway that cannot be read does not fail the call; it is set to all zeros and the routers
    // are still read.
    if (read(kIpv6GatewayValue, 0, sizeof(IPV6_ADDRESS), &config->Gateway) != IPMI_RET_OK)
        config->Gateway = IPV6_ADDRESS{};
    if ((ret = read(kIpv6RouterCountValue, 0, 1, &config->bRouterCount)) != IPMI_RET_OK)
        return ret;
    // The router count gets the same limit as the addresses, for the same reason.
    if (config->bRouterCount > kIpv6AddressMax)
        config->bRouterCount = kIpv6AddressMax;
    for (unsigned short j = 0; j < config->bRouterCount; ++j)
        if ((ret = read(kIpv6RouterValue, j, sizeof(IPV6_ADDRESS), &config->aRouter[j])) != IPMI_RET_OK)
            return ret;
    return IPMI_RET_OK;
}

// Writes one address entry, reads the summed area back and stores a new check value. The order
// matters, since the sum has to cover the entry just written.
unsigned short CIPMI_COMM::OtSetManagementLanMacAddress(const char* mac, unsigned short lan)
{
    dprintf("OtSetManagementLanMacAddress(%s, %u)\n", mac, lan);
    // The %hx conversion stores an unsigned short, so the values cannot be read straight into the
    // byte array.
    unsigned short v[6];
    // Fewer than six parts end the call before anything is written.
    if (sscanf(mac, "%hx:%hx:%hx:%hx:%hx:%hx", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) < 6)
        return IPMI_RET_FAILED;
    // The entry is eight bytes long: six for the address and two that stay 0.
    unsigned char entry[8] = {};
    for (unsigned i = 0; i < 6; ++i)
        entry[i] = static_cast<unsigned char>(v[i]);
    const unsigned short wBmc = IpmiInterface.m_wBmcAddress;
    // Any lan number other than 0 selects the second entry.
    unsigned short ret = WriteFRUData(wBmc, kMacAreaLun, kMacAreaFruDevice, lan != 0 ? kMacAreaLan1At : kMacAreaLan0At,
                                      0, sizeof(entry), entry);
    if (ret != IPMI_RET_OK)
        return ret;
    // The sum starts at the first entry whichever one was changed, so the area is read from the
    // controller instead of being summed from the new entry alone.
    unsigned char summed[kMacAreaSummed] = {};
    if ((ret = ReadFRUData(wBmc, kMacAreaLun, kMacAreaFruDevice, kMacAreaLan0At, 0, sizeof(summed), summed)) !=
        IPMI_RET_OK)
        return ret;
    uint32_t sum = 0;
    for (unsigned char c : summed)
        sum += c;
    unsigned char check[4];
    // The check value is the negated sum, so that both add up to 0 in 32 bits: a byte sum of 5FAh
    // gives FFFFFA06h.
    IpmiPut32(check, 0u - sum);
    return WriteFRUData(wBmc, kMacAreaLun, kMacAreaFruDevice, kMacAreaCheckAt, 0, sizeof(check), check);
}
