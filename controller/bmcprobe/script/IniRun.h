// The INI-driven test and configuration run of bmcprobe.
#pragma once

// Runs the whole pass; section null uses the entries before the first header.
// Returns the code of the last failed step, 0 when none failed.
unsigned short ExecuteIniFile(char* file, char* section);

// Prints the display line as an OK or ERROR line; an error sets GRet and is
// appended to "error.log".
void HandleResult(unsigned short code);
