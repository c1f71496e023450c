// Small string, byte-vector and file helpers used throughout the library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

typedef std::vector<unsigned char> ByteVector;

std::string& StringPrintf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StringVPrintf(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void StringAppendVPrintf(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Fixed-format front ends of StringAppendVPrintf.
void StringAppendHexByte(std::string& out, unsigned value);     // "%02X "
void StringAppendHexOffset(std::string& out, unsigned value);   // "%04X: "
void StringAppendIndented(std::string& out, const char* text);  // "  %s"

// Lines of 32 bytes as "%02X "; lines after the first are padded to full width.
void BytesToHexText(std::string& out, const unsigned char* bytes, size_t count);
void ByteVectorAppend(ByteVector& vec, const void* source, size_t count);
std::string& StringFromCString(std::string& out, const char* text);
bool ReadTextFile(std::string& out, const char* path);
bool MakeAbsolutePath(std::string& out, const char* name);
