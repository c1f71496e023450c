// Direct connection: the library's own transfer engine talks to the controller.
#pragma once

#include "CJtx.h"
#include "CJtxApiIf.h"

class CJtxApiDirect : public CJtxApiIf {
public:
    CJtxApiDirect() = default;
    ~CJtxApiDirect() override = default;

    JTX_API_IF_OVERRIDES

private:
    CJtx m_Jtx;
};
