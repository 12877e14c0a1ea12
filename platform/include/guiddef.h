// GUIDs: the type, comparison, and DEFINE_GUID, which declares a named GUID,
// or defines it where INITGUID was defined before this header was last
// included (initguid.h). Like the platform's own header it is read again on
// every inclusion, so a source can switch to defining after other headers.
#ifndef GUIDDEF_TYPES_
#define GUIDDEF_TYPES_

#include <stdint.h>

#ifdef __cplusplus
#define EXTERN_C extern "C"
#else
#define EXTERN_C
#endif

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef const GUID* LPCGUID;
typedef GUID* LPGUID;
typedef GUID* PGUID;
#define REFGUID const GUID&

static inline bool IsEqualGUID(const GUID& a, const GUID& b)
{
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
    for (unsigned i = 0; i < sizeof(GUID); ++i)
        if (x[i] != y[i]) return false;
    return true;
}
#endif  // GUIDDEF_TYPES_

#undef DEFINE_GUID
#ifdef INITGUID
// One definition per image; like the platform's selectany data, the linker
// keeps one where several sources define it. Here the images are a program
// and its shared libraries, and the one kept serves them all: the address
// sanitizer's red zone around a copy that lost would be laid over whatever
// follows the one that won, so the constants get none.
#if defined(__clang__)
#define GUID_DEFINITION_ __attribute__((weak, no_sanitize("address")))
#else
#define GUID_DEFINITION_ __attribute__((weak))
#endif
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C GUID_DEFINITION_ const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) EXTERN_C const GUID name
#endif
