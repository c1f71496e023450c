// The order in which module candidates are tried: the module used last, the
// load order of ovk_modules.conf, then the search of the module folders.
#pragma once

#include <functional>

#include "CProfile.h"
#include "CString.h"

namespace NS_ZQKRNL2 {

// Offers module paths to fnTry until it returns true: the path "ExtPath" of
// section "Romstride" of pProfile; the modules that the entries "Load1",
// "Load2", ... of ovk_modules.conf in the module folder name ("name" or
// "folder/name", without ".so"); and, only when that file names none, the
// files ovk????.so of the folders ovk?? there. The module folder is "ExtDir"
// of the profile, relative to csBinaryDir, or csBinaryDir itself. A named
// module that did not end the search is not offered again.
void ModuleCandidatesOffer(CProfile* pProfile, const CString& csBinaryDir,
                           const std::function<bool(const CString& csPath)>& fnTry);

}  // namespace NS_ZQKRNL2
