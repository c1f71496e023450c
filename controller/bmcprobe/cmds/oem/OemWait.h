// The plain waits of the OEM families (20 s after a reset, the 1 s and 500 ms polls).
#pragma once

void OemSleepMillis(long ms);
