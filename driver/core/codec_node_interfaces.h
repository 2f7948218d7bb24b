// Interfaces of the codec node objects: the pins, mutes, levels, sums and selectors that describe each
// endpoint's signal path over the codec's widgets.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/unknown.h"

// {200AFF7F-71A4-4FFC-BF4F-61F2B8A522B5}
inline constexpr IID IID_ICodecNode = {
    0x200AFF7F, 0x71A4, 0x4FFC, {0xBF, 0x4F, 0x61, 0xF2, 0xB8, 0xA5, 0x22, 0xB5}};
// {8EDE1D42-90E4-4B08-96EF-7CBBC472F9ED}
inline constexpr IID IID_INodeSwitch = {
    0x8EDE1D42, 0x90E4, 0x4B08, {0x96, 0xEF, 0x7C, 0xBB, 0xC4, 0x72, 0xF9, 0xED}};
// {B0446B44-06EB-403F-8B78-E1E963DEA3CD}
inline constexpr IID IID_INodeLevel = {
    0xB0446B44, 0x06EB, 0x403F, {0x8B, 0x78, 0xE1, 0xE9, 0x63, 0xDE, 0xA3, 0xCD}};
// {524FA5C2-9FBF-4FC8-B8D2-DC302DEDB0DF}
inline constexpr IID IID_INodeMux = {
    0x524FA5C2, 0x9FBF, 0x4FC8, {0xB8, 0xD2, 0xDC, 0x30, 0x2D, 0xED, 0xB0, 0xDF}};
// {DC7604D8-C1F4-4EA1-818C-F744191B5B18}
inline constexpr IID IID_INodeValue = {
    0xDC7604D8, 0xC1F4, 0x4EA1, {0x81, 0x8C, 0xF7, 0x44, 0x19, 0x1B, 0x5B, 0x18}};
// {540C5664-4620-4FDB-9B81-7E2145D95BE3}
inline constexpr IID IID_IEndpointPinType = {
    0x540C5664, 0x4620, 0x4FDB, {0x9B, 0x81, 0x7E, 0x21, 0x45, 0xD9, 0x5B, 0xE3}};
// {1EDBBC0C-AA74-4046-911E-C8BDE64A66FF}
inline constexpr IID IID_IStreamProcessor = {
    0x1EDBBC0C, 0xAA74, 0x4046, {0x91, 0x1E, 0xC8, 0xBD, 0xE6, 0x4A, 0x66, 0xFF}};

// Node kinds as the topology miniport maps them.
enum CodecNodeKind : ULONG {
  kNodeSourcePin = 0,  // the jack end of a capture chain, or the stream end of a render chain
  kNodeSinkPin = 1,
  kNodeMute = 2,
  kNodeVolume = 3,
  kNodeSelector = 4,
  kNodeSum = 5,
  kNodeAgc = 6,
  kNodeDeviceSpecific = 8,
};

// A pin's jack (32 bytes).
struct JackDescription {
  ULONG channelMapping;  // speaker mask of the jack's channels
  ULONG color;           // 0x00RRGGBB
  ULONG connectionType;
  ULONG geoLocation;
  ULONG genLocation;
  ULONG portConnection;
  ULONG isConnected;
  ULONG reserved;  // always 1
};
static_assert(sizeof(JackDescription) == 32);

struct ICodecNode : IUnknown {
  virtual ULONG GetId() = 0;
  virtual ULONG GetKind() = 0;
  virtual ULONG GetInputCount() = 0;
  // Lowers *count to the input count and copies that many ids.
  virtual NTSTATUS GetInputs(PULONG count, PULONG ids) = 0;
  // Writes the cached state to the hardware again (after a return to D0). `position` is the caller's
  // list index.
  virtual NTSTATUS PowerUp(ULONG position) = 0;
  // Ids with a count are copied; no ids and a count of 0 clear the inputs.
  virtual NTSTATUS SetInputs(ULONG count, const ULONG* ids) = 0;
};
using PCODECNODE = ICodecNode*;

struct IEndpointPinType : IUnknown {
  virtual ULONG GetType() = 0;
  virtual ULONG GetTypeCount() = 0;
  // Copies every type (GetTypeCount entries).
  virtual NTSTATUS GetTypes(PULONG types) = 0;
  // `type` must be one of the pin's types.
  virtual NTSTATUS SetType(ULONG type) = 0;
  virtual ULONG GetJackCount() = 0;
  // Copies the smaller of `size` bytes and the jack descriptions.
  virtual NTSTATUS GetJackDescriptions(ULONG size, JackDescription* jacks) = 0;
  // 1 to 5 types (the first is the current one) and the pin's jacks; a sink pin also takes its input.
  virtual NTSTATUS Init(ULONG inputId, ULONG typeCount, const ULONG* types, ULONG jackCount,
                        const JackDescription* jacks) = 0;
};

// Channels count from 0; an odd channel is the right side of widget channel / 2.
struct INodeSwitch : IUnknown {
  virtual NTSTATUS GetSwitch(ULONG channel, PUCHAR value) = 0;
  virtual NTSTATUS SetSwitch(ULONG channel, UCHAR value) = 0;
  virtual NTSTATUS GetChannelCount(PULONG count) = 0;
  virtual NTSTATUS Init(ULONG inputId, ULONG channelCount) = 0;
};

// Levels in decibels, 16.16 fixed point.
struct INodeLevel : IUnknown {
  virtual NTSTATUS GetLevel(ULONG channel, PLONG level) = 0;
  virtual NTSTATUS SetLevel(ULONG channel, LONG level) = 0;
  virtual NTSTATUS GetRange(PLONG maximum, PLONG minimum, PLONG step) = 0;
  virtual NTSTATUS GetChannelCount(PULONG count) = 0;
  virtual NTSTATUS Init(ULONG inputId, ULONG channelCount, LONG maximum, LONG minimum, LONG step) = 0;
};

// Positions count from 1.
struct INodeMux : IUnknown {
  virtual NTSTATUS GetSelected(PULONG position) = 0;
  virtual NTSTATUS SetSelected(ULONG position) = 0;
  virtual NTSTATUS GetInputCount(PULONG count) = 0;
  // The selection as last set, without touching the hardware or the paths: safe at DISPATCH_LEVEL.
  virtual ULONG CachedSelection() = 0;
};

// One ULONG of a device-specific node.
struct INodeValue : IUnknown {
  virtual NTSTATUS GetValue(PULONG value) = 0;
  virtual NTSTATUS SetValue(ULONG value) = 0;
};

// A software processing node that the stream engine runs over each region. For PCM `data` is the table of
// eight planar float channel buffers; for any other format the region itself.
struct IStreamProcessor : IUnknown {
  virtual NTSTATUS Process(const WAVEFORMATEX* format, PVOID data, ULONG frames) = 0;
};
