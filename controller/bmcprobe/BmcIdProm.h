// IdProm dumps: every FRU device of the SDR repository read and saved as raw bytes.
#pragma once

// mode 0 lists and saves, 1 also decodes, 2 also hex-dumps.
void IDP(unsigned short mode);
