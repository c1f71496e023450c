// One service category of the simulated firmware. Categories without an entry
// in the table get only the common enter and exit of CFwModel.
#pragma once

#include <cstdint>

#include "CTyxoDriver.h"

namespace fwsim {

class CFwModel;

class IFwCategory {
public:
    virtual ~IFwCategory() {}
    virtual uint16_t Code() const = 0;
    // True when the request was answered; false leaves it to the common handling.
    virtual bool Handle(CFwModel& fw, TyxoCall& call) = 0;
    // A restart of the machine: apply what was pending.
    virtual void Reboot(CFwModel&) {}
};

// The registry of the categories with requests of their own.
IFwCategory* FwCategoryFind(uint16_t usCategory);
void FwCategoriesReboot(CFwModel& fw);

}  // namespace fwsim
