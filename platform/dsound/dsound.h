// DirectSound of the simulated PC, the module "dsound.dll": the published interfaces (slot order as
// published), records, identifiers and result codes that applications and the hook DLL use. Records that
// hold pointers take this build's sizes (DSBUFFERDESC 40, DSBUFFERDESC1 24); the others their published
// ones.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/base/wave_format.h"
#include "platform/win32/com.h"
#include "platform/win32/types.h"

// ---- class and interface ids ----

inline constexpr CLSID CLSID_DirectSound = {0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Identifiers are matched by full value, so each digit here has to equal the published one or
// applications and QueryInterface would not meet.
inline constexpr CLSID CLSID_DirectSound8 = {0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
// Class of the capture object; its first field is one below that of IID_IDirectSoundCapture, and
// the remaining fields are equal.
inline constexpr CLSID CLSID_DirectSoundCapture = {0xB0210780, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
// Class whose object answers the device enumeration through IKsPropertySet instead of an interface
// of its own.
inline constexpr CLSID CLSID_DirectSoundPrivate = {0x11AB3EC0, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};

// The four oldest interfaces differ only in the last digit of the first field: 3 for the device, 4
// the listener, 5 the buffer and 6 the 3D buffer.
inline constexpr IID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// Unlike the older identifier, this one is granted by Device::QueryInterface only when the object
// was created as version 8.
inline constexpr IID IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
inline constexpr IID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectSoundBuffer8 = {0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
inline constexpr IID IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectSound3DBuffer = {0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectSoundCapture = {0xB0210781, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
inline constexpr IID IID_IDirectSoundCaptureBuffer = {0xB0210782, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
// Both capture buffer identifiers lead to the same pointer in CaptureBuffer::QueryInterface, as
// the newer interface derives from the older.
inline constexpr IID IID_IDirectSoundCaptureBuffer8 = {0x00990DF4, 0x0DBB, 0x4872, {0x83, 0x3E, 0x6D, 0x30, 0x3E, 0x80, 0xAE, 0xB6}};
inline constexpr IID IID_IDirectSoundNotify = {0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
inline constexpr IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr IID IID_IDirectSoundFullDuplex = {0xEDCB4C7A, 0xDAAB, 0x4216, {0xA4, 0x2E, 0x6C, 0x50, 0x59, 0x6D, 0xDC, 0x1D}};

// The default devices a creation call may name.
inline constexpr GUID DSDEVID_DefaultPlayback = {0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
// The default identifiers differ only in the last digit of the first field: even for playback, odd
// for capture.
inline constexpr GUID DSDEVID_DefaultCapture = {0xDEF00001, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr GUID DSDEVID_DefaultVoicePlayback = {0xDEF00002, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr GUID DSDEVID_DefaultVoiceCapture = {0xDEF00003, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};

// The private property set of CLSID_DirectSoundPrivate.
inline constexpr GUID DSPROPSETID_DirectSoundDevice = {0x84624F82, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
// Property read with IKsPropertySet::Get; its data is the record holding a callback and a context,
// declared further down.
inline constexpr ULONG DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A = 7;

// ---- result codes ----

inline constexpr HRESULT DS_OK = S_OK;
// The 0x8878 codes share DirectSound's own facility and carry their number in the low word: 0x000A
// is 10 here. The top bit is set, so FAILED() is true for each of them.
inline constexpr HRESULT DSERR_ALLOCATED = HRESULT(0x8878000A);
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = HRESULT(0x8878001E);
// Same value as E_INVALIDARG, so the two cannot be told apart by a caller; the other aliases below
// behave likewise.
inline constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
inline constexpr HRESULT DSERR_INVALIDCALL = HRESULT(0x88780032);
inline constexpr HRESULT DSERR_GENERIC = E_FAIL;
// Returned by Device::CreateSoundBuffer while no cooperative level has been set.
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = HRESULT(0x88780046);
inline constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT DSERR_BADFORMAT = HRESULT(0x88780064);
inline constexpr HRESULT DSERR_UNSUPPORTED = E_NOTIMPL;
inline constexpr HRESULT DSERR_NODRIVER = HRESULT(0x88780078);
inline constexpr HRESULT DSERR_ALREADYINITIALIZED = HRESULT(0x88780082);
// This is COM's general code for a class that cannot be aggregated, which is why it lies outside
// the 0x8878 group.
inline constexpr HRESULT DSERR_NOAGGREGATION = HRESULT(0x80040110);
inline constexpr HRESULT DSERR_BUFFERLOST = HRESULT(0x88780096);
inline constexpr HRESULT DSERR_UNINITIALIZED = HRESULT(0x887800AA);
inline constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;
// Win32 error 1168 wrapped as an HRESULT; the next one wraps 1170. They separate an unknown
// property from an unknown property set.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = HRESULT(0x80070490);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = HRESULT(0x80070492);

// ---- constants ----

inline constexpr DWORD DSSCL_NORMAL = 1, DSSCL_PRIORITY = 2, DSSCL_EXCLUSIVE = 3, DSSCL_WRITEPRIMARY = 4;

// The values index the speaker mask table in device.cpp, and the last one is the upper bound
// checked there. A new configuration needs an entry in that table and a new bound.
inline constexpr DWORD DSSPEAKER_DIRECTOUT = 0, DSSPEAKER_HEADPHONE = 1, DSSPEAKER_MONO = 2, DSSPEAKER_QUAD = 3,
                       DSSPEAKER_STEREO = 4, DSSPEAKER_SURROUND = 5, DSSPEAKER_5POINT1 = 6,
                       DSSPEAKER_7POINT1 = 7, DSSPEAKER_7POINT1_SURROUND = 8, DSSPEAKER_5POINT1_SURROUND = 9;
// Cuts off everything above the low byte, where a caller may have packed more: 0x00140004 gives 4,
// DSSPEAKER_STEREO.
constexpr DWORD DSSPEAKER_CONFIG(DWORD value) { return value & 0xFF; }

// Bits for DSCAPS::dwFlags; primary formats sit in the low byte and secondary formats start at
// 0x100.
inline constexpr DWORD DSCAPS_PRIMARYMONO = 0x1, DSCAPS_PRIMARYSTEREO = 0x2, DSCAPS_PRIMARY8BIT = 0x4,
                       DSCAPS_PRIMARY16BIT = 0x8, DSCAPS_CONTINUOUSRATE = 0x10, DSCAPS_CERTIFIED = 0x40,
                       DSCAPS_SECONDARYMONO = 0x100, DSCAPS_SECONDARYSTEREO = 0x200,
                       DSCAPS_SECONDARY8BIT = 0x400, DSCAPS_SECONDARY16BIT = 0x800;

// Bits for a descriptor's dwFlags. The CTRL bits ask for controls at creation, and the LOC bits
// say where the buffer is to be mixed.
inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1, DSBCAPS_STATIC = 0x2, DSBCAPS_LOCHARDWARE = 0x4,
                       DSBCAPS_LOCSOFTWARE = 0x8, DSBCAPS_CTRL3D = 0x10, DSBCAPS_CTRLFREQUENCY = 0x20,
                       DSBCAPS_CTRLPAN = 0x40, DSBCAPS_CTRLVOLUME = 0x80, DSBCAPS_CTRLPOSITIONNOTIFY = 0x100,
                       DSBCAPS_CTRLFX = 0x200, DSBCAPS_STICKYFOCUS = 0x4000, DSBCAPS_GLOBALFOCUS = 0x8000,
                       DSBCAPS_GETCURRENTPOSITION2 = 0x10000, DSBCAPS_MUTE3DATMAXDISTANCE = 0x20000,
                       DSBCAPS_LOCDEFER = 0x40000;
inline constexpr DWORD DSBPLAY_LOOPING = 0x1;
// The looping bit is 0x4 here but 0x2 for capture buffers, so the two status sets must not be
// mixed.
inline constexpr DWORD DSBSTATUS_PLAYING = 0x1, DSBSTATUS_BUFFERLOST = 0x2, DSBSTATUS_LOOPING = 0x4,
                       DSBSTATUS_LOCHARDWARE = 0x8, DSBSTATUS_LOCSOFTWARE = 0x10, DSBSTATUS_TERMINATED = 0x20;
inline constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x1, DSBLOCK_ENTIREBUFFER = 0x2;
// The upper limit, 268435455 bytes, also bounds capture buffers in CaptureBuffer::Create.
inline constexpr DWORD DSBSIZE_MIN = 4, DSBSIZE_MAX = 0x0FFFFFFF;
// Hundredths of a decibel, as attenuation only: 0 is full volume and -10000 is 100 dB below it.
inline constexpr LONG DSBVOLUME_MIN = -10000, DSBVOLUME_MAX = 0;
// Also hundredths of a decibel: at -600 the right channel is 6 dB quieter and the left is
// unchanged.
inline constexpr LONG DSBPAN_LEFT = -10000, DSBPAN_CENTER = 0, DSBPAN_RIGHT = 10000;
// Zero stands for the rate in the buffer's own format. It lies below the minimum, so it cannot be
// confused with a real rate.
inline constexpr DWORD DSBFREQUENCY_ORIGINAL = 0, DSBFREQUENCY_MIN = 100, DSBFREQUENCY_MAX = 200000;
// Marks a notification for the stop of playback and not for an offset; it is far above
// DSBSIZE_MAX, so no byte position can equal it.
inline constexpr DWORD DSBPN_OFFSETSTOP = 0xFFFFFFFF;

inline constexpr DWORD DSCBSTART_LOOPING = 0x1;
inline constexpr DWORD DSCBSTATUS_CAPTURING = 0x1, DSCBSTATUS_LOOPING = 0x2;
// Differs from DSBLOCK_ENTIREBUFFER, which is 0x2; the value 0x1 means "from the write cursor"
// when locking a render buffer.
inline constexpr DWORD DSCBLOCK_ENTIREBUFFER = 0x1;

// Value of the `apply` arguments. A deferred change waits for CommitDeferredSettings, and the
// first one on the listener opens a driver batch.
inline constexpr DWORD DS3D_IMMEDIATE = 0, DS3D_DEFERRED = 1;  // DS3DMODE_*: platform/portcls/ks_constants.h
inline constexpr FLOAT DS3D_DEFAULTMINDISTANCE = 1.0f, DS3D_DEFAULTMAXDISTANCE = 1000000000.0f;
// A full circle, which leaves the sound without direction: there is no outside of the cone.
inline constexpr DWORD DS3D_DEFAULTCONEANGLE = 360;
// Zero turns the effect off, 1 models the real world and 10 is the strongest allowed; the Doppler
// limits work the same way.
inline constexpr FLOAT DS3D_MINROLLOFFFACTOR = 0.0f, DS3D_MAXROLLOFFFACTOR = 10.0f;
inline constexpr FLOAT DS3D_MINDOPPLERFACTOR = 0.0f, DS3D_MAXDOPPLERFACTOR = 10.0f;

// IKsPropertySet::QuerySupport answers.
inline constexpr ULONG KSPROPERTY_SUPPORT_GET = 1, KSPROPERTY_SUPPORT_SET = 2;

// The private enumeration's device records.
inline constexpr ULONG DIRECTSOUNDDEVICE_TYPE_WDM = 2;
inline constexpr ULONG DIRECTSOUNDDEVICE_DATAFLOW_RENDER = 0, DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE = 1;

// ---- records ----


struct DSCAPS {
  // The caller sets this to sizeof(DSCAPS) before the call, and Device::GetCaps refuses any other
  // value.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  // The three limits for mixing and the three for 3D all get the same number in Device::GetCaps,
  // as one set of pins serves every kind of buffer.
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  // The memory and transfer fields from here to the end are left at 0 by Device::GetCaps.
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
};
// Twenty-four DWORDs; the check stops a forgotten or added field from changing the size
// applications pass in dwSize.
static_assert(sizeof(DSCAPS) == 96);

struct DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
};
static_assert(sizeof(DSBCAPS) == 20);

// `lpwfxFormat` points at a WAVEFORMATEX (or WAVEFORMATEXTENSIBLE); DSBUFFERDESC1 lacks the algorithm.
struct DSBUFFERDESC {
  // Tells the two layouts apart: 40 for this one, 24 for the shorter. Code that accepts both may
  // read up to lpwfxFormat before it knows which it has.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  // Present only in the longer layout, so it may be read only after dwSize has confirmed that.
  GUID guid3DAlgorithm;
};
// Field for field the start of DSBUFFERDESC, which lets Device::CreateSoundBuffer take either
// through one pointer type.
struct DSBUFFERDESC1 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
};
// Written with sizeof(void*) because the pointer sets the size: 16 + 8 + 16 is 40 with 8-byte
// pointers.
static_assert(sizeof(DSBUFFERDESC) == 16 + sizeof(void*) + 16);
static_assert(sizeof(DSBUFFERDESC1) == 16 + sizeof(void*));

// With 8-byte pointers this is also 40 bytes, because 4 bytes of padding follow dwFXCount. The
// size alone therefore does not distinguish it from a render descriptor.
struct DSCBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  DWORD dwFXCount;
  void* lpDSCFXDesc;
};
// The part shared with DSCBUFFERDESC, without the two effect fields; CreateCaptureBuffer accepts
// both sizes.
struct DSCBUFFERDESC1 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
};

struct DSCCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  // Bit set of WAVE_FORMAT_ values: three rates, mono or stereo, 8 or 16 bits make the 12 bits
  // that CaptureDevice::GetCaps reports.
  DWORD dwFormats;
  DWORD dwChannels;
};
struct DSCBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  // Size after rounding down to whole frames, which is the value offsets into the buffer have to
  // respect.
  DWORD dwBufferBytes;
  DWORD dwReserved;
};

// An 8-byte handle puts 4 bytes of padding after the offset, so an array of these advances by 16
// bytes.
struct DSBPOSITIONNOTIFY {
  DWORD dwOffset;
  HANDLE hEventNotify;
};

// Three packed floats, 12 bytes. Device::SendListener relies on this when it sends two neighboring
// vectors as one block.
struct D3DVECTOR {
  FLOAT x;
  FLOAT y;
  FLOAT z;
};

// The 3D settings of one buffer; size field first, 64 bytes in all, the same size as the
// listener's record.
struct DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  // Cone angles are whole degrees: full volume inside the inner one, and the outside volume beyond
  // the outer one.
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  FLOAT flMinDistance;
  FLOAT flMaxDistance;
  DWORD dwMode;
};
static_assert(sizeof(DS3DBUFFER) == 64);

// The order is load-bearing: Device::SendListener sends everything after dwSize as one block, and
// front and top together as another. Reordering fields would send the driver wrong values while
// the size check still passed.
struct DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  FLOAT flDistanceFactor;
  FLOAT flRolloffFactor;
  FLOAT flDopplerFactor;
};
static_assert(sizeof(DS3DLISTENER) == 64);

// The last two fields are pointer-sized, so the record's size depends on the build and dwSize must
// come from sizeof.
struct DSEFFECTDESC {
  DWORD dwSize;
  DWORD dwFlags;
  GUID guidDSFXClass;
  DWORD_PTR dwReserved1;
  DWORD_PTR dwReserved2;
};

// One device as handed to the enumeration callback. The text is in ANSI strings, hence the A in
// the name.
struct DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA {
  ULONG Type;      // DIRECTSOUNDDEVICE_TYPE_WDM
  ULONG DataFlow;  // DIRECTSOUNDDEVICE_DATAFLOW_*
  GUID DeviceId;
  LPSTR Description;
  LPSTR Module;
  LPSTR Interface;
  ULONG WaveDeviceId;
};
using LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKA = BOOL (*)(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA* data,
                                                         LPVOID context);
// Data block for the enumeration property: the function to call for each device, and a context
// value passed through to it.
struct DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA {
  LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKA Callback;
  LPVOID Context;
};
static_assert(sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA) == 2 * sizeof(void*));

// ---- interfaces ----

struct IDirectSoundBuffer;
// Declared ahead because the interfaces below name each other in their parameters before the
// definitions appear.
struct IDirectSoundCaptureBuffer;
struct IDirectSoundCaptureBuffer8;
struct IDirectSoundBuffer8;

// The order of the methods is the order of the table slots. IUnknown takes slots 0 to 2, so
// CreateSoundBuffer is slot 3 and Initialize slot 10. Moving or inserting a method would break
// callers and hooks that go by slot.
struct IDirectSound : IUnknown {
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) = 0;
  virtual HRESULT GetCaps(DSCAPS* caps) = 0;
  virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT Compact() = 0;
  virtual HRESULT GetSpeakerConfig(DWORD* config) = 0;
  virtual HRESULT SetSpeakerConfig(DWORD config) = 0;
  // Objects from CreateDevice have already been through this call, so a second one gets
  // DSERR_ALREADYINITIALIZED.
  virtual HRESULT Initialize(const GUID* device) = 0;

 protected:
  // Protected, here and in the other interfaces, so that outside code cannot delete an object
  // through an interface pointer and has to use Release.
  ~IDirectSound() = default;
};

// Adds its method at slot 11, after those of IDirectSound, so a pointer to this interface also
// serves callers of the older one.
struct IDirectSound8 : IDirectSound {
  virtual HRESULT VerifyCertification(DWORD* certified) = 0;

 protected:
  ~IDirectSound8() = default;
};

// Own methods run from GetCaps at slot 3 to Restore at slot 20; Lock is 11, Play 12, Stop 18 and
// Unlock 19.
struct IDirectSoundBuffer : IUnknown {
  virtual HRESULT GetCaps(DSBCAPS* caps) = 0;
  virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
  virtual HRESULT GetFormat(void* format, DWORD allocated, DWORD* written) = 0;
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT GetPan(LONG* pan) = 0;
  virtual HRESULT GetFrequency(DWORD* frequency) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT Initialize(IDirectSound* device, const DSBUFFERDESC* desc) = 0;
  // A region that runs past the end of the ring comes back in two pieces: in a 1000-byte buffer,
  // 300 bytes from offset 800 are 200 at the end and 100 at the start.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                       DWORD* secondBytes, DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT SetFormat(const void* format) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT SetPan(LONG pan) = 0;
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  virtual HRESULT Stop() = 0;
  // Takes the two pieces as Lock returned them, with the number of bytes really written to each.
  virtual HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) = 0;
  virtual HRESULT Restore() = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};

// Continues the buffer's table with SetFX at slot 21, AcquireResources at 22 and GetObjectInPath
// at 23.
struct IDirectSoundBuffer8 : IDirectSoundBuffer {
  virtual HRESULT SetFX(DWORD count, DSEFFECTDESC* effects, DWORD* results) = 0;
  virtual HRESULT AcquireResources(DWORD flags, DWORD count, DWORD* results) = 0;
  virtual HRESULT GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, void** result) = 0;

 protected:
  ~IDirectSoundBuffer8() = default;
};

// Getters fill slots 3 to 11 and setters 12 to 20. Each setter takes an `apply` value,
// DS3D_IMMEDIATE or DS3D_DEFERRED.
struct IDirectSound3DBuffer : IUnknown {
  virtual HRESULT GetAllParameters(DS3DBUFFER* parameters) = 0;
  virtual HRESULT GetConeAngles(DWORD* inside, DWORD* outside) = 0;
  virtual HRESULT GetConeOrientation(D3DVECTOR* orientation) = 0;
  virtual HRESULT GetConeOutsideVolume(LONG* volume) = 0;
  virtual HRESULT GetMaxDistance(FLOAT* distance) = 0;
  virtual HRESULT GetMinDistance(FLOAT* distance) = 0;
  virtual HRESULT GetMode(DWORD* mode) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
  virtual HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) = 0;
  virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
  virtual HRESULT SetConeOrientation(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
  virtual HRESULT SetMaxDistance(FLOAT distance, DWORD apply) = 0;
  virtual HRESULT SetMinDistance(FLOAT distance, DWORD apply) = 0;
  virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
  virtual HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  virtual HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;

 protected:
  ~IDirectSound3DBuffer() = default;
};

// Slots 3 to 17. Changes made with DS3D_DEFERRED through any setter wait for
// CommitDeferredSettings, the last slot.
struct IDirectSound3DListener : IUnknown {
  virtual HRESULT GetAllParameters(DS3DLISTENER* parameters) = 0;
  virtual HRESULT GetDistanceFactor(FLOAT* factor) = 0;
  virtual HRESULT GetDopplerFactor(FLOAT* factor) = 0;
  virtual HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
  virtual HRESULT GetRolloffFactor(FLOAT* factor) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
  virtual HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) = 0;
  virtual HRESULT SetDistanceFactor(FLOAT factor, DWORD apply) = 0;
  virtual HRESULT SetDopplerFactor(FLOAT factor, DWORD apply) = 0;
  virtual HRESULT SetOrientation(FLOAT frontX, FLOAT frontY, FLOAT frontZ, FLOAT topX, FLOAT topY, FLOAT topZ,
                                 DWORD apply) = 0;
  virtual HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  virtual HRESULT SetRolloffFactor(FLOAT factor, DWORD apply) = 0;
  virtual HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  virtual HRESULT CommitDeferredSettings() = 0;

 protected:
  ~IDirectSound3DListener() = default;
};

// General access to driver properties, chosen by set and number. `instance` carries extra selector
// data, separate from the value in `data`.
struct IKsPropertySet : IUnknown {
  virtual HRESULT Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                      ULONG dataLength, ULONG* returned) = 0;
  virtual HRESULT Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                      ULONG dataLength) = 0;
  virtual HRESULT QuerySupport(REFGUID set, ULONG id, ULONG* support) = 0;

 protected:
  ~IKsPropertySet() = default;
};

struct IDirectSoundNotify : IUnknown {
  // The call takes the whole list of positions; offsets are in bytes, and DSBPN_OFFSETSTOP stands
  // for the stop.
  virtual HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) = 0;

 protected:
  ~IDirectSoundNotify() = default;
};

// The slot order differs from IDirectSound: Initialize is slot 5 here and slot 10 there.
struct IDirectSoundCapture : IUnknown {
  virtual HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** buffer,
                                      IUnknown* outer) = 0;
  virtual HRESULT GetCaps(DSCCAPS* caps) = 0;
  virtual HRESULT Initialize(const GUID* device) = 0;

 protected:
  ~IDirectSoundCapture() = default;
};
using IDirectSoundCapture8 = IDirectSoundCapture;

// Slots 3 to 11. There is no call to set the position or format, so positions are shifted against
// the render buffer: Lock is slot 8 here, not 11.
struct IDirectSoundCaptureBuffer : IUnknown {
  virtual HRESULT GetCaps(DSCBCAPS* caps) = 0;
  virtual HRESULT GetCurrentPosition(DWORD* capture, DWORD* read) = 0;
  virtual HRESULT GetFormat(void* format, DWORD allocated, DWORD* written) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  // Answers DSERR_ALREADYINITIALIZED in CaptureBuffer, since buffers are set up when they are
  // created.
  virtual HRESULT Initialize(IDirectSoundCapture* capture, const DSCBUFFERDESC* desc) = 0;
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                       DWORD* secondBytes, DWORD flags) = 0;
  virtual HRESULT Start(DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) = 0;

 protected:
  ~IDirectSoundCaptureBuffer() = default;
};

// Adds slots 12 and 13 for effects; CaptureBuffer answers both with DSERR_CONTROLUNAVAIL.
struct IDirectSoundCaptureBuffer8 : IDirectSoundCaptureBuffer {
  virtual HRESULT GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, void** result) = 0;
  virtual HRESULT GetFXStatus(DWORD count, DWORD* results) = 0;

 protected:
  ~IDirectSoundCaptureBuffer8() = default;
};

// A single method that creates both devices and both buffers. The buffers come back as version 8
// interfaces, so no QueryInterface is needed.
struct IDirectSoundFullDuplex : IUnknown {
  virtual HRESULT Initialize(const GUID* captureDevice, const GUID* renderDevice, const DSCBUFFERDESC* captureDesc,
                             const DSBUFFERDESC* renderDesc, HWND window, DWORD level,
                             IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer) = 0;

 protected:
  ~IDirectSoundFullDuplex() = default;
};

// ---- exports of "dsound.dll" (ordinals 1, 11 and 10) ----

extern "C" {
using LPFNDIRECTSOUNDCREATE = HRESULT (*)(const GUID* device, IDirectSound** object, IUnknown* outer);
using LPFNDIRECTSOUNDCREATE8 = HRESULT (*)(const GUID* device, IDirectSound8** object, IUnknown* outer);
using LPFNDIRECTSOUNDFULLDUPLEXCREATE = HRESULT (*)(const GUID* captureDevice, const GUID* renderDevice,
                                                     const DSCBUFFERDESC* captureDesc, const DSBUFFERDESC* renderDesc,
                                                     HWND window, DWORD level, IDirectSoundFullDuplex** object,
                                                     IDirectSoundCaptureBuffer8** captureBuffer,
                                                     IDirectSoundBuffer8** renderBuffer, IUnknown* outer);
}
// For callers that look up an export by number instead of name; the numbers have to match the
// module's export table.
inline constexpr WORD kDirectSoundCreateOrdinal = 1;
inline constexpr WORD kDirectSoundFullDuplexCreateOrdinal = 10;
inline constexpr WORD kDirectSoundCreate8Ordinal = 11;
inline constexpr char16_t kDirectSoundModulePath[] = u"C:\\Windows\\System32\\dsound.dll";
