// The settings of an INI-driven run: one field per key of the control file,
// with the key table listed once in INI::Keys.
#pragma once

#include <cstdio>

#include "IniScanner.h"

// Length of the per-sensor lists and also of the SEL pattern lists. The scanner drops items beyond
// it.
const unsigned short kIniSensors = 200;
// Lowest user id that has keys; slots 0 and 1 of the per-user arrays are not visited by Keys and
// stay null.
const unsigned short kIniFirstUser = 2;
const unsigned short kIniLastUser = 16;
const unsigned short kIniUsers = kIniLastUser + 1;  // indexed by user id

// Holds one array per key, even for single values, so that the visitors can treat them alike.
// Numbers without a value hold kIniNotGiven unless the constructor gives a default; strings
// without one are null. The object owns its strings, hence no copying: two copies would free the
// same blocks. The constructor clears the object with memset, so it must not gain virtual
// functions or members that need their own constructor.
struct INI {
    INI();
    ~INI();
    INI(const INI&) = delete;
    INI& operator=(const INI&) = delete;

    // 0 stored, 8 the value does not scan (or no memory), 16 no such key.
    unsigned short IniAnalyzeLine(char* key, char* value);
    unsigned short SensorWeakCheck(unsigned short status, INI_NUMBER weak) const;
    // Significance of a 16-byte SEL entry against the patterns.
    unsigned short IsSignificant(const unsigned char* entry) const;

    // Calls v.Num(name, fields, count) and v.Str(name, fields, length, count) for every key.
    template <class V>
    void Keys(V& v);

    // Identity, sensors and event log.
    INI_NUMBER m_nBMCDeviceId[7];
    // With 1, SensorWeakCheck applies its status list also to a sensor whose own weak value is
    // neither 0 nor 1.
    INI_NUMBER m_nSensorWeak[1];
    // Lower limits start at 0 here, while upper limits and weak values start as not given.
    INI_NUMBER m_nTemperatureLowerLimit[kIniSensors], m_nTemperatureUpperLimit[kIniSensors],
        m_nTemperatureWeak[kIniSensors];
    // Upper limits start at 100000, the other two lists as not given.
    INI_NUMBER m_nFanSpeedLowerLimit[kIniSensors], m_nFanSpeedUpperLimit[kIniSensors], m_nFanWeak[kIniSensors];
    INI_NUMBER m_nVoltageLowerLimit[kIniSensors], m_nVoltageUpperLimit[kIniSensors], m_nVoltageWeak[kIniSensors];
    INI_NUMBER m_nOtherLowerLimit[kIniSensors], m_nOtherUpperLimit[kIniSensors];
    INI_NUMBER m_nPowerSupply[8], m_nPowerSupplyWeak[8], m_nProcessor[8], m_nProcessorWeak[8];
    INI_NUMBER m_nButton[4];
    INI_NUMBER m_nChassisIntrusion[1];
    // The value 6 reverses the answer of IsSignificant.
    INI_NUMBER m_nSELTest[1];
    // Hex digits without separators: 10 for selected bytes of an entry or 28 for its bytes 2 to
    // 15. IsSignificant skips null elements, so gaps in the list do no harm.
    char* m_sSELInsignificant[kIniSensors];
    // Element k belongs to pattern k. A clear bit takes that bit out of the comparison, and a null
    // mask compares all bits.
    char* m_sSELInsignifiMask[kIniSensors];
    INI_NUMBER m_nSELTime[1];
    INI_NUMBER m_nOEMFanTest[1];

    // FRU images and saved configurations.
    INI_NUMBER m_nIdpCheckEntity[kIniSensors], m_nIdpCheck[kIniSensors];
    INI_NUMBER m_nIdpSaveToFile[1], m_nIdpReadEntity[2], m_nIdpWriteFromFile[1], m_nIdpWriteEntity[2];
    INI_NUMBER m_nIdpWriteDirect[2];
    INI_NUMBER m_nSaveLANConfig[40], m_nRestoreLANConfig[1];
    INI_NUMBER m_nVumiSaveConfig[40], m_nVumiRestoreConfig[1];

    // LAN, users and boot.
    INI_NUMBER m_nLANChannel[1];
    char* m_sIPAddressSource[1];
    char* m_sIPAddress[1];
    char* m_sSubnetMask[1];
    char* m_sDefaultGatewayAddress[1];
    char* m_sDefaultGatewayMACAddress[1];
    char* m_sVLAN[3];
    char* m_sCommunityString[1];
    // Filled one element per key: "UserName.5" goes to element 5.
    char* m_sUserName[kIniUsers];
    char* m_sUserPassword[kIniUsers];
    char* m_sUserFlags[kIniUsers];
    char* m_sSetBootSelector[2];

    // The maker's OEM checks and settings.
    char* m_sWriteConfigSpace[3];
    INI_NUMBER m_nSetServiceLED[1];
    INI_NUMBER m_nVumiSDRR[3];
    INI_NUMBER m_nVumiSignals[1];
    char* m_sVumiSysDisplay[2];
    char* m_sOtServiceLAN[1];
    INI_NUMBER m_nOtHTTPPort[1], m_nOtHTTPSPort[1], m_nOtTelnetPort[1], m_nOtSSHPort[1];
    char *m_sOtForceHTTPS[1], *m_sOtTelnetEnable[1];
    INI_NUMBER m_nOtTelnetDropTime[1];
    char *m_sOtRegisterDHCPInDNS[1], *m_sOtUseRMCNameInsteadOfHostName[1], *m_sOtAddSerialNumber[1],
        *m_sOtAddExtension[1];
    char *m_sOtRMCName[1], *m_sOtExtension[1];
    char *m_sOtDNSEnabled[1], *m_sOtObtainDNSConfigFromDHCP[1];
    char* m_sOtDNSDomain[1];
    char* m_sOtDNSServer[6];  // 1-5
    char* m_sOtUserShell[kIniUsers];
    char* m_sOtEmailEnabled[kIniUsers];
    char* m_sOtMailFormat[kIniUsers];
    char* m_sOtPreferedMailServer[kIniUsers];
    char* m_sOtUserDescription[kIniUsers];
    char* m_sOtUserMailAddress[kIniUsers];
    char* m_sOtUserRights[kIniUsers];
    char* m_sOtEmailAlerting[1];
    INI_NUMBER m_nOtSMTPRetries[1], m_nOtSMTPRetryDelay[1], m_nOtSMTPResponseTimout[1];
    char* m_sOtSMTPServer[3];  // 1-2
    // Keys visits elements 1 and 2 only. Element 0 stays 0 from the memset instead of
    // kIniNotGiven, so SomeNumberPresent has to start at element 1, or it would answer 1 every
    // time.
    INI_NUMBER m_nOtSMTPPort[3];
    char* m_sOtAuthType[3];
    char* m_sOtAuthUserName[3];
    char* m_sOtAuthPassword[3];
    char *m_sOtEmailSubject[1], *m_sOtEmailMessage[1];
    char* m_sOtSNMPDestination[8];  // 1-7
    char* m_sOtLANSpeed[1];
    char *m_sOtMgmtLANMAC0[1], *m_sOtMgmtLANMAC1[1];
    INI_NUMBER m_nOtResetToDefault[1];
    char *m_sLDAPEnable[1], *m_sLDAPSSLEnable[1], *m_sDisableLocalLogin[1], *m_sAlwaysUseSSLLogin[1];
    char *m_sLDAPServer1[1], *m_sLDAPServer2[1];
    char *m_sLDAPDomainName[1], *m_sLDAPDeptName[1];
    char *m_sLDAPGroupDNContext[1], *m_sLDAPUserSearchContext[1], *m_sLDAPUserLoginSearchFilter[1];
    char* m_sLDAPEnhancedUserLogin[1];
};

// Entry callback of the file scan; context is the INI object.
unsigned short IniAnalyzeLine(char* key, char* value, void* context);

// previous is returned unchanged when key differs from name; otherwise the answer is that of the
// value scan, 0 or 1. The scan writes into value.
unsigned short ScanNum(unsigned short previous, char* key, char* value, const char* name, INI_NUMBER* fields,
                       unsigned short count);
// Frees the old strings before it scans, so a repeated key replaces all count elements, where
// ScanNum would keep the numbers that the second entry leaves out. Longer items are cut to length
// characters, and a failed allocation answers 1.
unsigned short ScanStr(unsigned short previous, char* key, char* value, const char* name, char** fields,
                       unsigned short length, unsigned short count);
// Answers 1 when at least one of the count fields differs from kIniNotGiven, so a stored 0 counts
// as present.
unsigned short SomeNumberPresent(unsigned short count, const INI_NUMBER* fields);
unsigned short ScanIP(const char* text, unsigned char* bytes);
// 1 for "Enable", 0 for "Disable", -1 for neither; the words may stand anywhere in text but must
// match by case. text must not be null.
int EnableDisable(const char* text);
// count pairs of (const char* word, int value): the value of the first word found in text, else FFFFh.
unsigned short GetEnum(const char* text, unsigned count, ...);

// A new key needs its field and one line here; presetting, reading and freeing then follow by
// themselves. A string field missing from this table could not be set from the file, and its key
// would end the scan as unknown. List each name once: a second match would scan a value that the
// first has already cut up with terminators.
template <class V>
void INI::Keys(V& v)
{
    // Reused for each numbered key, so a visitor may use the name only during the call.
    char name[48];
    // Makes a run of numbered keys, each with a single value that lands in the element of the same
    // number. fields therefore needs at least to + 1 elements.
    auto family = [&](const char* format, unsigned from, unsigned to, char** fields, unsigned short length) {
        for (unsigned n = from; n <= to; ++n) {
            snprintf(name, sizeof(name), format, n);
            v.Str(name, &fields[n], length, 1);
        }
    };
    // Each count must not exceed the length of its array, because Preset and Release write that
    // many elements without looking at the entry.
    v.Num("BMCDeviceId", m_nBMCDeviceId, 7);
    v.Num("SensorWeak", m_nSensorWeak, 1);
    // In the sensor lists the position of an item is its index: "TemperatureLowerLimit=5,,10" sets
    // elements 0 and 2, and element 1 keeps its default of 0.
    v.Num("TemperatureLowerLimit", m_nTemperatureLowerLimit, kIniSensors);
    v.Num("TemperatureUpperLimit", m_nTemperatureUpperLimit, kIniSensors);
    v.Num("TemperatureWeak", m_nTemperatureWeak, kIniSensors);
    v.Num("FanSpeedLowerLimit", m_nFanSpeedLowerLimit, kIniSensors);
    v.Num("FanSpeedUpperLimit", m_nFanSpeedUpperLimit, kIniSensors);
    v.Num("FanWeak", m_nFanWeak, kIniSensors);
    v.Num("VoltageLowerLimit", m_nVoltageLowerLimit, kIniSensors);
    v.Num("VoltageUpperLimit", m_nVoltageUpperLimit, kIniSensors);
    v.Num("VoltageWeak", m_nVoltageWeak, kIniSensors);
    v.Num("OtherLowerLimit", m_nOtherLowerLimit, kIniSensors);
    v.Num("OtherUpperLimit", m_nOtherUpperLimit, kIniSensors);
    v.Num("PowerSupply", m_nPowerSupply, 8);
    v.Num("PowerSupplyWeak", m_nPowerSupplyWeak, 8);
    v.Num("Processor", m_nProcessor, 8);
    v.Num("ProcessorWeak", m_nProcessorWeak, 8);
    v.Num("Button", m_nButton, 4);
    v.Num("ChassisIntrusion", m_nChassisIntrusion, 1);
    v.Num("SELTest", m_nSELTest, 1);
    // 28 characters hold the long pattern form exactly; a longer item is cut to 28 and then read
    // as that form.
    v.Str("SELInsignificant", m_sSELInsignificant, 28, kIniSensors);
    v.Str("SELInsignifiMask", m_sSELInsignifiMask, 28, kIniSensors);
    v.Num("SELTime", m_nSELTime, 1);
    v.Num("OEMFanTest", m_nOEMFanTest, 1);

    v.Num("IdpCheckEntity", m_nIdpCheckEntity, kIniSensors);
    v.Num("IdpCheck", m_nIdpCheck, kIniSensors);
    v.Num("IdpSaveToFile", m_nIdpSaveToFile, 1);
    v.Num("IdpReadEntity", m_nIdpReadEntity, 2);
    v.Num("IdpWriteFromFile", m_nIdpWriteFromFile, 1);
    v.Num("IdpWriteEntity", m_nIdpWriteEntity, 2);
    v.Num("IdpWriteDirect", m_nIdpWriteDirect, 2);
    v.Num("SaveLANConfig", m_nSaveLANConfig, 40);
    v.Num("RestoreLANConfig", m_nRestoreLANConfig, 1);
    v.Num("VumiSaveConfig", m_nVumiSaveConfig, 40);
    v.Num("VumiRestoreConfig", m_nVumiRestoreConfig, 1);

    v.Num("LANChannel", m_nLANChannel, 1);
    v.Str("IPAddressSource", m_sIPAddressSource, 11, 1);
    v.Str("IPAddress", m_sIPAddress, 15, 1);
    v.Str("SubnetMask", m_sSubnetMask, 15, 1);
    v.Str("DefaultGatewayAddress", m_sDefaultGatewayAddress, 15, 1);
    // 17 characters are six hex pairs with five separators.
    v.Str("DefaultGatewayMACAddress", m_sDefaultGatewayMACAddress, 17, 1);
    v.Str("VLAN", m_sVLAN, 7, 3);
    v.Str("CommunityString", m_sCommunityString, 18, 1);
    // Makes "UserName.2" to "UserName.16". Sixteen characters is also the longest user name that
    // IPMI stores, and the 20 below is its longest password.
    family("UserName.%u", kIniFirstUser, kIniLastUser, m_sUserName, 16);
    family("UserPassword.%u", kIniFirstUser, kIniLastUser, m_sUserPassword, 20);
    family("UserFlags.%u", kIniFirstUser, kIniLastUser, m_sUserFlags, 50);
    v.Str("SetBootSelector", m_sSetBootSelector, 20, 2);

    v.Str("WriteConfigSpace", m_sWriteConfigSpace, 126, 3);
    v.Num("SetServiceLED", m_nSetServiceLED, 1);
    v.Num("VumiSDRR", m_nVumiSDRR, 3);
    v.Num("VumiSignals", m_nVumiSignals, 1);
    v.Str("VumiSysDisplay", m_sVumiSysDisplay, 20, 2);
    v.Str("OtServiceLAN", m_sOtServiceLAN, 7, 1);
    v.Num("OtHTTPPort", m_nOtHTTPPort, 1);
    v.Num("OtHTTPSPort", m_nOtHTTPSPort, 1);
    v.Num("OtTelnetPort", m_nOtTelnetPort, 1);
    v.Num("OtSSHPort", m_nOtSSHPort, 1);
    // Seven characters hold "Disable", the longer of the two words that EnableDisable looks for;
    // "Disabled" is cut to it and is still recognised.
    v.Str("OtForceHTTPS", m_sOtForceHTTPS, 7, 1);
    v.Str("OtTelnetEnable", m_sOtTelnetEnable, 7, 1);
    v.Num("OtTelnetDropTime", m_nOtTelnetDropTime, 1);
    v.Str("OtRegisterDHCPInDNS", m_sOtRegisterDHCPInDNS, 7, 1);
    v.Str("OtUseRMCNameInsteadOfHostName", m_sOtUseRMCNameInsteadOfHostName, 7, 1);
    v.Str("OtAddSerialNumber", m_sOtAddSerialNumber, 7, 1);
    v.Str("OtAddExtension", m_sOtAddExtension, 7, 1);
    v.Str("OtRMCName", m_sOtRMCName, 15, 1);
    v.Str("OtExtension", m_sOtExtension, 15, 1);
    v.Str("OtDNSEnabled", m_sOtDNSEnabled, 7, 1);
    v.Str("OtObtainDNSConfigFromDHCP", m_sOtObtainDNSConfigFromDHCP, 7, 1);
    v.Str("OtDNSDomain", m_sOtDNSDomain, 47, 1);
    // Visits elements 1 to 5, so element 0 stays null.
    family("OtDNSServer%u", 1, 5, m_sOtDNSServer, 15);
    family("OtUserShell.%u", kIniFirstUser, kIniLastUser, m_sOtUserShell, 12);
    family("OtEmailEnabled.%u", kIniFirstUser, kIniLastUser, m_sOtEmailEnabled, 7);
    family("OtMailFormat.%u", kIniFirstUser, kIniLastUser, m_sOtMailFormat, 12);
    family("OtPreferedMailServer.%u", kIniFirstUser, kIniLastUser, m_sOtPreferedMailServer, 9);
    family("OtUserDescription.%u", kIniFirstUser, kIniLastUser, m_sOtUserDescription, 31);
    family("OtUserMailAddress.%u", kIniFirstUser, kIniLastUser, m_sOtUserMailAddress, 62);
    family("OtUserRights.%u", kIniFirstUser, kIniLastUser, m_sOtUserRights, 87);
    v.Str("OtEmailAlerting", m_sOtEmailAlerting, 7, 1);
    v.Num("OtSMTPRetries", m_nOtSMTPRetries, 1);
    v.Num("OtSMTPRetryDelay", m_nOtSMTPRetryDelay, 1);
    v.Num("OtSMTPResponseTimout", m_nOtSMTPResponseTimout, 1);
    family("OtSMTPServer%u", 1, 2, m_sOtSMTPServer, 62);
    // Written out because family makes string keys only; the port goes to the element of its own
    // number, like the server names above.
    for (unsigned n = 1; n <= 2; ++n) {
        snprintf(name, sizeof(name), "OtSMTPPort%u", n);
        v.Num(name, &m_nOtSMTPPort[n], 1);
    }
    family("OtAuthType%u", 1, 2, m_sOtAuthType, 4);
    family("OtAuthUserName%u", 1, 2, m_sOtAuthUserName, 62);
    family("OtAuthPassword%u", 1, 2, m_sOtAuthPassword, 62);
    v.Str("OtEmailSubject", m_sOtEmailSubject, 62, 1);
    v.Str("OtEmailMessage", m_sOtEmailMessage, 62, 1);
    // The upper bound 7 is the last element of the array of 8; raising it means enlarging the
    // field as well.
    family("OtSNMPDestination%u", 1, 7, m_sOtSNMPDestination, 62);
    v.Str("OtLANSpeed", m_sOtLANSpeed, 16, 1);
    v.Str("OtMgmtLANMAC0", m_sOtMgmtLANMAC0, 17, 1);
    v.Str("OtMgmtLANMAC1", m_sOtMgmtLANMAC1, 17, 1);
    v.Num("OtResetToDefault", m_nOtResetToDefault, 1);
    v.Str("LDAPEnable", m_sLDAPEnable, 7, 1);
    v.Str("LDAPSSLEnable", m_sLDAPSSLEnable, 7, 1);
    v.Str("DisableLocalLogin", m_sDisableLocalLogin, 7, 1);
    v.Str("AlwaysUseSSLLogin", m_sAlwaysUseSSLLogin, 7, 1);
    // These two are plain names with the digit spelled out, each with its own field, so they do
    // not go through family.
    v.Str("LDAPServer1", m_sLDAPServer1, 47, 1);
    v.Str("LDAPServer2", m_sLDAPServer2, 47, 1);
    v.Str("LDAPDomainName", m_sLDAPDomainName, 47, 1);
    v.Str("LDAPDeptName", m_sLDAPDeptName, 31, 1);
    v.Str("LDAPGroupDNContext", m_sLDAPGroupDNContext, 62, 1);
    v.Str("LDAPUserSearchContext", m_sLDAPUserSearchContext, 62, 1);
    v.Str("LDAPUserLoginSearchFilter", m_sLDAPUserLoginSearchFilter, 62, 1);
    v.Str("LDAPEnhancedUserLogin", m_sLDAPEnhancedUserLogin, 7, 1);
}
