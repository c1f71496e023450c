// DES and triple DES (EDE) in ECB and CBC mode, the ISO/IEC 9797-1 MACs and
// paddings, key derivation from a key table and hexadecimal conversions.
#pragma once

#include "CDesQuick.h"

class CDes {
public:
    enum : unsigned char {
        MODE_MAC = 0x01,
        MODE_CHAIN_MASK = 0x06,
        MODE_CBC = 0x04,  // bit 2 set and bit 1 clear; ECB otherwise
        MODE_PAD_MASK = 0x18,
        MODE_PAD_ZERO = 0x08,
        MODE_PAD_ISO2 = 0x10,  // ISO/IEC 9797-1 padding method 2: 0x80, then zeros
        MODE_ALG_MASK = 0x60,
        MODE_SINGLE = 0x20,
        MODE_TRIPLE = 0x40,
        MODE_NO_FOLD = 0x80,  // key bytes beyond the effective length are ignored
        MODE_PASSWORD = 0xD2,
        MODE_PASSWORD_MAC = 0xD3,
    };
    enum {
        BLOCK = 8,
        MAX_KEY = 256,
        WORK_KEY = 24,
        KEY_TABLE_ROWS = 4,
        KEY_TABLE_ROW = 256,
        KEY_TABLE_SIZE = KEY_TABLE_ROWS * KEY_TABLE_ROW,
    };
    enum : unsigned {
        STATUS_INVALID_ARG = 0x80000003,
        STATUS_BAD_KEY_LENGTH = 24,
    };

    // keyTable: the 1024-byte table of RetrieveDESKey; null selects the built-in one.
    CDes(const unsigned char* key, int keyLength, unsigned char mode, const unsigned char* iv,
         const unsigned char* keyTable = nullptr);
    virtual ~CDes();
    CDes(const CDes&) = delete;
    CDes& operator=(const CDes&) = delete;

    // outLength: room in out on entry, bytes written on return. False when the
    // result does not fit (a MAC needs 8 bytes).
    bool crypt(const char* in, int& inLength, char* out, int& outLength, bool fEncrypt);

    // Block operations over a multiple of 8 bytes in the direction of the last crypt.
    void des_ecb(const unsigned char* in, int inLength, unsigned char* out, int& outLength);
    void des_cbc(const unsigned char* in, int inLength, unsigned char* out, int& outLength);
    void tdes_ecb(const unsigned char* in, int inLength, unsigned char* out, int& outLength);
    void tdes_cbc(const unsigned char* in, int inLength, unsigned char* out, int& outLength);
    // ISO/IEC 9797-1 MAC algorithm 1 (single DES CBC-MAC) and 3 (retail MAC).
    void mac(const unsigned char* in, int inLength, unsigned char* out);
    void tmac(const unsigned char* in, int inLength, unsigned char* out);

    // Adds padding of kind 0x08/0x10, or removes it; returns the new length,
    // -1 when removing found eight zero bytes and no 0x80 mark.
    static int padding(unsigned char* buffer, int& length, unsigned char kind, bool fAdd);

    unsigned RetrieveDESKey(unsigned char* key, unsigned keyLength, unsigned char selector) const;
    unsigned CreateNewDESKey(unsigned char* key, unsigned keyLength, unsigned char* selector) const;

    // Results: 0, ERROR_INSUFFICIENT_BUFFER (*pLength = room needed), ERROR_BAD_FORMAT
    // (a character that is no hex digit), ERROR_INVALID_PARAMETER.
    static int ConvertBinaryToHex(const unsigned char* in, int inLength, char* out, int* pLength, const char* format);
    static int ConvertHexToBinary(const char* in, int inLength, unsigned char* out, int* pLength);
    static int ConvertHexToBinary(const char* in, int inLength, unsigned char* out, int* pLength, const char* format);
    // Detects the notation of a hexadecimal text; 1 when recognised (format receives it).
    static int CheckInputFormat(const char* text, char* format);
    static void delChars(char* text, char c);

    static void xorBlock(unsigned char* target, const unsigned char* other);

    static const unsigned char s_abDefaultKeyTable[KEY_TABLE_SIZE];

private:
    void Block(int key, const unsigned char* in, unsigned char* out, bool fEncrypt) const;
    void TripleBlock(const unsigned char* in, unsigned char* out, bool fEncrypt) const;
    // CBC over a multiple of 8 bytes with single or triple DES blocks.
    void CbcRun(const unsigned char* in, int inLength, unsigned char* out, int& outLength, bool fTriple) const;
    bool IsTriple() const { return (m_bMode & MODE_ALG_MASK) == MODE_TRIPLE; }
    bool IsCbc() const { return (m_bMode & MODE_CHAIN_MASK) == MODE_CBC; }

    CDesQuick m_aDes[3];
    unsigned char m_abIv[BLOCK + 1];
    bool m_fEncrypt;
    unsigned char m_bMode;
    unsigned char m_abKey[MAX_KEY];
    int m_nKeyLength;
    unsigned char m_abWorkKey[WORK_KEY];
    int m_nWorkKeyLength;
    unsigned char m_abKeyTable[KEY_TABLE_SIZE];
};

// Random numbers in [low, high] from the C library generator.
class CRnd {
public:
    CRnd(int low, int high);
    void SetInterval(int low, int high);
    void SetTimerSeed();
    int DrawRandomNumber();
    int GetLow() const { return m_nLow; }
    int GetHigh() const { return m_nHigh; }
    void fillrand(unsigned char* buffer, int count);

private:
    int m_nLow;
    int m_nHigh;
};

int _strlwr_s(char* text, unsigned long size);
