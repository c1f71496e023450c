// kybbapi's sync FIFO and trace profile.
#include "CSharedObject.h"

extern "C" {
const char g_szFifoName[47] = "/tmp/42230850_1b0c_46c6_a48d_d2555ddb554d.sync";
const char g_szCfgFile[12] = "kybbapi.ini";
}
