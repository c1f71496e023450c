/*
 * Translates flash information tags into their enumerator names for output and uses the same table
 * to decide whether a raw 16-bit tag is one the program understands. The switch is the single list
 * of tags: whatever it does not name falls to the default text, and the check for known tags looks
 * for that text.
 */
#include <cstring>

#include "CTyxoUefiFlashInfo.h"

// The result is a string literal, so it stays valid for the whole run and must not be freed.
const char* CFlashInfoTags::ToString(E_FLASHINFO_TAGS eTag)
{
    switch (eTag) {
    case eInfoTagStart:
        return "eInfoTagStart";
    case eBoardID:
        return "eBoardID";
    case eBoardVariant:
        return "eBoardVariant";
    case eBiosID:
        return "eBiosID";
    case eBiosVendor:
        return "eBiosVendor";
    case eWriteProtection:
        return "eWriteProtection";
    case eBiosTimeStamp:
        return "eBiosTimeStamp";
    case eFlashSize:
        return "eFlashSize";
    case eJedecID:
        return "eJedecID";
    case eBiosUpdateFileName:
        return "eBiosUpdateFileName";
    case eMicrocodeFileName:
        return "eMicrocodeFileName";
    case eImageHistory:
        return "eImageHistory";
    case eMicrocodePatch:
        return "eMicrocodePatch";
    case eBiosFeatureId:
        return "eBiosFeatureId";
    case eBiosServiceReleaseId:
        return "eBiosServiceReleaseId";
    case eRecoveryMode:
        return "eRecoveryMode";
    case eGbEInfo:
        return "eGbEInfo";
    case eMeVersion:
        return "eMeVersion";
    case eMeRecoveryVersion:
        return "eMeRecoveryVersion";
    case eExchangeControl:
        return "eExchangeControl";
    case eHardwareWatchdog:
        return "eHardwareWatchdog";
    case eTxtStatus:
        return "eTxtStatus";
    case eInputBiosDependency:
        return "eInputBiosDependency";
    case eMicrocodePatch2:
        return "eMicrocodePatch2";
    case eSecureFlashIndicator:
        return "eSecureFlashIndicator";
    case eSupportedFlashUpdateMechanism:
        return "eSupportedFlashUpdateMechanism";
    case eLastCapsuleFlashUpdateOrRestoreScdStatus:
        return "eLastCapsuleFlashUpdateOrRestoreScdStatus";
    case eAcpiSleepControlInformation:
        return "eAcpiSleepControlInformation";
    case eAcpiResetControlInformation:
        return "eAcpiResetControlInformation";
    case eSupportedRestoreConfigurationDataMechanism:
        return "eSupportedRestoreConfigurationDataMechanism";
    case eConfigurationDataPolicy:
        return "eConfigurationDataPolicy";
    case eBiosRollbackPolicy:
        return "eBiosRollbackPolicy";
    case eSystemFirmwareEsrtInformation:
        return "eSystemFirmwareEsrtInformation";
    case eSupportOptimizedApplicationMemoryHandling:
        return "eSupportOptimizedApplicationMemoryHandling";
    case eBoardIdPrefix:
        return "eBoardIdPrefix";
    // IsKnown compares against exactly this text, so the two must change together. A tag added to
    // the enumeration counts as unknown until it gets a case above.
    default:
        return "eNotSupported";
    }
}

// The start marker has a text of its own but is no information tag, so it is excluded before the
// lookup. eBoardID yields "eBoardID" and is known; a number without a case yields the default text
// and is not.
bool CFlashInfoTags::IsKnown(uint16_t usTag)
{
    return usTag != eInfoTagStart && strcmp(ToString(static_cast<E_FLASHINFO_TAGS>(usTag)), "eNotSupported") != 0;
}
