// kybproc's sync FIFO and trace profile; the 32-bit build uses the same names.
#include "CSharedObject.h"

extern "C" {
const char g_szFifoName[47] = "/tmp/4222e813_84ba_4751_8f2e_1858a880b41b.sync";
const char g_szCfgFile[12] = "kybproc.ini";
}
