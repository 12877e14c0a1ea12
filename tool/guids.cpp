// The definitions of the GUIDs Tarn declares itself.
#include <initguid.h>

#include "bdactrl.h"
