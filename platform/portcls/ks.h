// Kernel streaming as filters, pins and clients see it: the request records of IOCTL_KS_PROPERTY and
// IOCTL_KS_ENABLE_EVENT, data formats and data ranges with the wave format records they carry, pin
// descriptors and connections, stream headers, and the records of property replies. The GUIDs live in
// platform/portcls/ks_constants.h.
//
// Format records are packed as on Windows (WAVEFORMATEX is 18 bytes, KSDATAFORMAT_WAVEFORMATEX 82,
// KSDATAFORMAT_DSOUND 90, KSDATAFORMAT_WAVEFORMATEXTENSIBLE 104). A GUID inside a packed record cannot be
// bound to a reference; copy it out first (GUID sub = format->SubFormat).
#pragma once

#include <cstddef>

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/base/wave_format.h"
#include "platform/kernel/io.h"

// ---- I/O control codes of kernel-streaming objects ----

// Input: KSPROPERTY (or KSNODEPROPERTY with KSPROPERTY_TYPE_TOPOLOGY) and instance data; output: the value.
// IOCTL_KS_PROPERTY itself is in platform/kernel/io.h.
inline constexpr ULONG IOCTL_KS_ENABLE_EVENT =
    CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_KS_DISABLE_EVENT =
    CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS);
// The output buffer is an array of KSSTREAM_HEADER.
inline constexpr ULONG IOCTL_KS_WRITE_STREAM =
    CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS);
inline constexpr ULONG IOCTL_KS_READ_STREAM =
    CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS);

// ---- identifiers of properties, methods and events ----

struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using PKSIDENTIFIER = KSIDENTIFIER*;
using KSPROPERTY = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using PKSEVENT = KSEVENT*;
using KSPIN_INTERFACE = KSIDENTIFIER;
using PKSPIN_INTERFACE = KSPIN_INTERFACE*;
using KSPIN_MEDIUM = KSIDENTIFIER;
using PKSPIN_MEDIUM = KSPIN_MEDIUM*;

// KSPROPERTY.Flags: exactly one verb, plus TOPOLOGY for a node property.
inline constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
inline constexpr ULONG KSPROPERTY_TYPE_SETSUPPORT = 0x00000100;
inline constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// A property of one node of a filter.
struct KSNODEPROPERTY {
  KSPROPERTY Property;
  ULONG NodeId;
  ULONG Reserved;
};
using PKSNODEPROPERTY = KSNODEPROPERTY*;
using KSP_NODE = KSNODEPROPERTY;
using PKSP_NODE = KSP_NODE*;

// A node property of one channel: the channel is the first ULONG of the request's instance data.
struct KSNODEPROPERTY_AUDIO_CHANNEL {
  KSNODEPROPERTY NodeProperty;
  LONG Channel;
  ULONG Reserved;
};
using PKSNODEPROPERTY_AUDIO_CHANNEL = KSNODEPROPERTY_AUDIO_CHANNEL*;

// A property of one pin type of a filter (KSPROPSETID_Pin).
struct KSP_PIN {
  KSPROPERTY Property;
  ULONG PinId;
  ULONG Reserved;
};
using PKSP_PIN = KSP_PIN*;

// A counted list of records that follow it; Size counts the header too.
struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;

// ---- events ----

// KSEVENT.Flags.
inline constexpr ULONG KSEVENT_TYPE_ENABLE = 0x00000001;
inline constexpr ULONG KSEVENT_TYPE_ONESHOT = 0x00000002;
inline constexpr ULONG KSEVENT_TYPE_SETSUPPORT = 0x00000100;
inline constexpr ULONG KSEVENT_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr ULONG KSEVENT_TYPE_TOPOLOGY = 0x10000000;

struct KSE_NODE {
  KSEVENT Event;
  ULONG NodeId;
  ULONG Reserved;
};
using PKSE_NODE = KSE_NODE*;

// KSEVENTDATA.NotificationType.
inline constexpr ULONG KSEVENTF_EVENT_HANDLE = 0x00000001;
inline constexpr ULONG KSEVENTF_SEMAPHORE_HANDLE = 0x00000002;

// What the client passes as the output of IOCTL_KS_ENABLE_EVENT, and as the input of
// IOCTL_KS_DISABLE_EVENT to name the same enabling again (by its address).
struct KSEVENTDATA {
  ULONG NotificationType;
  union {
    struct {
      HANDLE Event;
      ULONG_PTR Reserved[2];
    } EventHandle;
    struct {
      HANDLE Semaphore;
      ULONG Reserved;
      LONG Adjustment;
    } SemaphoreHandle;
    struct {
      PVOID Unused;
      LONG_PTR Alignment[2];
    } Alignment;
  };
};
using PKSEVENTDATA = KSEVENTDATA*;

// One enabled event as port-class keeps it. Drivers pass it through (IPortEvents::AddEventToEventList)
// and do not look inside.
struct KSEVENT_ENTRY {
  KSEVENT_ENTRY* Next;      // the port's enabled events
  PFILE_OBJECT FileObject;  // the filter or pin the client enabled it on
  ULONG NotificationType;   // KSEVENTF_EVENT_HANDLE or KSEVENTF_SEMAPHORE_HANDLE
  PVOID Object;             // the referenced KEVENT or KSEMAPHORE
  LONG SemaphoreAdjustment;
  GUID Set;
  ULONG EventId;
  ULONG PinId;                         // ULONG_MAX on a filter
  ULONG NodeId;                        // ULONG_MAX without KSEVENT_TYPE_TOPOLOGY
  ULONG Flags;                         // the request's KSEVENT.Flags
  const KSEVENTDATA* ClientEventData;  // the client's record, which names the enabling when disabling it
  const void* EventItem;               // port-class's item that enabled it
  BOOLEAN Listed;                      // given to AddEventToEventList: GenerateEventList signals it
};
using PKSEVENT_ENTRY = KSEVENT_ENTRY*;

// ---- wave formats (the records themselves are platform/base/wave_format.h's) ----

inline constexpr WORD WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;

inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
inline constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
inline constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
inline constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;
inline constexpr DWORD SPEAKER_SIDE_LEFT = 0x200;
inline constexpr DWORD SPEAKER_SIDE_RIGHT = 0x400;
inline constexpr DWORD KSAUDIO_SPEAKER_MONO = SPEAKER_FRONT_CENTER;
inline constexpr DWORD KSAUDIO_SPEAKER_STEREO = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
inline constexpr DWORD KSAUDIO_SPEAKER_QUAD =
    SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
inline constexpr DWORD KSAUDIO_SPEAKER_5POINT1 =
    KSAUDIO_SPEAKER_QUAD | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY;
inline constexpr DWORD KSAUDIO_SPEAKER_7POINT1_SURROUND =
    KSAUDIO_SPEAKER_5POINT1 | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;

// ---- data formats and data ranges ----

// A data format or, as KSDATARANGE, the range of formats a pin takes: a 64-byte header that the format's
// own record follows (FormatSize counts both).
union KSDATAFORMAT {
  struct {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
  };
  LONGLONG Alignment;
};
using PKSDATAFORMAT = KSDATAFORMAT*;
using KSDATARANGE = KSDATAFORMAT;
using PKSDATARANGE = KSDATARANGE*;

// An audio range (specifier KSDATAFORMAT_SPECIFIER_WAVEFORMATEX or DSOUND): bits are valid bits.
struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  ULONG MaximumChannels;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
};
using PKSDATARANGE_AUDIO = KSDATARANGE_AUDIO*;

#pragma pack(push, 1)
// DirectSound's buffer description ahead of its wave format (specifier KSDATAFORMAT_SPECIFIER_DSOUND).
struct KSDSOUND_BUFFERDESC {
  ULONG Flags;
  ULONG Control;
  WAVEFORMATEX WaveFormatEx;
};

struct KSDATAFORMAT_WAVEFORMATEX {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEX WaveFormatEx;
};

struct KSDATAFORMAT_DSOUND {
  KSDATAFORMAT DataFormat;
  KSDSOUND_BUFFERDESC BufferDesc;
};

struct KSDATAFORMAT_WAVEFORMATEXTENSIBLE {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEXTENSIBLE WaveFormatExt;
};
#pragma pack(pop)
using PKSDATAFORMAT_WAVEFORMATEX = KSDATAFORMAT_WAVEFORMATEX*;
using PKSDATAFORMAT_DSOUND = KSDATAFORMAT_DSOUND*;
using PKSDATAFORMAT_WAVEFORMATEXTENSIBLE = KSDATAFORMAT_WAVEFORMATEXTENSIBLE*;

// ---- pins ----

enum KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
using PKSPIN_DATAFLOW = KSPIN_DATAFLOW*;

// SINK pins are the ones a client connects to (creates); NONE marks a bridge pin.
enum KSPIN_COMMUNICATION {
  KSPIN_COMMUNICATION_NONE = 0,
  KSPIN_COMMUNICATION_SINK = 1,
  KSPIN_COMMUNICATION_SOURCE = 2,
  KSPIN_COMMUNICATION_BOTH = 3,
  KSPIN_COMMUNICATION_BRIDGE = 4,
};
using PKSPIN_COMMUNICATION = KSPIN_COMMUNICATION*;

// Without interfaces or mediums a pin has the standard streaming interface and medium
// (KSINTERFACESETID_Standard / KSMEDIUMSETID_Standard, id 0).
inline constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
inline constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;

struct KSPIN_DESCRIPTOR {
  ULONG InterfacesCount;
  const KSPIN_INTERFACE* Interfaces;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  ULONG DataRangesCount;
  const PKSDATARANGE* DataRanges;
  KSPIN_DATAFLOW DataFlow;
  KSPIN_COMMUNICATION Communication;
  const GUID* Category;
  const GUID* Name;
  union {
    LONGLONG Reserved;
    struct {
      ULONG ConstrainedDataRangesCount;
      PKSDATARANGE* ConstrainedDataRanges;
    };
  };
};
using PKSPIN_DESCRIPTOR = KSPIN_DESCRIPTOR*;

struct KSPRIORITY {
  ULONG PriorityClass;
  ULONG PrioritySubClass;
};
inline constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;

// The binary part of a pin's create request: the pin, its interface and medium, and (to be followed by
// the KSDATAFORMAT record) the connection's data format.
struct KSPIN_CONNECT {
  KSPIN_INTERFACE Interface;
  KSPIN_MEDIUM Medium;
  ULONG PinId;
  HANDLE PinToHandle;  // null: connected to a client, not to another pin
  KSPRIORITY Priority;
};
using PKSPIN_CONNECT = KSPIN_CONNECT*;

enum KSSTATE { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
using PKSSTATE = KSSTATE*;

// ---- topology ----

// A connection between two nodes' pins; a "node" of PCFILTER_NODE is the filter itself, its pin a pin of
// the filter.
struct KSTOPOLOGY_CONNECTION {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
};
using PKSTOPOLOGY_CONNECTION = KSTOPOLOGY_CONNECTION*;
inline constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

// ---- streaming ----

struct KSTIME {
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
};

// One buffer of IOCTL_KS_WRITE_STREAM (DataUsed bytes at Data) or IOCTL_KS_READ_STREAM (room for
// FrameExtent bytes at Data; the port sets DataUsed).
struct KSSTREAM_HEADER {
  ULONG Size;  // sizeof(KSSTREAM_HEADER)
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  ULONG FrameExtent;
  ULONG DataUsed;
  PVOID Data;
  ULONG OptionsFlags;
  ULONG Reserved;
};
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;

// ---- property replies ----

// KSPROPERTY_DESCRIPTION.AccessFlags carries the KSPROPERTY_TYPE_ verbs the property answers.
struct KSPROPERTY_DESCRIPTION {
  ULONG AccessFlags;
  ULONG DescriptionSize;  // this record and every members list after it
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
};
using PKSPROPERTY_DESCRIPTION = KSPROPERTY_DESCRIPTION*;

inline constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
inline constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
inline constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL = 0x00000002;
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM = 0x00000004;

struct KSPROPERTY_MEMBERSHEADER {
  ULONG MembersFlags;  // KSPROPERTY_MEMBER_RANGES, STEPPEDRANGES or VALUES
  ULONG MembersSize;   // bytes of one member
  ULONG MembersCount;
  ULONG Flags;  // KSPROPERTY_MEMBER_FLAG_*
};
using PKSPROPERTY_MEMBERSHEADER = KSPROPERTY_MEMBERSHEADER*;

struct KSPROPERTY_BOUNDS_LONG {
  LONG SignedMinimum;
  LONG SignedMaximum;
};

struct KSPROPERTY_STEPPING_LONG {
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
};
using PKSPROPERTY_STEPPING_LONG = KSPROPERTY_STEPPING_LONG*;

// KSPROPERTY_GENERAL_COMPONENTID.
struct KSCOMPONENTID {
  GUID Manufacturer;
  GUID Product;
  GUID Component;
  GUID Name;
  ULONG Version;
  ULONG Revision;
};
using PKSCOMPONENTID = KSCOMPONENTID*;

// Ids of KSPROPSETID_Pin (on filters), KSPROPSETID_Connection (on pins) and KSPROPSETID_General.
enum {
  KSPROPERTY_PIN_CINSTANCES = 0,
  KSPROPERTY_PIN_CTYPES = 1,
  KSPROPERTY_PIN_DATAFLOW = 2,
  KSPROPERTY_PIN_DATARANGES = 3,
  KSPROPERTY_PIN_DATAINTERSECTION = 4,
  KSPROPERTY_PIN_INTERFACES = 5,
  KSPROPERTY_PIN_MEDIUMS = 6,
  KSPROPERTY_PIN_COMMUNICATION = 7,
  KSPROPERTY_PIN_GLOBALCINSTANCES = 8,
  KSPROPERTY_PIN_NECESSARYINSTANCES = 9,
  KSPROPERTY_PIN_PHYSICALCONNECTION = 10,
  KSPROPERTY_PIN_CATEGORY = 11,
  KSPROPERTY_PIN_NAME = 12,
};
enum {
  KSPROPERTY_CONNECTION_STATE = 0,
  KSPROPERTY_CONNECTION_PRIORITY = 1,
  KSPROPERTY_CONNECTION_DATAFORMAT = 2,
};
enum { KSPROPERTY_GENERAL_COMPONENTID = 0 };
// Ids of KSPROPSETID_Topology (on filters).
enum {
  KSPROPERTY_TOPOLOGY_CATEGORIES = 0,
  KSPROPERTY_TOPOLOGY_NODES = 1,
  KSPROPERTY_TOPOLOGY_CONNECTIONS = 2,
  KSPROPERTY_TOPOLOGY_NAME = 3,
};

// KSPROPERTY_PIN_CINSTANCES.
struct KSPIN_CINSTANCES {
  ULONG PossibleCount;
  ULONG CurrentCount;
};

// Ids of KSPROPSETID_Audio.
enum {
  KSPROPERTY_AUDIO_LATENCY = 1,
  KSPROPERTY_AUDIO_COPY_PROTECTION = 2,
  KSPROPERTY_AUDIO_CHANNEL_CONFIG = 3,
  KSPROPERTY_AUDIO_VOLUMELEVEL = 4,
  KSPROPERTY_AUDIO_POSITION = 5,
  KSPROPERTY_AUDIO_DYNAMIC_RANGE = 6,
  KSPROPERTY_AUDIO_QUALITY = 7,
  KSPROPERTY_AUDIO_SAMPLING_RATE = 8,
  KSPROPERTY_AUDIO_DYNAMIC_SAMPLING_RATE = 9,
  KSPROPERTY_AUDIO_MIX_LEVEL_TABLE = 10,
  KSPROPERTY_AUDIO_MIX_LEVEL_CAPS = 11,
  KSPROPERTY_AUDIO_MUX_SOURCE = 12,
  KSPROPERTY_AUDIO_MUTE = 13,
  KSPROPERTY_AUDIO_BASS = 14,
  KSPROPERTY_AUDIO_MID = 15,
  KSPROPERTY_AUDIO_TREBLE = 16,
  KSPROPERTY_AUDIO_BASS_BOOST = 17,
  KSPROPERTY_AUDIO_EQ_LEVEL = 18,
  KSPROPERTY_AUDIO_NUM_EQ_BANDS = 19,
  KSPROPERTY_AUDIO_EQ_BANDS = 20,
  KSPROPERTY_AUDIO_AGC = 21,
  KSPROPERTY_AUDIO_DELAY = 22,
  KSPROPERTY_AUDIO_LOUDNESS = 23,
  KSPROPERTY_AUDIO_WIDE_MODE = 24,
  KSPROPERTY_AUDIO_WIDENESS = 25,
  KSPROPERTY_AUDIO_REVERB_LEVEL = 26,
  KSPROPERTY_AUDIO_CHORUS_LEVEL = 27,
  KSPROPERTY_AUDIO_DEV_SPECIFIC = 28,
  KSPROPERTY_AUDIO_DEMUX_DEST = 29,
  KSPROPERTY_AUDIO_STEREO_ENHANCE = 30,
  KSPROPERTY_AUDIO_MANUFACTURE_GUID = 31,
  KSPROPERTY_AUDIO_PRODUCT_GUID = 32,
  KSPROPERTY_AUDIO_CPU_RESOURCES = 33,
  KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY = 34,
};

// KSEVENTSETID_AudioControlChange.
enum { KSEVENT_CONTROL_CHANGE = 0 };

namespace sim {
// The wave format inside a data format record of a WAVEFORMATEX or DSOUND specifier (after the 64-byte
// header, or after the DirectSound buffer description's flags and control words), or null when the record's
// `formatSize` bytes are too short for it (its cbSize included) or it has another specifier.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, ULONG formatSize);
}  // namespace sim

static_assert(sizeof(KSPROPERTY) == 24);
static_assert(sizeof(KSNODEPROPERTY) == 32);
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40);
static_assert(sizeof(KSP_PIN) == 32);
static_assert(sizeof(KSEVENTDATA) == 32);
static_assert(sizeof(KSDATAFORMAT) == 64);
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 82);
static_assert(sizeof(KSDATAFORMAT_DSOUND) == 90);
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) == 104);
static_assert(sizeof(KSPIN_CONNECT) == 72);
static_assert(sizeof(KSSTREAM_HEADER) == 56);
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);
static_assert(sizeof(KSCOMPONENTID) == 72);
