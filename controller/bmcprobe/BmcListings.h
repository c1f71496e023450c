// Console listings: sensors, the SEL, clearing it, the SDR repository.
#pragma once

void SensorInfo();
void Sel();
unsigned short ClearSel();
void Sdrr();
