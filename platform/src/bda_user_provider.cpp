// A network provider's side of tuning: the change set with its puts on the
// tuner and demodulator nodes, and the signal statistics.
#include <platform/bdauser.h>

#include <algorithm>

using namespace platform;
using namespace platform::bdauser;

namespace platform::bdauser {

NTSTATUS NetworkProvider::changeSync(ULONG method)
{
    ULONG n = 0;
    // The change-sync methods carry no data, so no buffer is passed.
    return filterMethod(graph_.tuner(), KSMETHODSETID_BdaChangeSync, method, nullptr, 0, &n);
}

NTSTATUS NetworkProvider::startChanges()
{
    return changeSync(KSMETHOD_BDA_START_CHANGES);
}

NTSTATUS NetworkProvider::checkChanges()
{
    return changeSync(KSMETHOD_BDA_CHECK_CHANGES);
}

NTSTATUS NetworkProvider::commitChanges()
{
    return changeSync(KSMETHOD_BDA_COMMIT_CHANGES);
}

NTSTATUS NetworkProvider::changeState(BDA_CHANGE_STATE* state)
{
    ULONG n = 0;
    // The change state is read straight into the caller's structure.
    return filterMethod(graph_.tuner(), KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, state,
                        sizeof *state, &n);
}

NTSTATUS NetworkProvider::put(ULONG node, const GUID& set, ULONG id, ULONG value)
{
    // Node properties go to the pin that controls the node, not to the filter, with the node type
    // as the node id.
    return setNodeProperty(graph_.pinFor(node), node, set, id, &value, sizeof value);
}

NTSTATUS NetworkProvider::get(ULONG node, const GUID& set, ULONG id, ULONG* value)
{
    ULONG n = 0;
    return getNodeProperty(graph_.pinFor(node), node, set, id, value, sizeof *value, &n);
}

NTSTATUS NetworkProvider::putTuner(const GUID& set, ULONG id, ULONG value)
{
    return put(graph_.tunerNode(), set, id, value);
}

NTSTATUS NetworkProvider::getTuner(const GUID& set, ULONG id, ULONG* value)
{
    return get(graph_.tunerNode(), set, id, value);
}

NTSTATUS NetworkProvider::putDemodulator(const GUID& set, ULONG id, ULONG value)
{
    return put(graph_.demodulatorNode(), set, id, value);
}

NTSTATUS NetworkProvider::getDemodulator(const GUID& set, ULONG id, ULONG* value)
{
    return get(graph_.demodulatorNode(), set, id, value);
}

NTSTATUS NetworkProvider::tune(const TuneRequest& r)
{
    // If the change set cannot be opened, nothing else is sent. After that, every step runs and
    // the first failure is the one returned, so check and commit are still sent when a put has
    // failed.
    NTSTATUS first = startChanges();
    if (!NT_SUCCESS(first)) return first;
    auto step = [&](NTSTATUS st) {
        if (NT_SUCCESS(first) && !NT_SUCCESS(st)) first = st;
    };
    step(putTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, r.frequency));
    // Frequency and multiplier are always put, whatever the family.
    step(putTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, r.multiplier));
    Family family = graph_.family();
    // Bandwidth is put only when the request has one and the demodulator is OFDM or 8VSB.
    if (r.bandwidth && (family == Family::Ofdm || family == Family::Vsb8))
        step(putTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, *r.bandwidth));
    // Modulation and symbol rate go to the demodulator node, only for QAM and only for the values
    // the request has.
    if (family == Family::Qam) {
        if (r.modulation)
            step(putDemodulator(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, *r.modulation));
        if (r.symbolRate)
            step(putDemodulator(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, *r.symbolRate));
    }
    step(checkChanges());
    step(commitChanges());
    return first;
}

NTSTATUS NetworkProvider::statistics(SignalStatistics* s)
{
    ULONG present = 0, locked = 0, strength = 0, quality = 0;
    // Strength and presence are read from the tuner node, and quality and lock from the
    // demodulator. The first failure stops the reads and leaves *s unchanged.
    NTSTATUS st = getTuner(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, &strength);
    if (NT_SUCCESS(st)) st = getTuner(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_PRESENT, &present);
    if (NT_SUCCESS(st)) st = getDemodulator(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_QUALITY, &quality);
    if (NT_SUCCESS(st)) st = getDemodulator(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, &locked);
    if (!NT_SUCCESS(st)) return st;
    *s = SignalStatistics{present != 0, locked != 0, LONG(strength), LONG(quality)};
    return STATUS_SUCCESS;
}

NTSTATUS NetworkProvider::waitForLock(uint64_t timeoutNs, uint64_t intervalNs, SignalStatistics* s)
{
    Kernel& k = Kernel::current();
    uint64_t deadline = k.nowNs() + timeoutNs;
    // Machine time passes in a timed wait: on the virtual clock it jumps
    // once the machine has nothing left to do.
    KEVENT never;
    // The event is never signalled, so each wait ends only by its timeout and serves as a pause.
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    for (;;) {
        NTSTATUS st = statistics(s);
        // A failed read is returned as it is. A locked signal returns success with *s holding that
        // reading.
        if (!NT_SUCCESS(st) || s->locked) return st;
        uint64_t now = k.nowNs();
        if (now >= deadline) return STATUS_TIMEOUT;
        LARGE_INTEGER wait;
        // The relative wait is in 100 ns units, given as a negative value. For example, a 50 ms
        // interval with 10 ms left waits 10,000,000 / 100 = 100,000 units. The floor of 1 keeps
        // the wait from being zero when under 100 ns remain.
        wait.QuadPart = -LONGLONG(std::max<uint64_t>(1, std::min(intervalNs, deadline - now) / 100));
        KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &wait);
    }
}

}  // namespace platform::bdauser
