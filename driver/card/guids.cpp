// The driver's own GUIDs are defined here, once for the image; every other
// source sees only their declarations.
#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

#include <initguid.h>

#include "../bda/bdaprops.h"
#include "../bda/tunerdescriptors.h"
#include "../capture/capture_channels.h"
