// The TKMP message: one JSON text in the fixed envelope
// {"SIP":{"V":1,"CMD":[...]}} with its parsed document, and the payload
// object that file and driver-information commands carry in "DA".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

// Envelope keys and the operation codes the library sends.
#define TKMP_KEY_SIP "SIP"
#define TKMP_KEY_VERSION "V"
#define TKMP_KEY_CMD "CMD"
#define TKMP_KEY_OC "OC"
#define TKMP_KEY_OE "OE"
#define TKMP_KEY_OI "OI"
#define TKMP_KEY_CA "CA"
#define TKMP_KEY_TO "TO"
#define TKMP_KEY_DA "DA"
#define TKMP_KEY_ST "ST"
#define TKMP_KEY_EC "EC"
#define TKMP_KEY_RAW "RAW"

enum TkmpOpcode : uint32_t {
    TKMP_OC_DRIVER_INFO = 0xF050,
    TKMP_OC_IPMI = 0xF051,
    TKMP_OC_WRITE_FILE = 0xF052,
    TKMP_OC_READ_FILE = 0xF053,
    TKMP_OC_FEATURE = 0x0C41,
    TKMP_OE_FEATURE_JTX = 8,
    TKMP_OC_CABINET = 0xE204,
    TKMP_OC_INIT_CHANNEL = 0xFFA0,
    TKMP_OE_REQUEST_CHANNEL = 0x1100,
    TKMP_OE_EVENT_CHANNEL = 0x1200,
};

const uint32_t kTkmpProtocolVersion = 1;
// Deepest nesting of objects and arrays a text may have; TKMP needs six.
const unsigned kTkmpMaxDepth = 64;
// "ST" of an answer without one.
const uint32_t kTkmpMissingStatus = 22;

// 0, 12, 21 and 255 are the successful statuses of an answer.
bool TkmpStatusIsSuccess(uint32_t status);

typedef rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::CrtAllocator> TkmpDocument;
typedef TkmpDocument::ValueType TkmpValue;

// Types of "DA" as GetDataType reports them.
enum TkmpDataType {
    TKMP_DATA_NULL = 0,
    TKMP_DATA_FALSE = 1,
    TKMP_DATA_TRUE = 2,
    TKMP_DATA_OBJECT = 3,
    TKMP_DATA_ARRAY = 4,
    TKMP_DATA_STRING = 5,
    TKMP_DATA_NUMBER = 6,
};

class TkmpMessage {
public:
    // The empty envelope.
    TkmpMessage();
    // The envelope with one command: "OC" always, "OE" and "OI" when not 0.
    TkmpMessage(uint32_t opcode, uint32_t extension, uint32_t objectId);
    TkmpMessage(const TkmpMessage&) = delete;
    TkmpMessage& operator=(const TkmpMessage&) = delete;

    void MakeEmptyEnvelope();
    // "CMD"[command index], the array extended with empty objects up to it.
    TkmpValue& CurrentCommand();
    bool SetUIntMember(TkmpValue& command, const char* key, uint32_t value, bool removeIfZero);
    uint32_t GetUIntMember(uint32_t index, const char* key, uint32_t defaultValue) const;
    int GetDataType(uint32_t index) const;
    uint32_t GetDataSize(uint32_t index) const;
    bool GetDataUInt(uint32_t index, uint32_t& value) const;
    bool GetDataBytes(uint32_t index, std::vector<uint8_t>& bytes) const;
    // False when the document cannot be written (a number out of range): the
    // last good text stays and the message counts as unparsable.
    bool Serialize();
    // An answer or event text; anything but a valid envelope, also one nested
    // deeper than kTkmpMaxDepth or holding a number out of range, leaves the
    // empty one and answers false.
    bool ParseText(const char* text);
    // The last ParseText or Serialize failed.
    bool HasParseError() const { return m_bParseError; }
    void SetParseError(bool on) { m_bParseError = on; }
    bool IsValidEnvelope() const;
    // Destroys every "CMD" element and sets the command index to 0.
    void ClearCommands();

    // "DA" of "CMD"[index], or NULL.
    const TkmpValue* Data(uint32_t index) const;
    bool HasCommand(uint32_t index) const { return Command(index) != nullptr; }
    // "CMD"[index] exists and holds the key.
    bool HasMember(uint32_t index, const char* key) const;
    // The member of "CMD"[index], or NULL.
    const TkmpValue* Member(uint32_t index, const char* key) const;
    // Replaces "DA" of the command by a deep copy of the value.
    void SetData(TkmpValue& command, const TkmpValue& value);
    void RemoveMember(TkmpValue& command, const char* key);

    const std::string& Text() const { return m_Text; }
    TkmpDocument& Document() { return m_Document; }
    const TkmpDocument& Document() const { return m_Document; }
    TkmpDocument::AllocatorType& Allocator() { return m_Document.GetAllocator(); }

    uint32_t m_u32CommandIndex = 0;

private:
    const TkmpValue* Command(uint32_t index) const;

    TkmpDocument m_Document;
    std::string m_Text;
    bool m_bParseError = false;
};

// A free-standing JSON object for the contents of "DA".
class TkmpPayload {
public:
    TkmpPayload();
    TkmpPayload(const TkmpPayload&) = delete;
    TkmpPayload& operator=(const TkmpPayload&) = delete;

    void AssignFrom(const TkmpValue& value);
    // The inner object when wrapped, else the root.
    TkmpValue& Target();
    bool SetIntMember(const char* key, uint32_t value, bool isSigned);
    bool SetStringMember(const char* key, const char* value);
    bool GetStringMember(const char* key, std::string& value);

    bool IsWrapped() const { return m_bWrapped; }
    const TkmpValue& Root() const { return m_Document; }
    // The pretty form (4-blank indentation).
    const std::string& Text() const { return m_Text; }

private:
    void Update();

    TkmpDocument m_Document;
    std::string m_Text;
    bool m_bWrapped = false;
};

// Deep copy of a JSON value; members of other types than the seven JSON ones are left out.
void TkmpCopyValue(TkmpValue& target, const TkmpValue& source, TkmpDocument::AllocatorType& allocator);
