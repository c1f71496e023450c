// The records that cross the OVK2 module interface, one JSON document per call.
// Both sides compile these classes; the JSON text is the wire format between them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CCJson.h"
#include "Ovk2Types.h"

// The members of a record are listed once per record:
//   X(type, member, "JSON key", reset, trace)
// and the declarations, init, clear, ToJson, FromJson and ToString are made from
// the list. FromJson reads the keys in list order (a failing key ends the
// conversion). reset: OVK2_RESET_INIT (init and clear set the default),
// OVK2_RESET_CLEAR (clear only) or OVK2_RESET_NONE (kept by both). trace: the
// member's piece of ToString, in the order of its slot; "%s" stands for the value
// (OVK2_TRACE_LENGTH: for its length).
enum E_OVK2_RESET { OVK2_RESET_NONE, OVK2_RESET_CLEAR, OVK2_RESET_INIT };

// The last column of a field list in structured form: it says whether, where and how a member
// appears in the trace text. The macros below build it and CTraceLines::Add evaluates it.
struct COvk2TraceItem {
    int nSlot;  // position in ToString; 0: not shown
    // May hold one "%s" for the value. A null pointer hides the member, just as slot 0 does.
    const char* pszText;
    // Has an effect on std::string members only; other types show their value regardless.
    bool fLength;
};
// clang-format off
#define OVK2_TRACE(slot, text) {slot, text, false}
// Meant for texts whose content must stay out of the trace: with a five-character password the
// piece reads "Len(sPassword)=5".
#define OVK2_TRACE_LENGTH(slot, text) {slot, text, true}
// The member still takes part in JSON and in the resets; only ToString leaves it out.
#define OVK2_NO_TRACE {0, nullptr, false}
// clang-format on

#define OVK2_FIELD_DECLARE(type, member, key, reset, trace) type member{};

// The text with the value of every "sPassword" member replaced by as many '*' as it
// has characters, whatever the spacing; for tracing.
std::string MscOvk2JsonPasswordMask(const std::string& text);

// Common contract of the records. A concrete class supplies the resets and the conversions on a
// json object; the string versions here wrap these with parsing, dumping and error logging. Code
// that moves a record across the interface can therefore work with a reference to this class and
// see failures as a plain bool.
class COvk2Base {
public:
    // Virtual so that a record can be deleted through a pointer to this class.
    virtual ~COvk2Base() {}

    // The lighter reset. Depending on the record it may leave texts, or the members of a base
    // class, as they are; clear is the one to use before reusing a record for something unrelated.
    virtual void init() = 0;
    virtual void clear() = 0;
    // Adds its keys to the object it is given instead of replacing it, which lets a derived record
    // call the base version and then append its own.
    virtual void ToJson(json& j) const = 0;
    // Throws on a missing key or a wrong type, so a direct caller needs its own handler;
    // FromJsonStr already has one.
    virtual void FromJson(json& j) = 0;

    // False when the record could not be written; out then keeps what it held.
    virtual bool ToJsonStr(std::string& out) const;
    // False when the text was not one JSON object or a key was missing or of the
    // wrong type; the members read before the failing key keep their new values.
    virtual bool FromJsonStr(const std::string& in);
    // This default leaves s unchanged, so a record without a trace text returns whatever the
    // caller passed in. In the overrides, too, the pointer belongs to s and is valid only until s
    // changes or is destroyed.
    virtual const char* ToString(std::string& s) const { return s.c_str(); }
};

// State shared by the operation records. m_sNextFile is kept by init and clear alike and is
// emptied only by InitForStart. Keys and their types are the wire format, so both sides of the
// interface have to change together. The slot numbers differ from the list order in one place:
// NextFileLoc comes last in JSON but eighth in the trace.
#define OVK2_OPERATION_BASE_FIELDS(X)                                                                                  \
    X(int32_t, m_iSeq, "iSeq", OVK2_RESET_INIT, OVK2_TRACE(1, "iSeq=%s"))                                              \
    X(uint32_t, m_ulProgress, "ulProgress", OVK2_RESET_INIT, OVK2_TRACE(2, "\nulProgress=%s"))                         \
    X(uint32_t, m_ulDuration, "ulDuration", OVK2_RESET_INIT, OVK2_NO_TRACE)                                            \
    X(std::string, m_sPartInfo, "sPartInfo", OVK2_RESET_CLEAR, OVK2_TRACE(3, "\nsPartInfo='%s'"))                      \
    X(std::string, m_sStatusInfo, "sStatusInfo", OVK2_RESET_CLEAR, OVK2_TRACE(4, "\nsStatusInfo='%s'"))                \
    X(std::string, m_sFeedback, "sFeedback", OVK2_RESET_CLEAR, OVK2_TRACE(5, "\nsFeedback='%s'"))                      \
    X(std::string, m_sSourcePath, "sSourcePath", OVK2_RESET_CLEAR, OVK2_TRACE(6, "\nm_sSourcePath='%s'"))              \
    X(std::string, m_sNextFile, "sNextFile", OVK2_RESET_NONE, OVK2_TRACE(7, "\nm_sNextFile='%s'"))                     \
    X(std::string, m_sPassword, "sPassword", OVK2_RESET_CLEAR, OVK2_TRACE_LENGTH(9, "\nLen(sPassword)=%s"))            \
    X(bool, m_fForceCapsuleOnDisk, "fForceCapsuleOnDisk", OVK2_RESET_INIT,                                             \
      OVK2_TRACE(10, "\nm_fForceCapsuleOnDisk=%s"))                                                                    \
    X(bool, m_fForceCapsulePost, "fForceCapsulePost", OVK2_RESET_INIT, OVK2_TRACE(11, "\nm_fForceCapsulePost=%s"))     \
    X(bool, m_fForceRuntime, "fForceRuntime", OVK2_RESET_INIT, OVK2_TRACE(12, "\nm_fForceRuntime=%s"))                 \
    X(bool, m_fBreakOnMeUpdateError, "fBreakOnMeUpdateError", OVK2_RESET_INIT, OVK2_NO_TRACE)                          \
    X(bool, m_fExtendedStatus, "fExtendedStatus", OVK2_RESET_INIT, OVK2_TRACE(13, "\nm_fExtendedStatus=%s"))           \
    X(CNextFileLocation, m_NextFileLoc, "NextFileLoc", OVK2_RESET_INIT, OVK2_TRACE(8, "\nNextFileLoc=%s"))

// Base of the records that accompany an operation over several calls: sequence number, progress,
// status texts, next file and the options. COvk2RecordTraits reads and writes these members, so
// renaming one of them also affects the frame.
class COvk2OperationBase : public COvk2Base {
public:
    // Members start from the empty initialisers of their declarations; the constructor then
    // applies the OVK2_RESET_INIT defaults on top.
    COvk2OperationBase();

    void init() override;
    // Also empties the texts, including the password and the source path, which init leaves in
    // place.
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    // Short form for frequent tracing: sequence number, next file, the three status texts and the
    // password length. Records with map items override it to append these.
    virtual const char* ToStringMini(std::string& s) const;
    // Empties part, status and feedback together and leaves sequence number and progress alone, so
    // it can be used in the middle of an operation.
    virtual void CleanStatusInfoStrings();
    // Call it before the first step of an operation; it sets sequence number and progress back to
    // 0. A null path is stored as an empty one. Records that need more arguments add an overload
    // instead of overriding this.
    virtual void InitForStart(const char* pszSourcePath);

    // Declares the members as public fields in list order, each with an empty initialiser, so none
    // is ever indeterminate.
    OVK2_OPERATION_BASE_FIELDS(OVK2_FIELD_DECLARE)
};

// The keys have no "f" in front, unlike the flags of the operation base: m_fBiosCodeArea travels
// as "BiosCodeArea". All the flags are marked OVK2_RESET_INIT and so fall back to false on init as
// well as on clear.
#define OVK2_UPDATE_INFO_FIELDS(X)                                                                                     \
    X(bool, m_fBiosCodeArea, "BiosCodeArea", OVK2_RESET_INIT, OVK2_TRACE(1, "\nm_fBiosCodeArea=%s"))                   \
    X(bool, m_fSystemDataArea, "SystemDataArea", OVK2_RESET_INIT, OVK2_TRACE(2, "\nm_fSystemDataArea=%s"))             \
    X(bool, m_fSetupSettingsArea, "SetupSettingsArea", OVK2_RESET_INIT, OVK2_TRACE(3, "\nm_fSetupSettingsArea=%s"))    \
    X(bool, m_fLogoArea, "LogoArea", OVK2_RESET_INIT, OVK2_TRACE(4, "\nm_fLogoArea=%s"))                               \
    X(bool, m_fPasswordArea, "PasswordArea", OVK2_RESET_INIT, OVK2_TRACE(5, "\nm_fPasswordArea=%s"))                   \
    X(bool, m_fBootOrderVariablesArea, "BootOrderVariablesArea", OVK2_RESET_INIT,                                      \
      OVK2_TRACE(6, "\nm_fBootOrderVariablesArea=%s"))                                                                 \
    X(bool, m_fExplicitAreaMode, "ExplicitAreaMode", OVK2_RESET_INIT, OVK2_TRACE(7, "\nm_fExplicitAreaMode=%s"))

// Adds the selection of areas to an operation. Both ends must send and expect all of these keys,
// because FromJson fails on the first one it misses.
class COvk2UpdateInfo : public COvk2OperationBase {
public:
    COvk2UpdateInfo();

    // Resets the flags of the operation base along with the area flags.
    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;

    OVK2_UPDATE_INFO_FIELDS(OVK2_FIELD_DECLARE)
};

// A type of its own with nothing added: members, keys and trace text are those of COvk2UpdateInfo,
// so the JSON of the two cannot be told apart by its keys.
class COvk2ConfigRestoreInfo : public COvk2UpdateInfo {};

#define OVK2_UPDATE_LOGO_INFO_FIELDS(X)                                                                                \
    X(std::string, m_sLogoFileName, "sLogoFileName", OVK2_RESET_CLEAR, OVK2_TRACE(1, "\nm_sLogoFileName=%s"))

// An update record with a logo file name on top. It inherits init, which does not touch the name
// because that is marked OVK2_RESET_CLEAR.
class COvk2UpdateLogoInfo : public COvk2UpdateInfo {
public:
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    // The using declaration above keeps the one-argument version visible, which this overload
    // would otherwise hide. That version leaves m_sLogoFileName as it was, while this one replaces
    // it, with an empty text for null. The area flags are changed by neither.
    virtual void InitForStart(const char* pszSourcePath, const char* pszLogoFileName);

    OVK2_UPDATE_LOGO_INFO_FIELDS(OVK2_FIELD_DECLARE)
};

#define OVK2_BACK_INFO_FIELDS(X)                                                                                       \
    X(std::string, m_sDestPath, "sDestPath", OVK2_RESET_CLEAR, OVK2_TRACE(1, "\nm_sDestPath=%s"))                      \
    X(std::string, m_sDestName, "sDestName", OVK2_RESET_CLEAR, OVK2_TRACE(2, "\nm_sDestName=%s"))

// Operation record with a destination directory and name. As both are marked OVK2_RESET_CLEAR, the
// inherited init keeps them and only clear empties them.
class COvk2BackInfo : public COvk2OperationBase {
public:
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    // Replaces both destination members on each start, with null stored as empty text. The
    // one-argument version brought in by the using declaration resets the base part only, so an
    // old destination would remain.
    virtual void InitForStart(const char* pszDestPath, const char* pszDestName);

    OVK2_BACK_INFO_FIELDS(OVK2_FIELD_DECLARE)
};

// "DebugCodeArea" is set to false by the constructor and clear only.
#define OVK2_CONFIG_BACK_INFO_FIELDS(X)                                                                                \
    X(std::string, m_sDestPath, "sDestPath", OVK2_RESET_CLEAR, OVK2_TRACE(2, "\nm_sDestPath=%s"))                      \
    X(std::string, m_sDestName, "sDestName", OVK2_RESET_CLEAR, OVK2_TRACE(3, "\nm_sDestName=%s"))                      \
    X(bool, m_fDebugCodeArea, "DebugCodeArea", OVK2_RESET_CLEAR, OVK2_TRACE(1, "\nm_fDebugCodeArea=%s"))

// Has the same destination members as COvk2BackInfo but is not derived from it; the two lists are
// maintained separately, and a change to one does not reach the other.
class COvk2ConfigBackInfo : public COvk2OperationBase {
public:
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    // Slot 1 belongs to the debug flag, so it is shown before path and name although its key is
    // read after them.
    const char* ToString(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    // Sets the debug flag on every start, so a value left from an earlier run does not carry over.
    virtual void InitForStart(const char* pszDestPath, const char* pszDestName, bool fDebugCodeArea);

    OVK2_CONFIG_BACK_INFO_FIELDS(OVK2_FIELD_DECLARE)
};

// Shown by the base ToString only.
#define OVK2_MAKE_COMBINED_ARCHIVE_INFO_FIELDS(X)                                                                      \
    X(std::string, m_sSourceBiosInput, "sSourceBiosInput", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                            \
    X(std::string, m_sSourceConfigurationDataInput, "sSourceConfigurationDataInput", OVK2_RESET_CLEAR, OVK2_NO_TRACE)  \
    X(std::string, m_sDestPath, "sDestPath", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                                          \
    X(std::string, m_sDestName, "sDestName", OVK2_RESET_CLEAR, OVK2_NO_TRACE)

// Operation record with two inputs and one destination. It does not override ToString, and its
// list has no trace pieces, so the inputs have to be traced separately where they matter.
class COvk2MakeCombinedArchiveInfo : public COvk2OperationBase {
public:
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    using COvk2OperationBase::InitForStart;
    // Four arguments of the same type, so swapped ones compile unnoticed: the inputs come first,
    // then destination path and name. Null is accepted for each and stored as empty text.
    virtual void InitForStart(const char* pszBiosInput, const char* pszConfigurationDataInput, const char* pszDestPath,
                              const char* pszDestName);

    OVK2_MAKE_COMBINED_ARCHIVE_INFO_FIELDS(OVK2_FIELD_DECLARE)
};

// Key "MapItems": an object of string members; none at all while the map is empty.
class COvk2MapDataExtension {
public:
    // Sorted by key, so JSON and trace text list the items alphabetically by byte value and not in
    // the order they were inserted.
    typedef std::multimap<std::string, std::string> CMap;

    virtual ~COvk2MapDataExtension() {}
    // Works on the json object of the whole record, next to the keys of the other base class, and
    // touches no key but its own.
    virtual void ToJson(json& j) const;
    // Replaces the content of the map and does not merge into it. A missing "MapItems" is no
    // error, in contrast to the keys from the field lists.
    virtual void FromJson(json& j);
    // One line per entry as "[key] = value"; for an empty map s ends up empty.
    virtual const char* ToStringMini(std::string& s) const;
    // Appends the pair; entries with equal keys stay side by side.
    void Insert(const char* pszKey, const char* pszValue);
    // The value of the first entry with the key.
    bool Find(const char* pszKey, std::string& sValue) const;

    CMap m_Map;
};

// Combines the operation members with free key and value pairs. Both bases declare ToJson,
// FromJson and ToStringMini; the single override here serves calls through either base and joins
// both parts.
class COvk2DetailInfo : public COvk2OperationBase, public COvk2MapDataExtension {
public:
    // Empties the map and nothing else, so sequence number and progress survive; clear resets the
    // operation members too.
    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToStringMini(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    // Changes nothing. To restart the operation members, call the version with a path, which the
    // using declaration keeps available beside this one.
    void InitForStart() {}
};

// Read after the base keys and "MapItems"; shown by the base ToString only.
#define OVK2_GET_GENERIC_MODULE_INFO_FIELDS(X)                                                                         \
    X(uint32_t, m_ulCheckParametersOnly, "ulCheckParametersOnly", OVK2_RESET_INIT, OVK2_NO_TRACE)                      \
    X(std::string, m_sParameters, "sParameters", OVK2_RESET_CLEAR, OVK2_NO_TRACE)

// A query with its answer: m_sParameters and m_ulCheckParametersOnly carry the request, the map
// carries pairs. The operation members cross the interface with them, so their keys are required
// here too.
class COvk2GetGenericModuleInfo : public COvk2OperationBase, public COvk2MapDataExtension {
public:
    // Empties the map and sets m_ulCheckParametersOnly to 0; m_sParameters and the operation
    // members are kept until clear.
    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToStringMini(std::string& s) const override;
    // Clears the query only; the base members stay as they are.
    void InitForStart(const char* pszUnused) override;
    // Hands out the map itself, not a copy: changes made through it appear in the next ToJson, and
    // the reference must not outlive the record.
    CMap& GetMap() { return m_Map; }
    using COvk2MapDataExtension::Insert;
    // The value of the first entry with the key, or the key itself when there
    // is none.
    std::string& operator[](const std::string& sKey);

    OVK2_GET_GENERIC_MODULE_INFO_FIELDS(OVK2_FIELD_DECLARE)

private:
    // Overwritten by each further miss, and never written to JSON.
    std::string m_sMissingKey;  // answer of operator[] for a missing key
};

// Consists of the map alone, without operation members, so an empty object is a valid document for
// it and yields an empty list.
class COvk2ListBupInfo : public COvk2Base, public COvk2MapDataExtension {
public:
    void init() override { m_Map.clear(); }
    void clear() override { m_Map.clear(); }
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
};

// m_sOemProfile is kept by both resets but is still sent and still required when reading. None of
// the members has a trace piece, and since the class does not override ToString, the default
// applies.
#define OVK2_INSTALL_INFO_FIELDS(X)                                                                                    \
    X(std::string, m_sAppRegRoot, "sAppRegRoot", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                                      \
    X(std::string, m_sInstDir, "sInstDir", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                                            \
    X(std::string, m_sLogFile, "sLogFile", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                                            \
    X(std::string, m_sOemProfile, "sOemProfile", OVK2_RESET_NONE, OVK2_NO_TRACE)                                       \
    X(bool, m_fEventLog, "fEventLog", OVK2_RESET_INIT, OVK2_NO_TRACE)                                                  \
    X(bool, m_fForceReboot, "fForceReboot", OVK2_RESET_INIT, OVK2_NO_TRACE)                                          \
    X(std::string, m_sStatusInfo, "sStatusInfo", OVK2_RESET_CLEAR, OVK2_NO_TRACE)

// Derived directly from COvk2Base: m_sStatusInfo here is a separate member that merely shares name
// and key with the one of COvk2OperationBase, so the frame traits do not apply to it.
class COvk2InstallInfo : public COvk2Base {
public:
    // A virtual call from a constructor runs the version of the class under construction, here the
    // one declared below, even when a derived object is being built.
    COvk2InstallInfo() { init(); }

    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;

    OVK2_INSTALL_INFO_FIELDS(OVK2_FIELD_DECLARE)
};

// The slots move the two configuration flags to places 3 and 4, ahead of the progress flag, while
// in JSON they follow fGetGenericModuleInfo. Only slot 1 has no leading comma, so it has to stay
// the first piece.
#define OVK2_OEM_INFO_FIELDS(X)                                                                                        \
    X(bool, m_fBiosUpdate, "fBiosUpdate", OVK2_RESET_INIT, OVK2_TRACE(1, "fBiosUpdate=%s"))                            \
    X(bool, m_fBiosShutdownForUpdate, "fBiosShutdownForUpdate", OVK2_RESET_INIT,                                       \
      OVK2_TRACE(2, ", fBiosShutdownForUpdate=%s"))                                                                    \
    X(bool, m_fProgressInfo, "fProgressInfo", OVK2_RESET_INIT, OVK2_TRACE(5, ", fProgressInfo=%s"))                    \
    X(bool, m_fDetailInfo, "fDetailInfo", OVK2_RESET_INIT, OVK2_TRACE(6, ", fDetailInfo=%s"))                          \
    X(bool, m_fListBupInfo, "fListBupInfo", OVK2_RESET_INIT, OVK2_TRACE(7, ", fListBupInfo=%s"))                       \
    X(bool, m_fGetGenericModuleInfo, "fGetGenericModuleInfo", OVK2_RESET_INIT,                                         \
      OVK2_TRACE(8, ", fGetGenericModuleInfo=%s"))                                                                     \
    X(bool, m_fConfigurationBackup, "fConfigurationBackup", OVK2_RESET_INIT,                                           \
      OVK2_TRACE(3, ", m_fConfigurationBackup=%s"))                                                                    \
    X(bool, m_fConfigurationRestore, "fConfigurationRestore", OVK2_RESET_INIT,                                         \
      OVK2_TRACE(4, ", m_fConfigurationRestore=%s"))                                                                   \
    X(bool, m_fUpdateLogo, "fUpdateLogo", OVK2_RESET_INIT, OVK2_TRACE(9, ", fUpdateLogo=%s"))                          \
    X(std::string, m_sBiosInfo, "sBiosInfo", OVK2_RESET_CLEAR, OVK2_TRACE(10, ", sBiosInfo='%s'"))                     \
    X(std::string, m_sBiosID, "sBiosID", OVK2_RESET_CLEAR, OVK2_TRACE(11, ", sBiosID='%s'"))                           \
    X(std::string, m_sSystemInfo, "sSystemInfo", OVK2_RESET_CLEAR, OVK2_TRACE(12, ", sSystemInfo='%s'"))               \
    X(std::string, m_sMeFirmwareVersion, "sMeFirmwareVersion", OVK2_RESET_CLEAR,                                       \
      OVK2_TRACE(13, ", sMeFirmwareVersion='%s'"))                                                                     \
    X(std::string, m_sSignOnInfo, "sSignOnInfo", OVK2_RESET_CLEAR, OVK2_TRACE(14, ", sSignOnInfo='%s'"))               \
    X(std::string, m_sBiosInterfaceVersion, "sBiosInterfaceVersion", OVK2_RESET_CLEAR,                                 \
      OVK2_TRACE(15, ", sBiosInterfaceVersion='%s'"))                                                                  \
    X(std::string, m_sCodeName, "sCodeName", OVK2_RESET_CLEAR, OVK2_TRACE(16, ", sCodeName='%s'"))                     \
    X(std::string, m_sBuildDate, "sBuildDate", OVK2_RESET_CLEAR, OVK2_TRACE(17, ", sBuildDate='%s'"))

// Capability flags together with descriptive texts. The flags return to false on init, the texts
// become empty only on clear.
class COvk2OemInfo : public COvk2Base {
public:
    COvk2OemInfo() { init(); }

    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;

    OVK2_OEM_INFO_FIELDS(OVK2_FIELD_DECLARE)
};

// All entries are marked OVK2_RESET_INIT, and clear depends on that, since it does no more than
// call init.
#define OVK2_OEM_SETTINGS_FIELDS(X)                                                                                    \
    X(COemSetting, m_BiosReadLocked, "BiosReadLocked", OVK2_RESET_INIT, OVK2_NO_TRACE)                                 \
    X(COemSetting, m_BiosWriteLocked, "BiosWriteLocked", OVK2_RESET_INIT, OVK2_NO_TRACE)                               \
    X(COemSetting, m_NvramReadLocked, "NvramReadLocked", OVK2_RESET_INIT, OVK2_NO_TRACE)                               \
    X(COemSetting, m_NvramWriteLocked, "NvramWriteLocked", OVK2_RESET_INIT, OVK2_NO_TRACE)                             \
    X(COemSetting, m_SmartCardProtection, "SmartCardProtection", OVK2_RESET_INIT, OVK2_NO_TRACE)

class COvk2OemSettings : public COvk2Base {
public:
    void init() override;
    // Sufficient only while no member is marked OVK2_RESET_CLEAR; such a member would need a pass
    // of its own here.
    void clear() override { init(); }
    void ToJson(json& j) const override;
    void FromJson(json& j) override;

    OVK2_OEM_SETTINGS_FIELDS(OVK2_FIELD_DECLARE)
};

// The underlying type is fixed, so the size is the same on both sides. In JSON the name is sent
// and not the number.
enum e_ovk_runmode : int32_t {
    // Has to stay 0: an empty initialiser and the reset both produce the zero value, and a fresh
    // record should read as invalid until a mode is set.
    E_OVK_RUNMODE_INVALID = 0,
    E_OVK_RUNMODE_NORMAL = 1,
    E_OVK_RUNMODE_TEST = 2,
};

// "Runmode" holds the name of the value; a text other than the NORMAL or TEST
// name reads as E_OVK_RUNMODE_INVALID.
#define OVK2_RUN_MODE_FIELDS(X) X(e_ovk_runmode, m_eRunmode, "Runmode", OVK2_RESET_INIT, OVK2_NO_TRACE)

// Carries a single value. Reading succeeds for any string under the key, so a caller has to check
// for E_OVK_RUNMODE_INVALID in addition to the result of FromJsonStr.
class COvk2RunMode : public COvk2Base {
public:
    void init() override;
    void clear() override { init(); }
    void ToJson(json& j) const override;
    void FromJson(json& j) override;

    OVK2_RUN_MODE_FIELDS(OVK2_FIELD_DECLARE)
};

// The trace texts are also the lines of TraceOut (without the line feeds).
#define OVK2_BUP_INFO_FIELDS(X)                                                                                        \
    X(bool, m_fBiosUpdate, "fBiosUpdate", OVK2_RESET_INIT, OVK2_TRACE(1, "\nm_fBiosUpdate=%s"))                        \
    X(bool, m_fNvramUpdate, "fNvramUpdate", OVK2_RESET_INIT, OVK2_TRACE(2, "\nm_fNvramUpdate=%s"))                     \
    X(bool, m_fRebootForBiosUpdate, "fRebootForBiosUpdate", OVK2_RESET_INIT,                                           \
      OVK2_TRACE(3, "\nm_fRebootForBiosUpdate=%s"))                                                                    \
    X(bool, m_fRebootForNvramUpdate, "fRebootForNvramUpdate", OVK2_RESET_INIT,                                         \
      OVK2_TRACE(4, "\nm_fRebootForNvramUpdate=%s"))                                                                   \
    X(bool, m_fNvramCrossUpdateSupported, "fNvramCrossUpdateSupported", OVK2_RESET_INIT,                               \
      OVK2_TRACE(5, "\nm_fNvramCrossUpdateSupported=%s"))                                                              \
    X(bool, m_fDebugCodeArea, "fDebugCodeArea", OVK2_RESET_INIT, OVK2_TRACE(6, "\nm_fDebugCodeArea=%s"))               \
    X(bool, m_fLogoArea, "fLogoArea", OVK2_RESET_INIT, OVK2_TRACE(7, "\nm_fLogoArea=%s"))                              \
    X(bool, m_fSystemDataArea, "fSystemDataArea", OVK2_RESET_INIT, OVK2_TRACE(8, "\nm_fSystemDataArea=%s"))            \
    X(bool, m_fPasswordArea, "fPasswordArea", OVK2_RESET_INIT, OVK2_TRACE(9, "\nm_fPasswordArea=%s"))                  \
    X(bool, m_fSetupSettingsArea, "fSetupSettingsArea", OVK2_RESET_INIT, OVK2_TRACE(10, "\nm_fSetupSettingsArea=%s"))  \
    X(bool, m_fBootOrderVariablesArea, "fBootOrderVariablesArea", OVK2_RESET_INIT,                                     \
      OVK2_TRACE(11, "\nm_fBootOrderVariablesArea=%s"))                                                                \
    X(bool, m_fSkipBiosCompare, "fSkipBiosCompare", OVK2_RESET_INIT, OVK2_TRACE(12, "m_fSkipBiosCompare=%s"))          \
    X(std::string, m_sBiosInfo, "sBiosInfo", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                                          \
    X(std::string, m_sSystemInfo, "sSystemInfo", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                                      \
    X(CPowerState, m_LowestPowerState, "LowestPowerState", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                            \
    X(CPowerState, m_PowerStatesAfterBiosUpdate, "PowerStatesAfterBiosUpdate", OVK2_RESET_CLEAR, OVK2_NO_TRACE)        \
    X(CPowerState, m_PowerStatesAfterNvramUpdate, "PowerStatesAfterNvramUpdate", OVK2_RESET_CLEAR, OVK2_NO_TRACE)      \
    X(CBupUsability, m_Usability, "Usability", OVK2_RESET_CLEAR, OVK2_NO_TRACE)                                        \
    X(CBupConsistency, m_Consistency, "Consistency", OVK2_RESET_CLEAR, OVK2_NO_TRACE)

// Flags describing an update, with texts, power states, usability and consistency beside them. The
// latter have no trace piece, so neither ToString nor TraceOut reveals them, but their keys are
// just as mandatory when reading.
class COvk2BupInfo : public COvk2Base {
public:
    COvk2BupInfo() { init(); }

    // Resets the twelve flags only.
    void init() override;
    // Goes beyond init: texts, power states, usability and consistency return to their
    // default-constructed values too.
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    // Gives the same pieces as TraceOut, but joined by the line feeds in the texts themselves and
    // returned to the caller whatever the trace level.
    const char* ToString(std::string& s) const override;
    // One raw trace block of the title and the twelve flags when tracing is
    // enabled for uLevel.
    void TraceOut(uint32_t uLevel, const char* pszTitle) const;

    OVK2_BUP_INFO_FIELDS(OVK2_FIELD_DECLARE)
};
