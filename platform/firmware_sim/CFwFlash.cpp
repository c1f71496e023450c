#include "CFwFlash.h"

#include <cstdio>
#include <ctime>

#include "CFwBlobBuilder.h"
#include "FwBytes.h"

namespace fwsim {

namespace {

std::string Hex(const Bytes& b)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += s_szDigits[c >> 4];
        s += s_szDigits[c & 0xF];
    }
    return s;
}

}  // namespace

uint32_t CFwFlash::FlashSize() const
{
    const Bytes b = CFwBlobBuilder::FromHex(m_state.Get(CFwBlobBuilder::StateKey(7)));
    return Get32(b, 0);
}

Bytes CFwFlash::Image() const
{
    Bytes image;
    if (!m_state.StoreRead("flash.bin", image))
        image.assign(FlashSize(), 0xFF);
    return image;
}

bool CFwFlash::ImageWrite(const Bytes& image) { return m_state.StoreWrite("flash.bin", image); }

Bytes CFwFlash::ConfigurationData() const
{
    Bytes data;
    if (!m_state.StoreRead("config.bin", data)) {
        const std::string s = "SCD0 simulated system configuration data";
        data.assign(s.begin(), s.end());
    }
    return data;
}

bool CFwFlash::ConfigurationDataWrite(const Bytes& data) { return m_state.StoreWrite("config.bin", data); }

Bytes CFwFlash::Archive() const
{
    Bytes data;
    if (!m_state.StoreRead("archive.bin", data)) {
        data.resize(4096);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return data;
}

Bytes CFwFlash::FlashInfo() const { return CFwBlobBuilder().AddFromState(m_state).Build(); }

std::string CFwFlash::LastCapsuleRecord(uint16_t usStatus, uint16_t usBasic, uint16_t usError, uint16_t usProgress)
{
    Bytes b(24, 0);
    Set16(b, 0, usStatus);
    Set16(b, 2, usBasic);
    Set16(b, 4, usError);
    Set16(b, 6, usProgress);
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    Set16(b, 8, static_cast<uint16_t>(t.tm_year + 1900));
    b[10] = static_cast<uint8_t>(t.tm_mon + 1);
    b[11] = static_cast<uint8_t>(t.tm_mday);
    b[12] = static_cast<uint8_t>(t.tm_hour);
    b[13] = static_cast<uint8_t>(t.tm_min);
    b[14] = static_cast<uint8_t>(t.tm_sec);
    Set16(b, 20, 0x07FF);
    return Hex(b);
}

bool CFwFlash::CapsulePend(const std::string& sMode, const std::string& sKind, const Bytes& payload)
{
    if (!m_state.StoreWrite("capsule.bin", payload))
        return false;
    m_state.Set("capsule.pending", sMode);
    m_state.Set("capsule.kind", sKind);
    m_state.Set(CFwBlobBuilder::StateKey(39), LastCapsuleRecord(0, 5, 0, 0));
    return m_state.Save();
}

void CFwFlash::Reboot()
{
    const std::string sMode = m_state.Get("capsule.pending");
    if (sMode.empty())
        return;
    Bytes payload;
    m_state.StoreRead("capsule.bin", payload);
    if (!payload.empty()) {
        if (m_state.Get("capsule.kind") == "config")
            ConfigurationDataWrite(payload);
        else
            ImageWrite(payload);
    }
    m_state.Set("capsule.pending", "");
    m_state.Set("capsule.kind", "");
    m_state.Set(CFwBlobBuilder::StateKey(39), LastCapsuleRecord(1, 1, 1, 0));
    m_state.Save();
}

}  // namespace fwsim
