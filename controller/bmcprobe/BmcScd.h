// The SCD text report "BMCPROBE.SCD" (SCD, SCDS) and the network inventory on its own (PNI).
#pragma once

#include <cstdio>

struct IPMI_COMM_VUMI_PIC_INFO_LIST;

// sensors: 1 adds the sensor groups. 0, 85 when start-up finds no local driver, else 255.
unsigned short SCD(const char* version, unsigned short sensors);
void SCD_Standard(FILE* file, IPMI_COMM_VUMI_PIC_INFO_LIST& list);
void SCD_Standard_Sensors(FILE* file);
// Null file: the PNI operation (its own start-up, CSV on the console).
void SCD_PNI(FILE* file);

const char* const kScdReportFile = "BMCPROBE.SCD";
