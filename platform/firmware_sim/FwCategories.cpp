// The registry of the categories with requests of their own.
#include "FwPlatformCategories.h"
#include "IFwCategory.h"

namespace fwsim {

IFwCategory& FwCategorySettings();
IFwCategory& FwCategoryFlashUpdate();

namespace {

// The table is filled during static initialisation, so each function must work before main starts.
// None may return null, because both loops below use the pointers unchecked.
IFwCategory* const s_apCategories[] = {
    &FwCategorySettings(),
    &FwCategoryFlashUpdate(),
    FwSystemLockCategory(),
    FwNvramCategory(),
    FwSystemDataCategory(),
    FwMiscCategory(),
    FwZeroWattCategory(),
};

}  // namespace

// The first entry with a matching code wins; an unknown category gives nullptr, which the caller
// must handle.
IFwCategory* FwCategoryFind(uint16_t usCategory)
{
    for (IFwCategory* p : s_apCategories)
        if (p->Code() == usCategory)
            return p;
    return nullptr;
}

void FwCategoriesReboot(CFwModel& fw)
{
    for (IFwCategory* p : s_apCategories)
        p->Reboot(fw);
}

}  // namespace fwsim
