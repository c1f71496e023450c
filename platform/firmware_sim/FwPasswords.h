// The passwords of the simulated firmware (the setup password and those of the
// settings store) as the firmware keeps them: a salted hash, never the text, in
// its settings, its saved configuration data and what a restore takes back.
// A kept password is the token "pwhash$SALT$FOLDED$EXACT": SHA-256 of the salt
// and the text as scan codes compare it (no case), and of the salt and the text
// itself (UTF-16 compares every character).
#pragma once

#include <cstdint>
#include <string>

#include "CTyxoDriver.h"

namespace fwsim {

// Keys of the state that hold a password.
bool FwIsPasswordKey(const std::string& sKey);
bool FwIsPasswordToken(const std::string& sValue);
// The token kept for a text; empty for an empty text.
std::string FwPasswordToken(const std::string& sText);
// Whether a text, compared as in the encoding given (1 scan codes, 2 UTF-16), is the kept one.
bool FwPasswordMatches(const std::string& sToken, const std::string& sText, unsigned uEncoding);
// Whether the password bytes of a request (each unit with its terminating 0) are the kept one.
bool FwPasswordGiven(const std::string& sToken, const Bytes& given, unsigned uEncoding);

// A text as the firmware receives it: scan codes or UTF-16 units, each with its 0.
Bytes FwPasswordEncoded(const std::string& sText, unsigned uEncoding);
// The text of a password from its wire form, the terminators taken off.
std::string FwPasswordDecoded(const Bytes& b, unsigned uEncoding);

}  // namespace fwsim
