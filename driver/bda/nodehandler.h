// The node property handlers of the tuner filter's pins share one shape:
// the pin's own entry checks (a function enter(name, irp, property,
// &status) of the pin's source, which validates the node and finds the
// filter), then the filter's operation with the value (set) or the result
// buffer (get).
#pragma once

#define VM_NODE_SET_ARGUMENT(data) (*static_cast<PULONG>(data))
#define VM_NODE_GET_ARGUMENT(data) (static_cast<PULONG>(data))

#define VM_NODE_DATA_ARGUMENT(data) (data)

#define VM_NODE_HANDLER(Class, handler, traced, operation, argument)          \
    NTSTATUS NTAPI Class::handler(PIRP irp, PKSPROPERTY property, PVOID data) \
    {                                                                         \
        NTSTATUS status;                                                      \
        CFilter* filter = enter(#traced, irp, property, &status);             \
        if (!filter) return status;                                           \
        return filter->operation(argument(data));                             \
    }
#define VM_NODE_SET(Class, handler, operation) VM_NODE_HANDLER(Class, handler, handler, operation, VM_NODE_SET_ARGUMENT)
#define VM_NODE_GET(Class, handler, operation) VM_NODE_HANDLER(Class, handler, handler, operation, VM_NODE_GET_ARGUMENT)
// A tuning parameter's put: the filter finds what to do by the property.
#define VM_NODE_PUT(Class, handler)                                           \
    NTSTATUS NTAPI Class::handler(PIRP irp, PKSPROPERTY property, PVOID data) \
    {                                                                         \
        NTSTATUS status;                                                      \
        CFilter* filter = enter(#handler, irp, property, &status);            \
        if (!filter) return status;                                           \
        return filter->putParameter(property, VM_NODE_SET_ARGUMENT(data));    \
    }
// The data buffer as it came, under the trace name given.
#define VM_NODE_DATA(Class, handler, traced, operation) \
    VM_NODE_HANDLER(Class, handler, traced, operation, VM_NODE_DATA_ARGUMENT)
