// The demodulator-type interface of a tuner channel: where the tuning
// parameters from the BDA side are collected and the only path by which they
// reach the chips. The per-standard types override what they implement.
#pragma once

#include "../core/memory.h"
#include "../core/trace.h"
#include "channel_hardware.h"

class CTunerDemodType {
public:
    CTunerDemodType();

    void setFrequency(ULONG value);
    void setFrequencyMultiplier(ULONG value);
    void setDevice(ChannelHardware* value);
    ChannelHardware* getDevice();

    // In slot order. The out values of 2 to 4 read 1 for locked / done.
    virtual ~CTunerDemodType();
    virtual void getLockStatus(PULONG locked);
    virtual void apiInitEnvironment(PULONG done);
    virtual void commitChanges(PULONG done);
    virtual void modulation_type(ULONG modulation);
    virtual void apiSetSymbolRate(ULONG symbolRate);
    virtual void apiSetSpectralInversion(ULONG inversion);
    virtual void apiSetInnerFECRate(ULONG rate);
    virtual void apiSetTunerRange(ULONG range);
    virtual ULONG getSignalStrength();
    virtual ULONG getSignalQuality();
    virtual void apiSetBandwidth(ULONG value);
    virtual ULONG getBandwidth();
    virtual ULONG getFrequencyOffset();
    virtual void resetCurrentParameters();
    virtual BOOLEAN parametersChanged();
    // Vendor extensions with the property's data buffer: nonzero when
    // handled. By default each succeeds and does nothing.
    virtual ULONG GetBlindScan(PUCHAR data);
    virtual ULONG SetBlindScan(PUCHAR data);
    virtual ULONG GetSNRBER(PUCHAR data);
    virtual ULONG GetMediaInfo(PUCHAR data);
    virtual ULONG SetInputStreamID(PUCHAR data);
    virtual ULONG SetVeltoGoldCode(PUCHAR data);
    virtual ULONG SetStreamType(PUCHAR data);
    virtual ULONG GetStreamType(PUCHAR data);
    virtual ULONG SetMODCODES(PUCHAR data);
    virtual ULONG GetVeltoPLPNumber(PUCHAR data);
    virtual ULONG SetVeltoPLPNumber(PUCHAR data);

    ULONG newFrequency;   // kHz, as the BDA frequency arrives
    ULONG newSymbolRate;  // kS/s
    ULONG currentSymbolRate;
    ULONG currentFrequency;
    ULONG frequencyMultiplier;  // stored and reported, never applied
    ULONG currentBandwidth;
    ULONG bandwidth;  // Hz; 0xFFFFFFFF until set
    ChannelHardware* device;
    // Whether the last initialisation brought the channel's chips up (a type
    // without chips to bring up has nothing to fail); a mode change goes
    // back when it did not.
    BOOLEAN chipsReady;
};

const ULONG kBandwidthNotSet = 0xFFFFFFFF;
