// libFuzzer target of the SDR and SEL decoders: the input is a record in its
// 65-byte slot (the first 64 bytes stored, as the SDR reads keep them); every
// record view renders it, and its first 16 bytes render as a SEL entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "IpmiLocatorRecords.h"
#include "IpmiOemRecords.h"
#include "IpmiSdr.h"
#include "IpmiSelRecords.h"
#include "IpmiSensorRecords.h"

namespace {

template <typename T>
T* View(unsigned char* slot)
{
    return reinterpret_cast<T*>(slot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)s_quiet;
    std::unique_ptr<unsigned char[]> slot(new unsigned char[kSdrSlotBytes]());
    memcpy(slot.get(), data, size < kSdrStoredBytes ? size : kSdrStoredBytes);
    unsigned char* s = slot.get();
    View<IPMI_SDR>(s)->Dump();
    switch (View<IPMI_SDR>(s)->RecordType()) {
    case SDR_FULL_SENSOR:
        View<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD>(s)->Dump(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        break;
    case SDR_COMPACT_SENSOR: View<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD>(s)->Dump(); break;
    case SDR_EVENT_ONLY: View<IPMI_SDR_TYPE_03H_EVENT_ONLY_RECORD>(s)->Dump(); break;
    case SDR_GENERIC_LOCATOR: View<IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD>(s)->Dump(); break;
    case SDR_FRU_LOCATOR: View<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD>(s)->Dump(); break;
    case SDR_MC_LOCATOR: View<IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD>(s)->Dump(); break;
    case SDR_OEM: View<IPMI_SDR_TYPE_C0H_QLT_HEADER>(s)->Dump(); break;
    default: break;
    }
    IPMI_SEL_RECORD sel;
    memcpy(sel.m_ab, s, sizeof(sel.m_ab));
    sel.Dump(0);
    return 0;
}
