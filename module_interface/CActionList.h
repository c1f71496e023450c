// Step queue of a module: the plan of the remaining work of a step-wise operation.
// Each action is a state procedure of the module class T, called once per step
// until its step count is used up; the queue yields "iSeq" and "ulProgress".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Ovk2Format.h"
#include "Ovk2Status.h"

template <class T>
class CAction {
public:
    typedef uint32_t (T::*PFN_STATE)();

    CAction(unsigned ulSteps, const char* pszName, PFN_STATE pfnState, const char* pszText, unsigned ulSequenceBase)
        : m_ulSteps(ulSteps),
          m_ulStepsDone(0),
          m_ulSequenceBase(ulSequenceBase),
          m_sName(pszName != nullptr ? pszName : ""),
          m_pfnState(pfnState),
          m_pszText(pszText)
    {
    }

    void init()
    {
        m_ulSteps = 0;
        m_ulStepsDone = 0;
        m_ulSequenceBase = 0;
        m_pfnState = nullptr;
        m_pszText = nullptr;
    }

    uint32_t m_ulSteps;
    uint32_t m_ulStepsDone;
    uint32_t m_ulSequenceBase;  // not 0: the action's steps are numbered from here
    std::string m_sName;        // printf format of "sPartInfo": step number, step count
    PFN_STATE m_pfnState;
    const char* m_pszText;  // the state's name for the trace; not copied
};

template <class T>
class CActionList {
public:
    typedef typename CAction<T>::PFN_STATE PFN_STATE;

    CActionList() : m_ulStepsDone(0), m_ulStepsToDo(0) {}
    CActionList(const CActionList&) = delete;
    CActionList& operator=(const CActionList&) = delete;
    virtual ~CActionList() {}

    void Add(unsigned ulSteps, const char* pszName, PFN_STATE pfnState, const char* pszText,
             unsigned ulSequenceBase = 0)
    {
        m_arActions.emplace_back(ulSteps, pszName, pfnState, pszText, ulSequenceBase);
        m_ulStepsToDo += ulSteps;
    }

    void InsertAtTop(unsigned ulSteps, const char* pszName, PFN_STATE pfnState, const char* pszText,
                     unsigned ulSequenceBase = 0)
    {
        m_arActions.insert(m_arActions.begin(), CAction<T>(ulSteps, pszName, pfnState, pszText, ulSequenceBase));
        m_ulStepsToDo += ulSteps;
    }

    // Drops an action; its unfinished steps count as done. An index out of range is ignored.
    void Kill(int nIndex)
    {
        if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_arActions.size()) {
            return;
        }
        const CAction<T>& action = m_arActions[static_cast<size_t>(nIndex)];
        if (action.m_ulSteps > action.m_ulStepsDone) {
            m_ulStepsDone += action.m_ulSteps - action.m_ulStepsDone;
        }
        m_arActions.erase(m_arActions.begin() + nIndex);
    }

    void StepDone()
    {
        if (m_arActions.empty()) {
            return;
        }
        CAction<T>& top = m_arActions.front();
        ++top.m_ulStepsDone;
        ++m_ulStepsDone;
        if (top.m_ulStepsDone >= top.m_ulSteps) {
            m_arActions.erase(m_arActions.begin());
        }
    }

    int ActionsRemaining() const { return static_cast<int>(m_arActions.size()); }

    uint32_t StepsRemaining() const
    {
        if (m_arActions.empty()) {
            return 0;
        }
        const CAction<T>& top = m_arActions.front();
        return top.m_ulSteps > top.m_ulStepsDone ? top.m_ulSteps - top.m_ulStepsDone : 0;
    }

    // The number of the step that comes next, 0 on an empty queue. Numbers of 10000
    // and above would read as the end of the operation, so they wrap into 1..9999.
    int32_t StepsSequenceNoGet() const
    {
        if (m_arActions.empty()) {
            return 0;
        }
        const CAction<T>& top = m_arActions.front();
        uint64_t ullNo = top.m_ulSequenceBase == 0 ? uint64_t(m_ulStepsDone) + 1
                                                   : uint64_t(top.m_ulSequenceBase) + top.m_ulStepsDone;
        if (ullNo > OVK2_SEQ_CONTINUE_LAST) {
            ullNo = (ullNo - 1) % OVK2_SEQ_CONTINUE_LAST + 1;
        }
        return static_cast<int32_t>(ullNo);
    }

    // The top accessors answer 0, "" and null on an empty queue.
    uint32_t TopStepNoGet() const { return m_arActions.empty() ? 0 : m_arActions.front().m_ulStepsDone; }
    uint32_t TopStepCountGet() const { return m_arActions.empty() ? 0 : m_arActions.front().m_ulSteps; }
    const std::string& TopNameGet() const
    {
        static const std::string s_sEmpty;
        return m_arActions.empty() ? s_sEmpty : m_arActions.front().m_sName;
    }
    PFN_STATE TopStateProcGet() const { return m_arActions.empty() ? nullptr : m_arActions.front().m_pfnState; }

    bool StateProcFind(PFN_STATE pfnState) const
    {
        for (const CAction<T>& action : m_arActions) {
            if (action.m_pfnState == pfnState) {
                return true;
            }
        }
        return false;
    }

    PFN_STATE StateProcGet(int nIndex) const
    {
        if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_arActions.size()) {
            return nullptr;
        }
        return m_arActions[static_cast<size_t>(nIndex)].m_pfnState;
    }

    uint32_t ProgressGet() const
    {
        if (m_ulStepsToDo == 0) {
            return 0;
        }
        return static_cast<uint32_t>(uint64_t(m_ulStepsDone) * 100 / m_ulStepsToDo);
    }

    void RemoveAll()
    {
        m_arActions.clear();
        m_ulStepsDone = 0;
        m_ulStepsToDo = 0;
    }

    void ActionList2Str(std::string& out) const
    {
        for (const CAction<T>& action : m_arActions) {
            out += string_format("\n%s (steps=%lu)", action.m_pszText != nullptr ? action.m_pszText : "N. A.",
                                 static_cast<unsigned long>(action.m_ulSteps));
        }
    }

    std::vector<CAction<T>> m_arActions;  // the front is the action that runs now
    uint32_t m_ulStepsDone;
    uint32_t m_ulStepsToDo;
};
