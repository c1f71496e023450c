// The raw command: one IPMI request from a list of numbers, shown through the trace.
#pragma once

// extended 0: "NetFnLUN,Cmd,Data..." to the BMC; 1: "Addr,NetFnLUN,Cmd,Data...". 0 or 255.
unsigned short Exec(unsigned short extended, const char* list);
