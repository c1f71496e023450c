// Diagnostic trace file of a flash-side deliverable: tab-separated lines,
// appended to the file named by the deliverable's trace profile.
#pragma once

#include <map>

#include "WinTypes.h"

typedef void (*PFN_TRC_STOP)();

// "true" or "false", for trace lines.
inline const char* MscBoolStr(bool f) { return f ? "true" : "false"; }

enum {
    TRC_LEVEL_ERROR = 1,
    TRC_LEVEL_WARNING = 2,
    TRC_LEVEL_INFO = 3,
    TRC_LEVEL_VERBOSE = 4,
    TRC_LEVEL_CCINFO = 5,
    TRC_LEVEL_CCVERBOSE = 6,
};

class CZoltTrace {
public:
    enum {
        LINE_SIZE = 36863,
        PATH_SIZE = 4096,
        PART_SIZE = 256,
        STOP_STACK_SIZE = 10,
        NESTING_STEP = 10,
    };

    struct CheckItem {
        void* m_pExpected;
        void* m_pReported;  // last wrong value reported; -1 while the expected value is null
        const char* m_pszType;  // not copied
    };

    // Watch list of pointer cells whose content must not change behind the owner's back.
    class CheckMemory {
    public:
        CheckMemory();
        virtual ~CheckMemory();

        void CheckPointerValueSet(void** ppCell, void* pExpected, const char* pszType);
        void CheckPointerValueReset(void** ppCell);
        // Appends one line per newly found corruption to buf; true when anything was found.
        bool CheckPointerValue(char* buf, unsigned long size);

    private:
        std::map<void**, CheckItem> m_Items;
    };

    CZoltTrace();
    // The form of the deliverables' global object: the settings come from the profile.
    CZoltTrace(const char* pszProfile, bool fForce);
    virtual ~CZoltTrace();

    CZoltTrace(const CZoltTrace&) = delete;
    CZoltTrace& operator=(const CZoltTrace&) = delete;

    void Init();
    void Enable_By_Profile(const char* pszProfile, bool fForce);
    bool CheckKey(unsigned uKey);
    bool CheckKey(const char* pszKey);
    void TStampFormatSelect(unsigned uFormat);
    BOOL CheckEnabledNLevel(unsigned uLevel);
    void Hold();
    void Continue();

    void OutTV2(unsigned uLevel, const char* pszSignature, const char* pszKind, const char* pszText,
                const char* pszFmt, ...) __attribute__((format(printf, 6, 7)));
    void OutTVBin2(unsigned uLevel, const char* pszSignature, const char* pszKind, const char* pszText,
                   const void* pData, int nSize, int nPerLine, int nGroup, bool fSkipZeros);
    // Trailing arguments: up to three (start, length) pairs of masked bytes, ended by -1.
    void OutTVBin2Secure(unsigned uLevel, const char* pszSignature, const char* pszKind, const char* pszText,
                         const void* pData, int nSize, ...);
    void OutBinary(unsigned uLevel, const void* pData, int nSize, int nPerLine, int nGroup, bool fSkipZeros,
                   int* pRanges);
    void Out(unsigned uLevel, const char* pszFmt, ...) __attribute__((format(printf, 3, 4)));
    void OutID(unsigned uLevel, const char* pszFmt, ...) __attribute__((format(printf, 3, 4)));
    void OutTS(unsigned uLevel, const char* pszFmt, ...) __attribute__((format(printf, 3, 4)));
    void Enter(unsigned uLevel, const char* pszFmt = nullptr, ...) __attribute__((format(printf, 3, 4)));
    void Leave(unsigned uLevel, const char* pszFmt = nullptr, ...) __attribute__((format(printf, 3, 4)));
    void OutTVBigRaw(unsigned uLevel, const char* pszText);
    void OutTVBigRaw(unsigned uLevel, const char* pszTitle, const char* pszText);
    void BuildInfo(unsigned uLevel, const char* pszSignature, const char* pszKind);
    void StoreBin(unsigned uLevel, const char* pszSignature, const char* pszKind, const char* pszFileName,
                  const void* pData, int nSize, bool fAppend);
    void Delay(unsigned uLevel, unsigned uSeconds);
    void OutBase(const char* pszText);
    // Null-ended list of texts, written in one opening of the file.
    void OutBaseMultiple(const char* pszText, ...);

    int OutTVFix(unsigned uLevel, const char* pszClass, const char* pszMethod, const char* pszKind,
                 const char* pszText);
    void PrefixInsert(unsigned uLevel, int& nLength);
    static void OutTVSplitFunction(const char* pszSignature, char* pszClassPart, char* pszMethodPart);
    static void StrSaveCopy(char* pszDst, const char* pszSrc, int nSize);
    bool CriticalEnter();
    void CriticalLeave();

    void StopPush(PFN_TRC_STOP pfn);
    PFN_TRC_STOP StopPop();
    void Stop();

    static const char* Errno2Str(int nErrno);

    void CheckPointerValueSet(void** ppCell, void* pExpected, const char* pszType)
    {
        m_CheckMemory.CheckPointerValueSet(ppCell, pExpected, pszType);
    }
    void CheckPointerValueReset(void** ppCell) { m_CheckMemory.CheckPointerValueReset(ppCell); }
    bool CheckPointerValue(char* buf, unsigned long size) { return m_CheckMemory.CheckPointerValue(buf, size); }

    bool IsEnabled() const { return m_fEnabled; }
    int GetTraceLevel() const { return m_nTraceLevel; }
    int GetNesting() const { return m_nNesting; }
    const char* GetFilePath() const { return m_szFilePath; }

    static bool m_fFirst;      // true until the process writes its first trace text
    static bool m_fFileClear;  // TraceClear: empty the file before that first text

private:
    bool LevelPasses(unsigned uLevel) const;
    void OutTSV(unsigned uLevel, const char* pszFmt, va_list args);
    void FirstWriteCheck();

    int m_nTStampWidth;
    char m_szLine[LINE_SIZE];
    char m_szFilePath[PATH_SIZE];
    int m_nTraceLevel;
    int m_nNesting;
    int m_nTStampFormat;
    PFN_TRC_STOP m_apfnStop[STOP_STACK_SIZE];
    int m_nStopCount;
    bool m_fEnabled;
    bool m_fHeld;
    bool m_fMilliseconds;
    CheckMemory m_CheckMemory;
};

// The deliverable's one trace object, built during static construction from
// "/opt/tallvine/trace/<name>.ini" with tracing forced on. The library supplies a
// definition named after the binary holding it; a deliverable may define its own.
extern CZoltTrace g_trc;
