/*
 * Formats text into std::string objects, dumps bytes as hex, and reads small text files. The
 * printf-style functions come down to FormatAt, which differs between them only in how much of the
 * old text it keeps: none for StringVPrintf, all of it for StringAppendVPrintf. The fixed-format
 * appenders reach it through AppendFormat, and BytesToHexText builds its dump from one of them.
 */
#include "JtxStrings.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>

namespace {

// Formats behind the first `keep` characters of out, measuring first so that
// the string is allocated once.
void FormatAt(std::string& out, size_t keep, const char* format, va_list args)
{
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and leaves
    // args for the real pass.
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative result means the text could not be formatted; the kept part survives, which for
    // keep 0 is an empty string.
    if (n < 0) {
        out.resize(keep);
        return;
    }
    // Resizing may move or cut the buffer, so the format and its arguments must not point into
    // out.
    out.resize(keep + static_cast<size_t>(n));
    // The formatter's NUL lands on the string's own terminator place.
    vsnprintf(&out[0] + keep, static_cast<size_t>(n) + 1, format, args);
}

// The attribute lets the compiler check the arguments against the format, as it does for the
// public functions.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    StringAppendVPrintf(out, format, args);
    va_end(args);
}

const size_t kHexBytesPerLine = 32;

}  // namespace

std::string& StringPrintf(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    StringVPrintf(out, format, args);
    va_end(args);
    return out;
}

void StringVPrintf(std::string& out, const char* format, va_list args) { FormatAt(out, 0, format, args); }

void StringAppendVPrintf(std::string& out, const char* format, va_list args)
{
    FormatAt(out, out.size(), format, args);
}

void StringAppendHexByte(std::string& out, unsigned value) { AppendFormat(out, "%02X ", value); }

void StringAppendHexOffset(std::string& out, unsigned value) { AppendFormat(out, "%04X: ", value); }

void StringAppendIndented(std::string& out, const char* text) { AppendFormat(out, "  %s", text); }

void BytesToHexText(std::string& out, const unsigned char* bytes, size_t count)
{
    out.clear();
    if (!bytes) {
        out = "(null)";
        return;
    }
    // An upper bound that avoids regrowth. For 40 bytes it reserves 120 + 1 + 96 = 217 characters,
    // while the dump takes 120 for the bytes, 1 line feed and 72 of padding, 193 in all.
    out.reserve(count * 3 + count / kHexBytesPerLine + kHexBytesPerLine * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i && i % kHexBytesPerLine == 0)
            out += '\n';
        StringAppendHexByte(out, bytes[i]);
    }
    // 40 bytes leave 8 on the second line, so 24 missing bytes become 72 spaces. A single short
    // line, or a last line that is full, gets none.
    if (count > kHexBytesPerLine && count % kHexBytesPerLine)
        out.append((kHexBytesPerLine - count % kHexBytesPerLine) * 3, ' ');
}

void ByteVectorAppend(ByteVector& vec, const void* source, size_t count)
{
    if (!source || !count)
        return;
    const unsigned char* p = static_cast<const unsigned char*>(source);
    // source must not point into vec itself, since insert may move the elements while it copies.
    vec.insert(vec.end(), p, p + count);
}

std::string& StringFromCString(std::string& out, const char* text)
{
    out = text ? text : "";
    return out;
}

bool ReadTextFile(std::string& out, const char* path)
{
    if (!path || !*path)
        return false;
    // Cleared only once the path is accepted: a null or empty path leaves out as it was, a file
    // that cannot be opened leaves it empty.
    out.clear();
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        out += line;
        // getline drops the line feed, so it is put back. A last line without one gains it: "a\nb"
        // is read as "a\nb\n".
        out += '\n';
    }
    return true;
}

bool MakeAbsolutePath(std::string& out, const char* name)
{
    char dir[4096];
    if (!getcwd(dir, sizeof dir))
        return false;
    out = dir;
    out += '/';
    // A null name yields the folder with its closing slash. If getcwd fails, out is not touched.
    out += name ? name : "";
    return true;
}
