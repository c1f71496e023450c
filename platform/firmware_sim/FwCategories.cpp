// The registry of the categories with requests of their own.
#include "IFwCategory.h"

namespace fwsim {

namespace {

IFwCategory* const s_apCategories[] = {
    nullptr,
};

}  // namespace

IFwCategory* FwCategoryFind(uint16_t usCategory)
{
    for (IFwCategory* p : s_apCategories)
        if (p != nullptr && p->Code() == usCategory)
            return p;
    return nullptr;
}

void FwCategoriesReboot(CFwModel& fw)
{
    for (IFwCategory* p : s_apCategories)
        if (p != nullptr)
            p->Reboot(fw);
}

}  // namespace fwsim
