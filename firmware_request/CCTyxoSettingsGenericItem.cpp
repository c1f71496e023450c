/*
 * Turns a record image held in m_data into request bytes and takes a fresh image back from a
 * response. Callers size the request vector with GetRequestSize or SetRequestSize, build into it,
 * send it, and hand the bytes that arrived to the matching parser. The GUID and name must be set
 * before the size is asked for, because both decide how long the name on the wire is. The image is
 * a 19-byte header followed by the payload, and the buffer methods count lengths and offsets from
 * the payload. Methods that change the image then call the virtual UpdateBasePtr, as a resized
 * vector may have moved.
 */
#include "CCTyxoSettingsGenericItem.h"
#include "TyxoGenericItemStruct.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "CZoltTrace.h"
#include "TyxoCodes.h"

using namespace TYXOCODE;

namespace {

// Goes into the header of a record being sent, whatever the stored image holds there.
const uint8_t s_aucSignature[4] = {'Q', 'V', 'D', 'R'};

// The sum wraps at 256 on purpose: the builders store 0x100 minus it, so the covered bytes
// including the checksum add up to zero. A sum of 0x3A gives the checksum 0xC6, and a sum of 0
// gives 0.
uint8_t Sum8(const unsigned char* p, size_t n)
{
    uint8_t uc = 0;
    while (n--)
        uc = static_cast<uint8_t>(uc + *p++);
    return uc;
}

// bits must lie in 1 to 31, since a shift by 32 is undefined for a 32-bit word. The hash uses 1, 5
// and 30.
uint32_t CircularShift(int bits, uint32_t word) { return (word << bits) | (word >> (32 - bits)); }

}  // namespace

const EFI_GUID CCTyxoSettingsGenericItem::NUMBERED_RECORD_GUID = {
    0x199C27B9, 0xD1C7, 0x475F, {0x88, 0x8E, 0x8C, 0xAC, 0xBF, 0x3D, 0x31, 0xFF}};

// Until SetRecordGuid is called the record counts as a numbered one, so its name is sent as hex
// digits and not as text.
CCTyxoSettingsGenericItem::CCTyxoSettingsGenericItem() : m_guid(NUMBERED_RECORD_GUID)
{
    memset(&m_sha, 0, sizeof(m_sha));
    memset(m_digest, 0, sizeof(m_digest));
}

uint32_t CCTyxoSettingsGenericItem::GetDataLength() const
{
    return m_data.size() > HEADER_SIZE - 1 ? static_cast<uint32_t>(m_data.size() - HEADER_SIZE) : 0;
}

// Little-endian 16-bit value from the image header. The result for an image without a full header
// lies outside the 16-bit range, so it can't be mistaken for a stored value.
uint32_t CCTyxoSettingsGenericItem::GetDataReadASR() const
{
    return m_data.size() >= HEADER_SIZE ? static_cast<uint32_t>(m_data[7] | m_data[8] << 8) : 0xFFFFFFFF;
}

uint32_t CCTyxoSettingsGenericItem::GetDataWriteASR() const
{
    return m_data.size() >= HEADER_SIZE ? static_cast<uint32_t>(m_data[9] | m_data[10] << 8) : 0xFFFFFFFF;
}

// Copies the payload without its header. An image shorter than the header gives an empty result,
// because the start is clamped to the end.
void CCTyxoSettingsGenericItem::ReadData(std::vector<unsigned char>& out) const
{
    const size_t nHeader = HEADER_SIZE;
    out.assign(m_data.begin() + static_cast<long>(m_data.size() >= nHeader ? nHeader : m_data.size()), m_data.end());
}

// Overwrites the payload from its start and leaves any bytes past the copied part as they were. To
// write more than the payload holds, call ResizeBuffer first: on an empty image this call creates
// a zeroed header and copies nothing.
void CCTyxoSettingsGenericItem::WriteData(std::vector<unsigned char>& in, uint32_t ulLength)
{
    if (m_data.size() < HEADER_SIZE)
        m_data.resize(HEADER_SIZE, 0);
    // The payload is not grown: only what fits the payload and the input is copied.
    size_t n = ulLength;
    if (n > GetDataLength())
        n = GetDataLength();
    if (n > in.size())
        n = in.size();
    if (n)
        memcpy(&m_data[HEADER_SIZE], in.data(), n);
    UpdateBasePtr();
}

// n counts payload bytes. Existing header and payload bytes stay, new ones are zero, and a smaller
// n cuts the tail.
void CCTyxoSettingsGenericItem::ResizeBuffer(uint32_t n)
{
    m_data.resize(HEADER_SIZE + static_cast<size_t>(n), 0);
    UpdateBasePtr();
}

// Changes the size of one field inside the payload and moves what follows it. ulOffset is relative
// to the payload, not to the image.
void CCTyxoSettingsGenericItem::AdjustBuffer(uint32_t ulOffset, uint32_t ulNewLength, uint32_t ulOldLength)
{
    if (ulNewLength == ulOldLength)
        return;
    const size_t nPayload = GetDataLength();
    if (ulOffset > nPayload)
        return;
    const size_t at = HEADER_SIZE + static_cast<size_t>(ulOffset);
    if (ulNewLength > ulOldLength) {
        // The zeros go in at the field's start, so its old bytes move up behind them.
        m_data.insert(m_data.begin() + static_cast<long>(at), ulNewLength - ulOldLength, 0);
    } else {
        // Shrinking keeps the first ulNewLength bytes of the field. With offset 4, old length 4
        // and new length 1, at is 23 and the bytes 24 to 26 of the image go.
        size_t nFrom = at + ulNewLength, nTo = at + ulOldLength;
        if (nTo > m_data.size())
            nTo = m_data.size();
        if (nFrom < nTo)
            m_data.erase(m_data.begin() + static_cast<long>(nFrom), m_data.begin() + static_cast<long>(nTo));
    }
    UpdateBasePtr();
}

// The image replaces header and payload together, so it must start with the header. An empty one
// leaves the record unchanged.
void CCTyxoSettingsGenericItem::UpdatePayload(const std::vector<unsigned char>& image)
{
    if (image.empty())
        return;
    m_data = image;
    UpdateBasePtr();
}

// Must agree with what GetRecordNameFromChar writes, because the builders size the name buffer and
// the length fields from it. An empty name still takes one 16-bit terminator; a numbered record
// takes eight digits and a terminator, 18 bytes.
uint32_t CCTyxoSettingsGenericItem::WireNameLength() const
{
    if (m_name.empty())
        return 2;
    if (memcmp(&m_guid, &NUMBERED_RECORD_GUID, sizeof(m_guid)) == 0)
        return 2 * (8 + 1);
    return static_cast<uint32_t>(2 * (m_name.size() + 1));
}

// pOut must have room for WireNameLength() / 2 elements. For an empty name nothing is written, so
// the terminator comes from the caller's zero-filled buffer.
void CCTyxoSettingsGenericItem::GetRecordNameFromChar(unsigned short* pOut) const
{
    if (m_name.empty())
        return;
    if (memcmp(&m_guid, &NUMBERED_RECORD_GUID, sizeof(m_guid)) == 0) {
        // The first four bytes of the name are read as a little-endian number, with absent ones as
        // zero. The two bytes 0x12 0x34 give 0x3412 and the wire name "00003412".
        uint32_t ul = 0;
        for (size_t i = 0; i < 4 && i < m_name.size(); ++i)
            ul |= static_cast<uint32_t>(static_cast<unsigned char>(m_name[i])) << (8 * i);
        char sz[9];
        snprintf(sz, sizeof(sz), "%08X", ul);
        for (int i = 0; i < 8; ++i)
            pOut[i] = static_cast<unsigned char>(sz[i]);
        pOut[8] = 0;
        return;
    }
    // Bytes above 0x7F are taken as their unsigned value.
    for (size_t i = 0; i < m_name.size(); ++i)
        pOut[i] = static_cast<unsigned char>(m_name[i]);
    pOut[m_name.size()] = 0;
}

// Fills the fixed head, then the name, and the checksum last. The whole vector size goes into the
// message header, so req should be exactly as long as the message.
bool CCTyxoSettingsGenericItem::BuildRequestBufferGet(std::vector<unsigned char>& req, uint32_t ulTransactionHandle)
{
    const uint32_t ulName = WireNameLength();
    if (req.size() < GetRequestSize()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Request does not fit its buffer",
                     "needed=%u, size=%zu", GetRequestSize(), req.size());
        return false;
    }
    TYXO_GENERIC_GET_REQUEST head;
    TyxoSettingsHead(head.hdr, FN_GET, SUB_GENERIC_ITEM, 2, static_cast<uint16_t>(req.size()), ulTransactionHandle);
    head.ulOne = 1;
    // 22 is the part from ucOne through usNameLength: 1 + 1 + 2 + 16 + 2 bytes. With an empty name
    // the length is 24.
    head.usReferenceLength = static_cast<uint16_t>(22 + ulName);
    head.ucOne = 1;
    head.ucChecksum = 0;
    head.usZero = 0;
    memcpy(head.aucGuid, &m_guid, sizeof(head.aucGuid));
    head.usNameLength = static_cast<uint16_t>(ulName);
    memcpy(req.data(), &head, sizeof(head));
    std::vector<unsigned short> name(ulName / 2, 0);
    GetRecordNameFromChar(name.data());
    for (size_t i = 0; i < name.size(); ++i) {
        req[sizeof(head) + 2 * i] = static_cast<unsigned char>(name[i]);
        req[sizeof(head) + 2 * i + 1] = static_cast<unsigned char>(name[i] >> 8);
    }
    // The checksum covers the name as well, so it can be worked out only after the name is in
    // place, and while its own byte is still zero.
    const size_t at = offsetof(TYXO_GENERIC_GET_REQUEST, ucOne);
    req[offsetof(TYXO_GENERIC_GET_REQUEST, ucChecksum)] =
        static_cast<unsigned char>(0x100 - Sum8(&req[at], head.usReferenceLength));
    return true;
}

// m_data is replaced only on success; a failed or short answer leaves the previous image in place.
DS_Status_T CCTyxoSettingsGenericItem::ParseResponseBufferGet(std::vector<unsigned char>& resp)
{
    if (resp.size() <= 43)
        return DS_StatusBufferTooSmall;
    // Status 1 means success. With another status the two bytes after it hold the error code, low
    // byte first, and that code is returned.
    const uint16_t usStatus = static_cast<uint16_t>(resp[4] | resp[5] << 8);
    if (usStatus != 1)
        return static_cast<DS_Status_T>(resp[6] | resp[7] << 8);
    // The length and the image are read only from an answer that holds them.
    if (resp.size() < sizeof(TYXO_GENERIC_GET_RESPONSE))
        return DS_StatusBufferTooSmall;
    // The size check above keeps the subtraction below from wrapping.
    TYXO_GENERIC_GET_RESPONSE head;
    memcpy(&head, resp.data(), sizeof(head));
    // The record's length must lie within what arrived.
    if (head.ulImageLength > resp.size() - sizeof(head))
        return DS_StatusBufferTooSmall;
    m_data.assign(resp.begin() + sizeof(head), resp.begin() + static_cast<long>(sizeof(head) + head.ulImageLength));
    UpdateBasePtr();
    return DS_StatusSuccess;
}

// The record header is rebuilt in the request and the stored image is only read. The payload must
// be in place before the hash, and the hash and lengths before the outer checksum, since each step
// covers the earlier ones.
bool CCTyxoSettingsGenericItem::BuildRequestBufferSet(std::vector<unsigned char>& req, uint32_t ulTransactionHandle,
                                                      PEFI_GUID pGuid)
{
    const uint32_t ulName = WireNameLength();
    // An empty image is let through and handled further down; one of 1 to 18 bytes is refused, as
    // the header fields are read from fixed offsets.
    if (!m_data.empty() && m_data.size() < HEADER_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Record image without a full header", "size=%zu",
                     m_data.size());
        return false;
    }
    if (req.size() < SetRequestSize()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Request does not fit its buffer",
                     "needed=%u, size=%zu", SetRequestSize(), req.size());
        return false;
    }
    TYXO_GENERIC_SET_REQUEST head;
    TyxoSettingsHead(head.hdr, FN_SET, SUB_GENERIC_ITEM, 2, static_cast<uint16_t>(req.size()), ulTransactionHandle);
    head.ulOne = 1;
    head.usZero = 0;
    head.usTotal = 0;
    head.ucOne = 1;
    head.ucChecksum = 0;
    head.usZero2 = 0;
    memcpy(head.aucGuid, &m_guid, sizeof(head.aucGuid));
    head.usNameLength = static_cast<uint16_t>(ulName);
    memcpy(req.data(), &head, sizeof(head));
    std::vector<unsigned short> name(ulName / 2, 0);
    GetRecordNameFromChar(name.data());
    for (size_t i = 0; i < name.size(); ++i) {
        req[sizeof(head) + 2 * i] = static_cast<unsigned char>(name[i]);
        req[sizeof(head) + 2 * i + 1] = static_cast<unsigned char>(name[i] >> 8);
    }
    const size_t nO = offsetof(TYXO_GENERIC_SET_REQUEST, ucOne);
    const size_t nB = sizeof(head) + ulName;
    TYXO_GENERIC_SET_DATA data;
    memset(&data, 0, sizeof(data));
    data.ulSeven = 7;
    TYXO_GENERIC_RECORD_HEADER rec;
    memset(&rec, 0, sizeof(rec));
    memcpy(rec.aucSignature, s_aucSignature, sizeof(rec.aucSignature));
    rec.ucLength = HEADER_SIZE;
    rec.ucVersion = 1;
    if (m_data.empty()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_data is empty", "%s", "");
        memcpy(&req[nB], &data, sizeof(data));
        memcpy(&req[nB + sizeof(data)], &rec, sizeof(rec));
        return true;
    }
    // These three fields are carried over from the image; signature, length and version are set
    // afresh. The header checksum follows them because it covers the whole header.
    memcpy(&rec.usReadASR, &m_data[7], 2);
    memcpy(&rec.usWriteASR, &m_data[9], 2);
    memcpy(&rec.ulCarried, &m_data[11], 4);
    rec.ucChecksum = static_cast<uint8_t>(0x100 - Sum8(reinterpret_cast<unsigned char*>(&rec), sizeof(rec)));
    // The 2 counts the usEmpty field ahead of the image. For a 6-byte name and a 23-byte image ulD
    // is 25 and ulTotal is 6 + 25 + 34 = 65; the hash later raises them to 29 and 69.
    uint32_t ulD = static_cast<uint32_t>(m_data.size()) + 2;
    uint32_t ulTotal = ulName + ulD + 34;
    const size_t nEmpty = nB + offsetof(TYXO_GENERIC_SET_DATA, usEmpty);
    memcpy(&req[nB + sizeof(data)], &rec, sizeof(rec));
    memcpy(&req[nB + sizeof(data) + sizeof(rec)], &m_data[HEADER_SIZE], m_data.size() - HEADER_SIZE);

    // A null pGuid gives a block of size zero, which CalculateHashValue skips, so the hash then
    // covers the record data alone.
    QV_MULTIPLE_DATA_BLOCK blocks[2] = {{pGuid, pGuid ? 16u : 0u}, {&req[nEmpty], ulD}};
    uint32_t ulHash = 0;
    if (CalculateHashValue(blocks, 2, &ulHash) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "CalculateHashValue failed", "%s", "");
        data.ulDataLength = data.ulDataLength2 = ulD;
        memcpy(&req[nB], &data, sizeof(data));
        return true;
    }
    // The hash follows the bytes it covers and is not part of its own input, but both lengths and
    // the checksum include it.
    memcpy(&req[nEmpty + ulD], &ulHash, sizeof(ulHash));
    ulD += 4;
    ulTotal += 4;
    data.ulDataLength = data.ulDataLength2 = ulD;
    memcpy(&req[nB], &data, sizeof(data));
    req[offsetof(TYXO_GENERIC_SET_REQUEST, usTotal)] = static_cast<unsigned char>(ulTotal);
    req[offsetof(TYXO_GENERIC_SET_REQUEST, usTotal) + 1] = static_cast<unsigned char>(ulTotal >> 8);
    // nO + 1 is the checksum byte, still zero from the copied head. The sum runs over ulTotal
    // bytes from ucOne to the end of the hash.
    req[nO + 1] = static_cast<unsigned char>(0x100 - Sum8(&req[nO], ulTotal));
    return true;
}

// Reads only the status and error code and leaves the record untouched. An answer shorter than the
// message header returns DS_StatusBufferTooSmall.
DS_Status_T CCTyxoSettingsGenericItem::ParseResponseBufferSet(std::vector<unsigned char>& resp)
{
    DS_Status_T ret = DS_StatusBufferTooSmall;
    if (resp.size() >= sizeof(tagTyxoHeader)) {
        if ((resp[4] | resp[5] << 8) == 1) {
            ret = DS_StatusSuccess;
        } else {
            ret = static_cast<DS_Status_T>(resp[6] | resp[7] << 8);
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Tyxo Call failed.", "usErrorCode: 0X%x",
                         ret);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "Returning DS_Status 0X%x", ret);
    return ret;
}

// Hashes the blocks as one continuous message and returns the first four digest bytes, the first
// one lowest. For "abc", whose digest starts A9 99 3E 36, the value is 0x363E99A9. Zero means
// success; m_sha and m_digest are overwritten, so calls on one object must not overlap.
int CCTyxoSettingsGenericItem::CalculateHashValue(QV_MULTIPLE_DATA_BLOCK* pBlocks, uint32_t ulCount, uint32_t* pulHash)
{
    if (!pulHash || ulCount == 0)
        return 1;
    // The context still counts as finished after an earlier call, and SHA1Input would refuse it
    // without this reset.
    if (SHA1Reset(&m_sha) != shaSuccess)
        return 2;
    // Empty blocks are left out here because SHA1Input reports an error for a zero length.
    for (uint32_t i = 0; i < ulCount; ++i)
        if (pBlocks[i].pData && pBlocks[i].ulSize &&
            SHA1Input(&m_sha, static_cast<const uint8_t*>(pBlocks[i].pData), pBlocks[i].ulSize) != shaSuccess)
            return 3;
    if (SHA1Result(&m_sha, m_digest) != shaSuccess)
        return 4;
    *pulHash = static_cast<uint32_t>(m_digest[0] | m_digest[1] << 8 | m_digest[2] << 16) |
               static_cast<uint32_t>(m_digest[3]) << 24;
    return 0;
}

int CCTyxoSettingsGenericItem::SHA1Reset(SHA1Context* c)
{
    if (!c)
        return shaNull;
    c->Length_Low = 0;
    c->Length_High = 0;
    c->Message_Block_Index = 0;
    c->Intermediate_Hash[0] = 0x67452301;
    c->Intermediate_Hash[1] = 0xEFCDAB89;
    c->Intermediate_Hash[2] = 0x98BADCFE;
    c->Intermediate_Hash[3] = 0x10325476;
    c->Intermediate_Hash[4] = 0xC3D2E1F0;
    c->Computed = 0;
    c->Corrupted = 0;
    return shaSuccess;
}

// May be called repeatedly; a partly filled block waits in the context for the next call. Once
// SHA1Result has run, more input marks the context as corrupted until SHA1Reset.
int CCTyxoSettingsGenericItem::SHA1Input(SHA1Context* c, const uint8_t* p, unsigned length)
{
    if (!length)
        return shaNull;
    if (!c || !p)
        return shaNull;
    if (c->Computed) {
        c->Corrupted = shaStateError;
        return shaStateError;
    }
    if (c->Corrupted)
        return c->Corrupted;
    while (length-- && !c->Corrupted) {
        c->Message_Block[c->Message_Block_Index++] = *p & 0xFF;
        c->Length_Low += 8;
        // A low word that returns to zero has overflowed, so the carry goes to the high word.
        if (c->Length_Low == 0) {
            c->Length_High++;
            if (c->Length_High == 0)
                c->Corrupted = 1;  // message too long
        }
        if (c->Message_Block_Index == 64)
            SHA1ProcessMessageBlock(c);
        ++p;
    }
    return c->Corrupted ? c->Corrupted : shaSuccess;
}

// Padding is done once, so a second call returns the same digest. The buffered message bytes are
// wiped after that.
int CCTyxoSettingsGenericItem::SHA1Result(SHA1Context* c, uint8_t digest[SHA1HashSize])
{
    if (!c || !digest)
        return shaNull;
    if (c->Corrupted)
        return c->Corrupted;
    if (!c->Computed) {
        SHA1PadMessage(c);
        memset(c->Message_Block, 0, sizeof(c->Message_Block));
        c->Length_Low = 0;
        c->Length_High = 0;
        c->Computed = 1;
    }
    // Digest bytes are taken from the words high byte first: byte 5 comes from word 1 shifted
    // right by 16.
    for (int i = 0; i < SHA1HashSize; ++i)
        digest[i] = static_cast<uint8_t>(c->Intermediate_Hash[i >> 2] >> 8 * (3 - (i & 0x03)));
    return shaSuccess;
}

// Needs a full 64-byte block. It resets the block index, which both the input loop and the padding
// rely on to start again at byte 0.
void CCTyxoSettingsGenericItem::SHA1ProcessMessageBlock(SHA1Context* c)
{
    static const uint32_t K[] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t W[80];
    for (int t = 0; t < 16; ++t)
        W[t] = static_cast<uint32_t>(c->Message_Block[t * 4]) << 24 |
               static_cast<uint32_t>(c->Message_Block[t * 4 + 1]) << 16 |
               static_cast<uint32_t>(c->Message_Block[t * 4 + 2]) << 8 | c->Message_Block[t * 4 + 3];
    for (int t = 16; t < 80; ++t)
        W[t] = CircularShift(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);
    uint32_t A = c->Intermediate_Hash[0], B = c->Intermediate_Hash[1], C = c->Intermediate_Hash[2],
             D = c->Intermediate_Hash[3], E = c->Intermediate_Hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        // The mixing function changes every 20 rounds, in step with K[t / 20]; rounds 20 to 39 and
        // 60 to 79 share the same one.
        if (t < 20)
            f = (B & C) | ((~B) & D);
        else if (t < 40 || t >= 60)
            f = B ^ C ^ D;
        else
            f = (B & C) | (B & D) | (C & D);
        const uint32_t temp = CircularShift(5, A) + f + E + W[t] + K[t / 20];
        // The order matters: each variable takes its neighbour's old value before that neighbour
        // is overwritten.
        E = D;
        D = C;
        C = CircularShift(30, B);
        B = A;
        A = temp;
    }
    c->Intermediate_Hash[0] += A;
    c->Intermediate_Hash[1] += B;
    c->Intermediate_Hash[2] += C;
    c->Intermediate_Hash[3] += D;
    c->Intermediate_Hash[4] += E;
    c->Message_Block_Index = 0;
}

void CCTyxoSettingsGenericItem::SHA1PadMessage(SHA1Context* c)
{
    // The 0x80 byte and the 8 length bytes must fit behind the message. At index 55 they just do;
    // from 56 on the block is closed with zeros and the length goes into a further block.
    if (c->Message_Block_Index > 55) {
        c->Message_Block[c->Message_Block_Index++] = 0x80;
        while (c->Message_Block_Index < 64)
            c->Message_Block[c->Message_Block_Index++] = 0;
        SHA1ProcessMessageBlock(c);
        while (c->Message_Block_Index < 56)
            c->Message_Block[c->Message_Block_Index++] = 0;
    } else {
        c->Message_Block[c->Message_Block_Index++] = 0x80;
        while (c->Message_Block_Index < 56)
            c->Message_Block[c->Message_Block_Index++] = 0;
    }
    // The bit length is stored high byte first in the last 8 bytes. For "abc" it is 24, so byte 63
    // is 0x18 and the other seven are zero.
    for (int i = 0; i < 4; ++i) {
        c->Message_Block[56 + i] = static_cast<uint8_t>(c->Length_High >> (24 - 8 * i));
        c->Message_Block[60 + i] = static_cast<uint8_t>(c->Length_Low >> (24 - 8 * i));
    }
    SHA1ProcessMessageBlock(c);
}

// The casts are needed because toupper is undefined for negative char values other than EOF.
// Folding is per byte and follows the current C locale.
bool CCTyxoSettingsGenericItem::EqualsCaseIgnore(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Widens byte by byte without decoding a multibyte character set: 0xE9 becomes the wide character
// 0xE9. The cast through unsigned char prevents sign extension.
std::wstring CCTyxoSettingsGenericItem::Mscs2ws(const std::string& s)
{
    std::wstring ws;
    for (char c : s)
        ws += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return ws;
}

// p must be null or point to a zero-terminated string. The text up to the terminator is copied, so
// the result doesn't depend on the buffer afterwards.
std::string CCTyxoSettingsGenericItem::getBIOSASCIZStringAsString(char* p)
{
    if (!p) {
        g_trc.OutTV2(TRC_LEVEL_WARNING,
                     "static std::string CCTyxoSettingsGenericItem::getBIOSASCIZStringAsString(char*)", "Internal",
                     "pBIOSString == NULL, returning empty string.", "%s", "");
        return std::string();
    }
    return std::string(p);
}
