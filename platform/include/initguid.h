// Makes DEFINE_GUID define the GUIDs it names from here on (one source per
// image does this).
#define INITGUID
#include "guiddef.h"
