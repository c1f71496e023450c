// kybcmos's sync FIFO and trace profile; the 32-bit build uses the same names.
#include "CSharedObject.h"

extern "C" {
const char g_szFifoName[47] = "/tmp/422324cd_c06f_4027_84d4_744571ce411c.sync";
const char g_szCfgFile[12] = "kybcmos.ini";
}
