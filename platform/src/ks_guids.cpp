// The kernel-streaming GUID library: the named GUIDs of the kernel-streaming
// and BDA headers, defined once (the headers only declare them).
#include <wdm.h>
#include <windef.h>

// A program that defines some of them itself (INITGUID) wins over this
// library for them; the address sanitizer's red zone of this copy would then
// be laid over what follows the program's, so they get none.
#if defined(__clang__)
#define DEFINE_GUIDEX(name) EXTERN_C __attribute__((no_sanitize("address"))) const GUID name = {STATICGUIDOF(name)}
#else
#define DEFINE_GUIDEX(name) EXTERN_C const GUID name = {STATICGUIDOF(name)}
#endif

#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
