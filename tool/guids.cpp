// The definitions of the GUIDs Tarn declares itself.
#include <windows.h>

#include <initguid.h>

#include "bdactrl.h"
