// One generic setting record of the firmware, addressed by record GUID and name: its
// image, the get and set requests of the settings API and the SHA-1 of its hash value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CEfiGuid.h"
#include "TyxoSettingsApi.h"

class CCTyxoSettingsGenericItem {
public:
    // SHA-1 of FIPS 180-1 in the form of RFC 3174.
    enum { SHA1HashSize = 20 };
    enum { shaSuccess = 0, shaNull = 1, shaInputTooLong = 2, shaStateError = 3 };
    struct SHA1Context {
        uint32_t Intermediate_Hash[SHA1HashSize / 4];
        uint32_t Length_Low;   // bits
        uint32_t Length_High;  // bits
        int16_t Message_Block_Index;
        uint8_t Message_Block[64];
        int Computed;
        int Corrupted;
    };
    struct QV_MULTIPLE_DATA_BLOCK {
        const void* pData;
        uint32_t ulSize;
    };

    static const EFI_GUID NUMBERED_RECORD_GUID;  // 199C27B9-D1C7-475F-888E-8CACBF3D31FF
    enum : uint32_t { HEADER_SIZE = 19 };

    CCTyxoSettingsGenericItem();
    ~CCTyxoSettingsGenericItem() {}

    std::vector<unsigned char> GetData() const { return m_data; }
    const unsigned char* GetDataPtr() const { return m_data.data(); }
    unsigned char* GetPayloadPtr() { return m_data.size() > HEADER_SIZE ? &m_data[HEADER_SIZE] : nullptr; }
    uint32_t GetDataLength() const;
    uint32_t GetDataReadASR() const;
    uint32_t GetDataWriteASR() const;
    const EFI_GUID& GetRecordGuid() const { return m_guid; }
    void SetRecordGuid(EFI_GUID& guid) { m_guid = guid; }
    std::string GetRecordName() const { return m_name; }
    void SetRecordName(std::string name) { m_name = name; }

    void ReadData(std::vector<unsigned char>& out) const;
    void WriteData(std::vector<unsigned char>& in, uint32_t ulLength);
    void ResizeBuffer(uint32_t n);
    void AdjustBuffer(uint32_t ulOffset, uint32_t ulNewLength, uint32_t ulOldLength);
    void UpdatePayload(const std::vector<unsigned char>& image);

    // The wire name with its terminator; its length in bytes.
    uint32_t WireNameLength() const;
    void GetRecordNameFromChar(unsigned short* pOut) const;

    // Both builders need the request to fit the vector (false otherwise, nothing built).
    bool BuildRequestBufferGet(std::vector<unsigned char>& req, uint32_t ulTransactionHandle);
    // resp holds the bytes that arrived.
    DS_Status_T ParseResponseBufferGet(std::vector<unsigned char>& resp);
    bool BuildRequestBufferSet(std::vector<unsigned char>& req, uint32_t ulTransactionHandle, PEFI_GUID pGuid);
    DS_Status_T ParseResponseBufferSet(std::vector<unsigned char>& resp);
    // Request sizes: 66 + N for a get, 86 + N + L for a set.
    uint32_t GetRequestSize() const { return 66 + WireNameLength(); }
    // An empty image still sends the record header.
    uint32_t SetRequestSize() const
    {
        const size_t nImage = m_data.size() > HEADER_SIZE ? m_data.size() : size_t(HEADER_SIZE);
        return 86 + WireNameLength() + static_cast<uint32_t>(nImage);
    }

    int CalculateHashValue(QV_MULTIPLE_DATA_BLOCK* pBlocks, uint32_t ulCount, uint32_t* pulHash);
    static int SHA1Reset(SHA1Context* pContext);
    static int SHA1Input(SHA1Context* pContext, const uint8_t* pMessage, unsigned length);
    static int SHA1Result(SHA1Context* pContext, uint8_t digest[SHA1HashSize]);
    static void SHA1ProcessMessageBlock(SHA1Context* pContext);
    static void SHA1PadMessage(SHA1Context* pContext);

    static bool EqualsCaseIgnore(const std::string& a, const std::string& b);
    static std::wstring Mscs2ws(const std::string& s);
    static std::string getBIOSASCIZStringAsString(char* p);

    virtual void UpdateBasePtr() {}

private:
    std::vector<unsigned char> m_data;
    EFI_GUID m_guid;
    std::string m_name;
    SHA1Context m_sha;
    uint8_t m_digest[SHA1HashSize];
};
