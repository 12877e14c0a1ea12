// A GUID of the driver's own that static data also needs as a value: its
// value list is STATIC_name, and this declares (or, where INITGUID is
// defined, defines) the object from that list.
#pragma once

#define VM_DEFINE_STATIC_GUID(name) VM_DEFINE_GUID_FROM_VALUES_(name, STATIC_##name)
#define VM_DEFINE_GUID_FROM_VALUES_(name, ...) DEFINE_GUID(name, __VA_ARGS__)
