// The jack detection the system's audio stack does on its own: presence from the codec's pin sense.
#include "platform/hw/codec.h"
#include "platform/hw/machine.h"

namespace sim::hw {
namespace {

constexpr ULONG kGetParameter = 0xF00;
constexpr UCHAR kNodeCount = 0x04, kWidgetCaps = 0x09, kPinCaps = 0x0C;
constexpr ULONG kPinWidget = 0x4;
constexpr ULONG kPresenceDetect = 1u << 2;
constexpr ULONG kNoConnection = 0x1;

ULONG Parameter(Codec& codec, UCHAR nid, UCHAR parameter) {
  return codec.Execute((ULONG(nid) << 20) | (kGetParameter << 8) | parameter);
}

// The endpoint kind (driver endpoint code) and flow of a pin's default device; 0 for none.
ULONG KindOfDevice(ULONG device, bool* capture) {
  *capture = device >= 0x8;
  switch (device) {
    case 0x0:
    case 0x1: return 1;   // line out, speaker
    case 0x2: return 7;   // headphone
    case 0x3: return 6;   // CD
    case 0x4: return 4;   // S/PDIF out
    case 0x5: return 9;   // digital display
    case 0x8: return 3;   // line in
    case 0x9: return 5;   // aux
    case 0xA: return 10;  // microphone
    case 0xC: return 4;   // S/PDIF in
    default: return 0;
  }
}

}  // namespace

bool Machine::EndpointJackSense(ULONG kind, bool capture, bool* plugged) {
  if (!codec_) return false;
  Codec& codec = *codec_;
  bool found = false;
  *plugged = false;
  // The function groups under the root, and the widgets under each.
  const ULONG groups = Parameter(codec, 0, kNodeCount);
  for (ULONG g = 0; g < (groups & 0xFF); ++g) {
    const UCHAR group = static_cast<UCHAR>(((groups >> 16) & 0xFF) + g);
    const ULONG widgets = Parameter(codec, group, kNodeCount);
    for (ULONG w = 0; w < (widgets & 0xFF); ++w) {
      const UCHAR nid = static_cast<UCHAR>(((widgets >> 16) & 0xFF) + w);
      if (((Parameter(codec, nid, kWidgetCaps) >> 20) & 0xF) != kPinWidget) continue;
      const ULONG config = codec.ConfigDefault(nid);
      if ((config >> 30) == kNoConnection) continue;
      bool pinCapture = false;
      if (KindOfDevice((config >> 20) & 0xF, &pinCapture) != kind || pinCapture != capture) continue;
      found = true;
      // A pin without presence detection counts as plugged.
      if (!(Parameter(codec, nid, kPinCaps) & kPresenceDetect) || codec.JackPresence(nid)) *plugged = true;
    }
  }
  return found;
}

}  // namespace sim::hw
