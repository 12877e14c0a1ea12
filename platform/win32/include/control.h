// DirectShow's graph control.
#pragma once

#include <objbase.h>

DEFINE_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

// Holds a FILTER_STATE value (stopped 0, paused 1, running 2) as a plain LONG for automation
// callers.
typedef LONG OAFilterState;

interface IMediaControl : public IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
};
