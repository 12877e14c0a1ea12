// The BDA tuning model: tuning spaces, tune requests, locators, the tuner
// interface of a network provider.
#pragma once

#include <objbase.h>

// Interface IDs for QueryInterface on the tuning objects, e.g. asking a space found through
// IEnumTuningSpaces for IDVBSTuningSpace.
DEFINE_GUID(IID_ITuningSpaceContainer, 0x5b692e84, 0xe2f1, 0x11d2, 0x94, 0x93, 0x00, 0xc0, 0x4f, 0x72, 0xd9, 0x80);
DEFINE_GUID(IID_ITuningSpace, 0x061c6e30, 0xe622, 0x11d2, 0x94, 0x93, 0x00, 0xc0, 0x4f, 0x72, 0xd9, 0x80);
DEFINE_GUID(IID_IEnumTuningSpaces, 0x8b8eb248, 0xfc2b, 0x11d2, 0x9d, 0x8c, 0x00, 0xc0, 0x4f, 0x72, 0xd9, 0x80);
DEFINE_GUID(IID_IDVBTuningSpace, 0xada0b268, 0x3b19, 0x4e5b, 0xac, 0xc4, 0x49, 0xf8, 0x52, 0xbe, 0x13, 0xba);
DEFINE_GUID(IID_IDVBTuningSpace2, 0x843188b4, 0xce62, 0x43db, 0x96, 0x6b, 0x81, 0x45, 0xa0, 0x94, 0xe0, 0x40);
DEFINE_GUID(IID_IDVBSTuningSpace, 0xcdf7be60, 0xd954, 0x42fd, 0xa9, 0x72, 0x78, 0x97, 0x19, 0x58, 0xe4, 0x70);
DEFINE_GUID(IID_ITuner, 0x28c52640, 0x018a, 0x11d3, 0x9d, 0x8e, 0x00, 0xc0, 0x4f, 0x72, 0xd9, 0x80);
DEFINE_GUID(IID_ITuneRequest, 0x07ddc146, 0xfc3d, 0x11d2, 0x9d, 0x8c, 0x00, 0xc0, 0x4f, 0x72, 0xd9, 0x80);
DEFINE_GUID(IID_ILocator, 0x286d7f89, 0x760c, 0x4f89, 0x80, 0xc4, 0x66, 0x84, 0x1d, 0x25, 0x07, 0xaa);
DEFINE_GUID(IID_IDVBSLocator, 0x3d7c353c, 0x0d04, 0x45f1, 0xa7, 0x42, 0xf9, 0x7c, 0xc1, 0x18, 0x8d, 0xc8);
DEFINE_GUID(IID_IDVBTLocator, 0x8664da16, 0xdda2, 0x42ac, 0x92, 0x6a, 0xc1, 0x8f, 0x91, 0x27, 0xc3, 0x02);
DEFINE_GUID(IID_IDVBCLocator, 0x6e42f36e, 0x1dd2, 0x43c4, 0x9f, 0x78, 0x69, 0xd2, 0x5a, 0xe3, 0x90, 0x34);
// Created with CoCreateInstance to reach ITuningSpaceContainer, the collection of tuning spaces
// kept by the system.
DEFINE_GUID(CLSID_SystemTuningSpaces, 0xd02aac50, 0x027e, 0x11d3, 0x9d, 0x8e, 0x00, 0xc0, 0x4f, 0x72, 0xd9, 0x80);
// Classes of new tuning spaces and locators, created with CoCreateInstance and then filled through
// their put_ methods.
DEFINE_GUID(CLSID_DVBTuningSpace, 0xc6b14b32, 0x76aa, 0x4a86, 0xa7, 0xac, 0x5c, 0x79, 0xaa, 0xf5, 0x8d, 0xa7);
DEFINE_GUID(CLSID_DVBSTuningSpace, 0xb64016f3, 0xc9a2, 0x4066, 0x96, 0xf0, 0xbd, 0x95, 0x63, 0x31, 0x47, 0x26);
DEFINE_GUID(CLSID_DVBTLocator, 0x9cd64701, 0xbdf3, 0x4d14, 0x8e, 0x03, 0xf1, 0x29, 0x83, 0xd8, 0x66, 0x64);
DEFINE_GUID(CLSID_DVBSLocator, 0x1df7d126, 0x4050, 0x47f0, 0xa7, 0xcf, 0x4c, 0x4c, 0xa9, 0x24, 0x13, 0x33);
DEFINE_GUID(CLSID_DVBCLocator, 0xc531d9fd, 0x9685, 0x4028, 0x8b, 0x68, 0x6e, 0x12, 0x32, 0x07, 0x9f, 0x1e);

// Stored in a DVB tuning space's SystemType, so the numbers must keep exactly these values.
typedef enum DVBSystemType {
    DVB_Cable = 0,
    DVB_Terrestrial = 1,
    DVB_Satellite = 2,
    ISDB_Terrestrial = 3,
    ISDB_Satellite = 4
} DVBSystemType;
// NOT_SET (-1) marks a value never given and NOT_DEFINED (0) a tuner without the setting; the
// other values choose a mode.
typedef enum SpectralInversion {
    BDA_SPECTRAL_INVERSION_NOT_SET = -1,
    BDA_SPECTRAL_INVERSION_NOT_DEFINED = 0,
    BDA_SPECTRAL_INVERSION_AUTOMATIC = 1,
    BDA_SPECTRAL_INVERSION_NORMAL = 2,
    BDA_SPECTRAL_INVERSION_INVERTED = 3
} SpectralInversion;
// Only the two markers are named; -1 again means not set.
typedef enum ModulationType { BDA_MOD_NOT_SET = -1, BDA_MOD_NOT_DEFINED = 0 } ModulationType;

interface ITuneRequest;
interface ILocator;
interface IEnumTuningSpaces;

// One carrier's parameters: in BDA the carrier frequency is in kilohertz and the symbol rate in
// kilosymbols per second, with -1 meaning not set; Clone returns a separate copy the caller owns.
interface ILocator : public IDispatch {
    STDMETHOD(get_CarrierFrequency)(LONG* Frequency) PURE;
    STDMETHOD(put_CarrierFrequency)(LONG Frequency) PURE;
    STDMETHOD(get_SymbolRate)(LONG* Rate) PURE;
    STDMETHOD(put_SymbolRate)(LONG Rate) PURE;
    STDMETHOD(Clone)(ILocator** NewLocator) PURE;
};
// Bandwidth in megahertz, e.g. 8 for an 8 MHz channel.
interface IDVBTLocator : public ILocator {
    STDMETHOD(get_Bandwidth)(LONG* BandWidthVal) PURE;
    STDMETHOD(put_Bandwidth)(LONG BandwidthVal) PURE;
};
// Declares nothing of its own, so only ILocator's calls are reachable through it.
interface IDVBSLocator : public ILocator {
};
interface IDVBCLocator : public ILocator {
};

// Returned BSTRs belong to the caller, who frees them with SysFreeString; NetworkType and CLSID
// are GUIDs in braced text, readable with CLSIDFromString. CreateTuneRequest returns a request
// tied to this space, whose locator is set next.
interface ITuningSpace : public IDispatch {
    STDMETHOD(get_UniqueName)(BSTR* Name) PURE;
    STDMETHOD(put_UniqueName)(BSTR Name) PURE;
    STDMETHOD(get_FriendlyName)(BSTR* Name) PURE;
    STDMETHOD(put_FriendlyName)(BSTR Name) PURE;
    STDMETHOD(get_CLSID)(BSTR* SpaceCLSID) PURE;
    STDMETHOD(get_NetworkType)(BSTR* NetworkTypeGuid) PURE;
    STDMETHOD(put_NetworkType)(BSTR NetworkTypeGuid) PURE;
    STDMETHOD(CreateTuneRequest)(ITuneRequest** TuneRequest) PURE;
    STDMETHOD(get_FrequencyMapping)(BSTR* pMapping) PURE;
    STDMETHOD(put_FrequencyMapping)(BSTR Mapping) PURE;
    STDMETHOD(get_DefaultLocator)(ILocator** LocatorVal) PURE;
    STDMETHOD(put_DefaultLocator)(ILocator* LocatorVal) PURE;
    STDMETHOD(Clone)(ITuningSpace** NewTS) PURE;
};
// SystemType tells cable, terrestrial and satellite apart within the one DVB class.
interface IDVBTuningSpace : public ITuningSpace {
    STDMETHOD(get_SystemType)(DVBSystemType* SysType) PURE;
    STDMETHOD(put_SystemType)(DVBSystemType SysType) PURE;
};
// Adds the network identifier, a LONG, to the DVB space.
interface IDVBTuningSpace2 : public IDVBTuningSpace {
    STDMETHOD(get_NetworkID)(LONG* NetworkID) PURE;
    STDMETHOD(put_NetworkID)(LONG NetworkID) PURE;
};
// LNB settings in kilohertz: a carrier at or above LNBSwitch is mixed with HighOscillator, below
// it with LowOscillator, e.g. 11 700 000 - 10 600 000 gives an intermediate frequency of 1 100 000
// kHz.
interface IDVBSTuningSpace : public IDVBTuningSpace2 {
    STDMETHOD(get_LowOscillator)(LONG* LowOscillator) PURE;
    STDMETHOD(put_LowOscillator)(LONG LowOscillator) PURE;
    STDMETHOD(get_HighOscillator)(LONG* HighOscillator) PURE;
    STDMETHOD(put_HighOscillator)(LONG HighOscillator) PURE;
    STDMETHOD(get_LNBSwitch)(LONG* LNBSwitch) PURE;
    STDMETHOD(put_LNBSwitch)(LONG LNBSwitch) PURE;
    STDMETHOD(get_InputRange)(BSTR* InputRange) PURE;
    STDMETHOD(put_InputRange)(BSTR InputRange) PURE;
    STDMETHOD(get_SpectralInversion)(SpectralInversion* SpectralInversionVal) PURE;
    STDMETHOD(put_SpectralInversion)(SpectralInversion SpectralInversionVal) PURE;
};

// Next returns S_FALSE when fewer than celt spaces were left, with pceltFetched holding the count
// actually written.
interface IEnumTuningSpaces : public IUnknown {
    STDMETHOD(Next)(ULONG celt, ITuningSpace** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumTuningSpaces** ppEnum) PURE;
};
// Add writes the new entry's index into NewIndex; Remove takes an index passed in a VARIANT.
interface ITuningSpaceContainer : public IDispatch {
    STDMETHOD(get_Count)(LONG* Count) PURE;
    STDMETHOD(get_EnumTuningSpaces)(IEnumTuningSpaces** NewEnum) PURE;
    STDMETHOD(Add)(ITuningSpace* TuningSpace, VARIANT* NewIndex) PURE;
    STDMETHOD(Remove)(VARIANT Index) PURE;
};

// get_TuningSpace returns the space the request was created from; the locator carries the carrier
// parameters.
interface ITuneRequest : public IDispatch {
    STDMETHOD(get_TuningSpace)(ITuningSpace** TuningSpace) PURE;
    STDMETHOD(get_Locator)(ILocator** Locator) PURE;
    STDMETHOD(put_Locator)(ILocator* Locator) PURE;
    STDMETHOD(Clone)(ITuneRequest** NewTuneRequest) PURE;
};

// A network provider tunes by taking put_TuningSpace first, then put_TuneRequest with a request
// from that space; Validate checks a request without tuning.
interface ITuner : public IUnknown {
    STDMETHOD(get_TuningSpace)(ITuningSpace** TuningSpace) PURE;
    STDMETHOD(put_TuningSpace)(ITuningSpace* TuningSpace) PURE;
    STDMETHOD(EnumTuningSpaces)(IEnumTuningSpaces** ppEnum) PURE;
    STDMETHOD(get_TuneRequest)(ITuneRequest** TuneRequest) PURE;
    STDMETHOD(put_TuneRequest)(ITuneRequest* TuneRequest) PURE;
    STDMETHOD(Validate)(ITuneRequest* TuneRequest) PURE;
};
