// Helpers shared by the step loops of the BIOS update and the configuration
// restore.
#pragma once

#include <cstdint>

#include "WinTypes.h"

class CKrnl2App;
class COvk2OperationBase;

namespace NS_ZQKRNL2 {

// Calls of one step-wise operation after which a module that has not ended
// it is given up on.
const uint32_t s_ulModuleCallsMax = 10000;

// The text as acknowledged error message (level 5) and as error event 2012.
void JobErrorReport(CKrnl2App& app, PCSTR pszText);
// Reports that the module did not end the operation within ulCalls calls;
// the error status that ends the loop.
uint32_t ModuleCallsExceeded(CKrnl2App& app, uint32_t uOperation, uint32_t ulCalls);
// Fetches the file the module's last answer asks for into the transfer
// folder; with fSetSourcePath the record's source path then names that folder.
void NextFileServe(CKrnl2App& app, COvk2OperationBase& record, bool fSetSourcePath);

}  // namespace NS_ZQKRNL2
