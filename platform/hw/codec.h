// The codec on the HD Audio link: answers command words from the widget graph of its description, keeps
// every volatile state a driver can set, carries stream data between the link and the jacks, and sends
// unsolicited responses when a jack changes.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/types.h"
#include "platform/hw/codec_description.h"

namespace sim::hw {

class AudioSink;
class AudioSource;

enum class AmpDirection { Input = 0, Output = 1 };
enum class AmpSide { Left = 0, Right = 1 };

struct AmpState {
  UCHAR gain = 0;
  bool mute = false;
  bool operator==(const AmpState&) const = default;
};

struct ConverterState {
  UCHAR stream = 0;    // verb 0x706 bits 7..4
  UCHAR channel = 0;   // verb 0x706 bits 3..0: first channel of the stream this converter takes
  USHORT format = 0;   // verb 2
  USHORT digital = 0;  // verbs 0x70D (bits 7..0) and 0x70E (bits 14..8)
};

struct UnsolicitedState {
  bool enabled = false;
  UCHAR tag = 0;
};

class Codec {
 public:
  using UnsolicitedHandler = std::function<void(ULONG response)>;

  explicit Codec(CodecDescription description);
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  const CodecDescription& Description() const { return description_; }
  UCHAR Address() const { return description_.address; }

  // One command word (codec address 31..28, node 27..20, then a 12-bit verb with an 8-bit payload or a
  // 4-bit verb with a 16-bit payload) in, its response out. What the codec does not support answers 0.
  ULONG Execute(ULONG command);

  // Link data of stream `streamId` laid out as `formatWord` says. Each output converter on that stream
  // whose own format word is the same takes its channels (from its channel offset on) to the sinks of the
  // pins it feeds.
  void ReceiveRender(UCHAR streamId, USHORT formatWord, const BYTE* frames, size_t frameCount);
  // Writes the channels of every input converter on `streamId` whose format word is `formatWord`, read
  // from the source of the pin it records, into `frames` (which the caller has zeroed).
  void ProduceCapture(UCHAR streamId, USHORT formatWord, BYTE* frames, size_t frameCount);

  // Unsolicited responses leave through this hook; it is called without the codec's lock.
  void SetUnsolicitedHandler(UnsolicitedHandler handler);

  // Jacks. A change of presence on a pin with presence detection sends an unsolicited response (tag in
  // bits 31..26, presence in bit 0) when the pin has them enabled.
  void SetJackPresence(UCHAR pin, bool present);
  bool JackPresence(UCHAR pin) const;
  void SetSink(UCHAR pin, std::shared_ptr<AudioSink> sink);
  void SetSource(UCHAR pin, std::shared_ptr<AudioSource> source);
  // Sends an unsolicited response from `nid` (a volume knob, a converter event) when it is enabled there.
  void RaiseUnsolicited(UCHAR nid, UCHAR subTag, ULONG data);
  // The GPI inputs, read with verb 0xF10 on the function group.
  void SetGpiData(ULONG data);

  // Inspection for tests and tools.
  AmpState Amp(UCHAR nid, AmpDirection direction, AmpSide side, int index = 0) const;
  UCHAR PinControl(UCHAR nid) const;
  ConverterState Converter(UCHAR nid) const;
  UnsolicitedState Unsolicited(UCHAR nid) const;
  UCHAR ConnectionSelect(UCHAR nid) const;
  UCHAR PowerState(UCHAR nid) const;  // as last set with verb 0x705
  ULONG ConfigDefault(UCHAR nid) const;
  ULONG SubsystemId() const;
  ULONG GpiData() const;
  // The output converter whose data reaches `pin`, and the pin an input converter records; 0 for none.
  // Mixers pass every input, other widgets their selected connection.
  UCHAR ConverterFeeding(UCHAR pin) const;
  UCHAR PinRecordedBy(UCHAR converter) const;

 private:
  static constexpr int kMaxAmpIndex = 16;

  struct WidgetState {
    AmpState amp[2][2][kMaxAmpIndex];  // [direction][side][index]
    UCHAR pinControl = 0;
    UCHAR connectionSelect = 0;
    UCHAR unsolicited = 0;  // verb 0x708 byte: enable bit 7, tag 5..0
    UCHAR power = 0;
    ConverterState converter;
    ULONG configDefault = 0;
    bool present = false;
    std::shared_ptr<AudioSink> sink;
    std::shared_ptr<AudioSource> source;
  };

  const WidgetDescription* Widget(UCHAR nid) const { return widgets_[nid]; }
  bool IsGroup(UCHAR nid) const { return description_.FindGroup(nid) != nullptr; }
  void PowerOn(const FunctionGroupDescription& group);
  void ResetWidget(const WidgetDescription& widget);
  int AmpInputs(const WidgetDescription& widget) const;
  ULONG Parameter(UCHAR nid, UCHAR id) const;
  ULONG ExecuteVerb12(UCHAR nid, ULONG verb, UCHAR payload);
  ULONG ExecuteVerb4(UCHAR nid, ULONG verb, USHORT payload);
  ULONG ConnectionEntries(const WidgetDescription& widget, UCHAR index) const;
  // The connections data takes into `widget`: all of a mixer's, a selected one of other widgets'.
  std::span<const USHORT> PathInputs(const WidgetDescription& widget) const;
  // One widget on the path between a pin and a converter, with the connection index the path takes into
  // it (-1 at the path's far end, which has no input on the path).
  struct PathHop {
    UCHAR nid;
    int input;
  };
  // The first output converter (or, with `inputPin`, the first input-capable pin) reached from `nid`
  // through mixers and selectors; the hops from `nid` to it (both included) go to *path. 0 when none.
  UCHAR FindPath(UCHAR nid, bool inputPin, int depth, std::vector<PathHop>* path) const;
  UCHAR FindConverter(UCHAR nid, int depth) const;
  UCHAR FindPin(UCHAR nid, int depth) const;
  // The linear gain of each side (left, right) that the path's amplifiers of `direction` apply: output
  // amplifiers and the input amplifier each hop's path enters by (render), or input amplifiers and the
  // mixers' and selectors' output amplifiers (capture). Mute gives 0.
  std::array<double, 2> PathGain(const std::vector<PathHop>& path, bool render) const;
  // A pin that an output converter's data reaches, the path between them and the path's gain.
  struct Route {
    UCHAR pin;
    std::vector<PathHop> path;
    std::array<double, 2> gain = {1.0, 1.0};
  };
  // Under mu_: routes_ for the connections as now selected, and their gains for the amplifiers as now set.
  void FindRoutes();
  void FindRouteGains();
  // The response `nid` would send now, or 0 when its unsolicited responses are off.
  ULONG UnsolicitedResponse(UCHAR nid, UCHAR subTag, ULONG data) const;
  void Send(ULONG response);

  CodecDescription description_;
  mutable std::mutex mu_;
  std::vector<const WidgetDescription*> widgets_;  // by node id
  std::vector<const WidgetDescription*> outputConverters_;
  std::vector<WidgetState> state_;                 // by node id
  std::vector<const FunctionGroupDescription*> groupOf_;
  std::vector<UCHAR> groupPower_;  // by node id of the group
  ULONG subsystemId_;
  ULONG gpiData_;
  UnsolicitedHandler handler_;
  std::mutex handlerMu_;
  std::vector<BYTE> scratch_;
  // By node id of an output converter, its routes in the order of the group's pins; kept until a
  // connection selection changes.
  std::vector<std::vector<Route>> routes_;
  bool routesValid_ = false;
  bool routeGainsValid_ = false;  // kept until an amplifier changes
};

}  // namespace sim::hw
