// Free-memory measurement from the controller's CLI text.
#pragma once

// The "MemFree:" entry of a "stat mi" answer text in MB; -1 when it can't be read.
int FreeMemoryFromCliText(const char* text);
