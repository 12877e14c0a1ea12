// The GUIDs of the platform's Win32, COM and DirectShow headers and of its
// software filters are defined here, once; every other source sees only
// their declarations.
#include <initguid.h>

#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <tuner.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdamedia.h>
#include <ksproxy.h>
#include <dshow.h>

#include "base_filter.h"
