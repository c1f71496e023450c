/*
 * Runs BmcMain on the command line and maps its result to the exit status.
 */
#include "BmcFrontEnd.h"

int main(int argc, char** argv) { return BmcExitStatus(BmcMain(argc, argv)); }
