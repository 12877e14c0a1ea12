// The kernel-streaming GUID library: the named GUIDs of the kernel-streaming
// and BDA headers, defined once (the headers only declare them).
#include <wdm.h>
#include <windef.h>

#define DEFINE_GUIDEX(name) EXTERN_C const GUID name = {STATICGUIDOF(name)}

#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
