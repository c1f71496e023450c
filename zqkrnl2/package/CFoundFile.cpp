/*
 * Creates and copies the record of one located file copy, and joins a range of names into one
 * text.
 */
#include "CFoundFile.h"

CFoundFile::CFoundFile() : m_ulLocation(0), m_iPackageIndex(-1) {}

CFoundFile::CFoundFile(const CFoundFile& other)
    : m_csName(other.m_csName), m_Time(other.m_Time), m_ulLocation(other.m_ulLocation),
      m_iPackageIndex(other.m_iPackageIndex)
{
}

CFoundFile::~CFoundFile() = default;

const char* ToString(std::vector<CString>::const_iterator first, std::vector<CString>::const_iterator last,
                     CString& text)
{
    // Text left over from an earlier call would otherwise precede the names.
    text.Empty();
    for (auto it = first; it != last; ++it) {
        if (it != first)
            text += ", ";
        text += *it;
    }
    return text;
}
