// The codec node objects: each endpoint's signal path as a chain of pins, mutes, levels, sums and
// selectors, each bound to the codec widgets that realise it. Hardware nodes read and write the codec
// amplifier or pin control they stand for, cache the last value per channel, keep it in the settings store
// and write it back after power-up.
//
// Every class has a Create function for the endpoint builder: it makes the node (non-paged, "HalH"),
// initialises it and puts it into the adapter's node list, which then holds the only reference. A node
// whose initialisation fails is released and its status returned.
#pragma once

#include "driver/core/codec_node_interfaces.h"
#include "driver/core/hda_codec.h"
#include "driver/core/kernel_mutex.h"
#include "driver/core/pointer_list.h"

// The base of every node; alone it is the sum node (kind 5).
class CCodecNode : public CUnknown, public ICodecNode {
 public:
  static NTSTATUS CreateSum(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount, const ULONG* inputIds);

  DECLARE_STD_UNKNOWN();
  ULONG GetId() override { return id_; }
  ULONG GetKind() override { return kind_; }
  ULONG GetInputCount() override { return inputCount_; }
  NTSTATUS GetInputs(PULONG count, PULONG ids) override;
  NTSTATUS PowerUp(ULONG position) override;
  NTSTATUS SetInputs(ULONG count, const ULONG* ids) override;

 protected:
  CCodecNode(ULONG nodeId, ULONG kind) : CUnknown(nullptr), id_(nodeId), kind_(kind) {}
  ~CCodecNode() override;
  // Puts a node that holds its creation reference into the adapter's list when `status` succeeded, then
  // drops that reference.
  static NTSTATUS AddToAdapter(IHdaCodec* adapter, CCodecNode* node, NTSTATUS status);

 private:
  ULONG id_;
  ULONG kind_;
  ULONG inputCount_ = 0;
  PULONG inputIds_ = nullptr;  // paged, "Topo"
};

// A pin at either end of a chain: source (kind 0, no input) or sink (kind 1, one input).
class CPinNode : public CCodecNode, public IEndpointPinType {
 public:
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG kind, ULONG inputId, ULONG typeCount,
                         const ULONG* types, ULONG jackCount, const JackDescription* jacks);

  DECLARE_STD_UNKNOWN();
  ULONG GetType() override { return currentType_; }
  ULONG GetTypeCount() override { return typeCount_; }
  NTSTATUS GetTypes(PULONG types) override;
  NTSTATUS SetType(ULONG type) override;
  ULONG GetJackCount() override { return jackCount_; }
  NTSTATUS GetJackDescriptions(ULONG size, JackDescription* jacks) override;
  NTSTATUS Init(ULONG inputId, ULONG typeCount, const ULONG* types, ULONG jackCount,
                const JackDescription* jacks) override;

 private:
  CPinNode(ULONG nodeId, ULONG kind) : CCodecNode(nodeId, kind) {}
  ~CPinNode() override;

  ULONG typeCount_ = 0;
  PULONG types_ = nullptr;  // paged, "TerT"
  ULONG currentType_ = 0;
  ULONG jackCount_ = 0;
  JackDescription* jacks_ = nullptr;  // paged, "TerT"
};

// The amplifiers or pin controls a hardware node stands for: one to four widgets, two channels each;
// channel c is the left (even c) or right side of widget c / 2.
struct HdaAmpBinding {
  static constexpr ULONG kMaxWidgets = 4;
  static constexpr UCHAR kAllInputs = 255;

  IHdaCodec* adapter = nullptr;
  ULONG widgetCount = 0;
  UCHAR widgets[kMaxWidgets] = {};
  bool input = false;    // input amplifier (or input enable) rather than output
  UCHAR ampIndex = 0;    // kAllInputs: every input of the widget
  ULONG widgetCaps = 0;  // of the first widget

  NTSTATUS Bind(IHdaCodec* owner, ULONG count, const UCHAR* ids, bool inputSide, UCHAR index);
  bool Bound() const { return adapter && widgetCount; }
  ULONG ChannelCount() const { return widgetCount * 2; }
  UCHAR WidgetOf(ULONG channel) const { return widgets[channel / 2]; }
  static bool IsLeft(ULONG channel) { return (channel & 1) == 0; }
  bool IsPinWidget() const { return ((widgetCaps >> 20) & 0xF) == 4; }
  // The amplifier indices a channel covers: every input for kAllInputs on a widget with several inputs,
  // else the one index (kAllInputs counts as 0).
  NTSTATUS Indices(UCHAR widget, PULONG first, PULONG count) const;
  NTSTATUS ReadAmp(UCHAR widget, bool left, ULONG index, PULONG gainMute) const;
  NTSTATUS WriteAmp(UCHAR widget, bool left, ULONG index, ULONG gainMute) const;
};

// Hardware nodes inside a capture selector's paths: only the selected path's nodes reach the hardware.
class CPathMember {
 public:
  // A node that comes back into the selected path writes what it cached while it was out.
  void SetPathActive(bool active);
  bool IsPathActive() const { return !inactive_; }

 protected:
  virtual ~CPathMember() = default;
  virtual NTSTATUS ReplayCachedState() = 0;
  bool inactive_ = false;
};

// The base of the mute and gain nodes (kind 2 unless the class says otherwise).
class CSwitchNode : public CCodecNode, public INodeSwitch {
 public:
  DECLARE_STD_UNKNOWN();
  NTSTATUS GetChannelCount(PULONG count) override;
  NTSTATUS Init(ULONG inputId, ULONG channelCount) override;

 protected:
  CSwitchNode(ULONG nodeId, ULONG kind) : CCodecNode(nodeId, kind) {}
  ULONG channelCount_ = 0;
};

// Mute over amplifier mute bits, or over the enables of a pin widget. Persisted as "UnitNN_c", one byte.
class CHdaMuteNode : public CSwitchNode, public CPathMember {
 public:
  // STATUS_INVALID_DEVICE_REQUEST when the amplifier cannot mute: the builder makes a CSoftMuteNode then.
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, ULONG widgetCount,
                         const UCHAR* widgets, bool input, UCHAR ampIndex);

  NTSTATUS GetSwitch(ULONG channel, PUCHAR value) override;
  NTSTATUS SetSwitch(ULONG channel, UCHAR value) override;
  NTSTATUS PowerUp(ULONG position) override;

 private:
  CHdaMuteNode(ULONG nodeId) : CSwitchNode(nodeId, kNodeMute) {}
  NTSTATUS Initialize(IHdaCodec* adapter, ULONG inputId, ULONG widgetCount, const UCHAR* widgets,
                      bool input, UCHAR ampIndex);
  NTSTATUS WriteMute(ULONG channel, bool muted);
  NTSTATUS ReplayCachedState() override { return PowerUp(0); }

  HdaAmpBinding amp_;
  UCHAR cache_[2 * HdaAmpBinding::kMaxWidgets] = {};
};

// Mute where the hardware has none: one channel, and as a stream processor it zeroes the samples.
class CSoftMuteNode : public CSwitchNode, public IStreamProcessor {
 public:
  // Only a channel count of 1 is taken (else STATUS_INSUFFICIENT_RESOURCES).
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, ULONG channelCount);

  DECLARE_STD_UNKNOWN();
  NTSTATUS GetSwitch(ULONG channel, PUCHAR value) override;
  NTSTATUS SetSwitch(ULONG channel, UCHAR value) override;
  NTSTATUS Init(ULONG inputId, ULONG channelCount) override;
  NTSTATUS Process(const WAVEFORMATEX* format, PVOID data, ULONG frames) override;

 private:
  CSoftMuteNode(ULONG nodeId) : CSwitchNode(nodeId, kNodeMute) {}
  ~CSoftMuteNode() override;

  volatile UCHAR* state_ = nullptr;  // two bytes, non-paged, "DSPs"; byte 0 is the switch
};

// A microphone pin's input amplifier used as a two-state gain (kind 6, one channel).
class CHdaGainNode : public CSwitchNode {
 public:
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, UCHAR pinWidget);

  NTSTATUS GetSwitch(ULONG channel, PUCHAR value) override;
  NTSTATUS SetSwitch(ULONG channel, UCHAR value) override;
  NTSTATUS PowerUp(ULONG position) override;

 private:
  CHdaGainNode(ULONG nodeId) : CSwitchNode(nodeId, kNodeAgc) {}

  IHdaCodec* adapter_ = nullptr;
  UCHAR pin_ = 0;
  ULONG steps_ = 0;  // the amplifier's step-count field
  UCHAR cache_ = 0;
};

// The base of the level nodes (kind 3 unless the class says otherwise).
class CLevelNode : public CCodecNode, public INodeLevel {
 public:
  DECLARE_STD_UNKNOWN();
  NTSTATUS GetRange(PLONG maximum, PLONG minimum, PLONG step) override;
  NTSTATUS GetChannelCount(PULONG count) override;
  NTSTATUS Init(ULONG inputId, ULONG channelCount, LONG maximum, LONG minimum, LONG step) override;

 protected:
  CLevelNode(ULONG nodeId, ULONG kind) : CCodecNode(nodeId, kind) {}
  // Range from amplifier capabilities: a quarter decibel per step-size unit.
  NTSTATUS InitFromAmpCaps(ULONG inputId, ULONG channelCount, ULONG ampCaps);
  LONG Clamp(LONG level) const;
  // Steps from the minimum to reach `level` (clamped), rounded up.
  ULONG GainFor(LONG level) const;
  LONG LevelOf(ULONG gain) const { return minimum_ + static_cast<LONG>(gain) * step_; }
  // The level to report for a hardware gain: the cached one when it maps to that gain and is in range.
  LONG Reported(ULONG gain, LONG cached) const;

  ULONG channelCount_ = 0;
  LONG maximum_ = 0;
  LONG minimum_ = 0;
  LONG step_ = 0;
};

// Volume over amplifier gain; gets and sets are serialised. Persisted as "UnitNN_c", 4 bytes.
class CHdaVolumeNode : public CLevelNode, public CPathMember {
 public:
  // STATUS_INVALID_PARAMETER when the first widget has no amplifier of that direction or no gain steps.
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, ULONG widgetCount,
                         const UCHAR* widgets, bool input, UCHAR ampIndex);

  NTSTATUS GetLevel(ULONG channel, PLONG level) override;
  NTSTATUS SetLevel(ULONG channel, LONG level) override;
  NTSTATUS PowerUp(ULONG position) override;

 private:
  CHdaVolumeNode(ULONG nodeId) : CLevelNode(nodeId, kNodeVolume) {}
  NTSTATUS Initialize(IHdaCodec* adapter, ULONG inputId, ULONG widgetCount, const UCHAR* widgets,
                      bool input, UCHAR ampIndex);
  NTSTATUS ReplayCachedState() override { return PowerUp(0); }

  HdaAmpBinding amp_;
  LONG cache_[2 * HdaAmpBinding::kMaxWidgets] = {};
  CKernelMutex mutex_;
};

// The headphone pin's output amplifier (kind 8, two channels), kept as "GainPadControlVolume" + the pin's
// widget id.
class CGainPadNode : public CLevelNode {
 public:
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, UCHAR pinWidget);

  NTSTATUS GetLevel(ULONG channel, PLONG level) override;
  NTSTATUS SetLevel(ULONG channel, LONG level) override;
  NTSTATUS PowerUp(ULONG position) override;

 private:
  CGainPadNode(ULONG nodeId) : CLevelNode(nodeId, kNodeDeviceSpecific) {}
  NTSTATUS Initialize(IHdaCodec* adapter, ULONG inputId, UCHAR pinWidget);

  IHdaCodec* adapter_ = nullptr;
  UCHAR pin_ = 0;
  LONG cache_[2] = {};
};

// A selector without hardware (kind 4): remembers the selected input.
class CMuxNode : public CCodecNode, public INodeMux {
 public:
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount, const ULONG* inputIds);

  DECLARE_STD_UNKNOWN();
  NTSTATUS GetSelected(PULONG position) override;
  NTSTATUS SetSelected(ULONG position) override;
  NTSTATUS GetInputCount(PULONG count) override;
  ULONG CachedSelection() override { return selected_; }
  ULONG GetInputCount() override { return CCodecNode::GetInputCount(); }

 protected:
  CMuxNode(ULONG nodeId) : CCodecNode(nodeId, kNodeSelector) {}
  ULONG selected_ = 1;
};

// A capture selector realised by the input mutes of the mixer feeding the input converter: the microphone
// path (the pin) or the mix.
class CHdaMixerMuxNode : public CMuxNode {
 public:
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount, const ULONG* inputIds,
                         UCHAR pinWidget, UCHAR mixerWidget);

  NTSTATUS SetSelected(ULONG position) override;
  NTSTATUS PowerUp(ULONG position) override;

 protected:
  CHdaMixerMuxNode(ULONG nodeId) : CMuxNode(nodeId) {}

  IHdaCodec* adapter_ = nullptr;
  UCHAR pin_ = 0;
  UCHAR mixer_ = 0;
};

// The mixer selector that also switches the hardware nodes of the paths: those of the selected path reach
// the hardware, the others only cache.
class CHdaPathMuxNode : public CHdaMixerMuxNode {
 public:
  // `pathIds`: the endpoint's node ids in chain order; the node keeps a reference to each of them that the
  // adapter's list holds.
  static NTSTATUS Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount, const ULONG* inputIds,
                         UCHAR pinWidget, UCHAR mixerWidget, ULONG pathCount, const ULONG* pathIds);

  NTSTATUS GetSelected(PULONG position) override;
  NTSTATUS SetSelected(ULONG position) override;

 private:
  CHdaPathMuxNode(ULONG nodeId) : CHdaMixerMuxNode(nodeId) {}
  ~CHdaPathMuxNode() override;
  NTSTATUS KeepPathNodes(ULONG pathCount, const ULONG* pathIds);
  void ActivatePath(ULONG position);

  CPointerList* pathNodes_ = nullptr;  // ICodecNode, one reference each
};
