// Text of the 42-byte image information, kept apart from the other control
// file texts because it uses the image model's BIOS id type.
#pragma once

#include "CString.h"

const char* ImageInfoBytes2Str(const unsigned char* p42, CString& out);
