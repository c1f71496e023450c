// Console listings: sensors, the SEL, clearing it, the SDR repository.
#pragma once

void SensorInfo();
void Sel();
unsigned short ClearSel();
void Sdrr();
// One line on standard error: the listing, the command that failed and its completion code or result word.
void ListingFailed(const char* pszListing, unsigned short ret);
