// kybdata's sync FIFO and trace profile; the 32-bit build uses the same names.
#include "CSharedObject.h"

extern "C" {
const char g_szFifoName[47] = "/tmp/421f14d8_4148_44a3_9329_97ec6ad7cc7e.sync";
const char g_szCfgFile[12] = "kybdata.ini";
}
