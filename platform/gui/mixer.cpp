// Mixers over the I/O manager's interface list and its reports of changed controls.
#include "platform/gui/mixer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/gui/process_handle_table.h"
#include "platform/gui/user.h"
#include "platform/kernel/device_changes.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/user_lifetime.h"

namespace {

// Keeps the card's instance id, not its device id, because device ids are positions in a list that
// is rebuilt on each call and shift when cards come or go.
struct OpenMixer {
  PEPROCESS process;
  std::u16string instanceId;
  HWND window;  // null: no callback
};

// Allocated once and never destroyed, so the listeners can still use it while static objects are
// torn down.
sim::ProcessHandleTable<OpenMixer>& Table() {
  static auto* table = new sim::ProcessHandleTable<OpenMixer>(0x00E10010);
  return *table;
}

struct Card {
  std::u16string instanceId;
  DWORD interfaces = 0;
};

// Groups interfaces by the device they belong to, in order of first appearance; the position is
// the device id. Entries A, B, A give A with 2 interfaces as id 0 and B with 1 as id 1.
std::vector<Card> Cards() {
  std::vector<Card> cards;
  for (const sim::DeviceInterfaceEntry& entry : sim::IoListDeviceInterfaces(&KSCATEGORY_AUDIO, true)) {
    auto it = std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.instanceId == entry.instanceId; });
    // Inserting may move the vector's storage, so the iterator is taken from the result.
    if (it == cards.end()) it = cards.insert(cards.end(), Card{entry.instanceId, 0});
    it->interfaces++;
  }
  return cards;
}

// The four hex digits after `key` ("VEN_", "DEV_") in a hardware id; 0 when there are none.
WORD IdAfter(const std::u16string& text, const std::u16string& key) {
  const size_t at = text.find(key);
  // All four digits must lie inside the text: "VEN_12A" gives 0.
  if (at == std::u16string::npos || at + key.size() + 4 > text.size()) return 0;
  WORD value = 0;
  for (size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
    const char16_t c = text[i];
    const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (digit < 0) return 0;
    // Shifts in one digit at a time: "12AB" goes through 0x1, 0x12 and 0x12A to 0x12AB.
    value = static_cast<WORD>(value * 16 + digit);
  }
  return value;
}

// Collects the targets first and posts after the visit, so no window manager call is made from
// inside the table's visit. Mixers opened without a window are passed over.
void OnDeviceChange(const sim::DeviceChange& change) {
  if (change.kind != sim::DeviceChange::Kind::ControlChange) return;
  std::vector<std::pair<HWND, ULONG_PTR>> targets;
  Table().VisitAll([&](ULONG_PTR handle, const OpenMixer& m) {
    if (m.window && m.instanceId == change.instanceId) targets.emplace_back(m.window, handle);
  });
  for (const auto& [window, handle] : targets)
    PostMessageW(window, MM_MIXM_CONTROL_CHANGE, static_cast<WPARAM>(handle), static_cast<LPARAM>(change.node));
}

void OnProcessEnd(PEPROCESS process) { Table().EraseProcess(process); }

// Registering once for the whole program matters: a second listener would post every control
// change twice.
void ListenOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::IoAddDeviceChangeListener(OnDeviceChange);
    sim::AddProcessEndListener(OnProcessEnd);
  });
}

}  // namespace

UINT mixerGetNumDevs() { return static_cast<UINT>(Cards().size()); }

MMRESULT mixerOpen(LPHMIXER mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  if (!mixer) return MMSYSERR_INVALPARAM;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  // MIXER_OBJECTF_MIXER is 0, so any bit outside the callback mask is refused.
  if ((flags & ~CALLBACK_TYPEMASK) != MIXER_OBJECTF_MIXER || (kind != CALLBACK_NULL && kind != CALLBACK_WINDOW))
    return MMSYSERR_INVALFLAG;
  HWND window = kind == CALLBACK_WINDOW ? reinterpret_cast<HWND>(callback) : nullptr;
  if (kind == CALLBACK_WINDOW && (!window || !IsWindow(window))) return MMSYSERR_INVALPARAM;
  const std::vector<Card> cards = Cards();
  if (deviceId >= cards.size()) return MMSYSERR_BADDEVICEID;
  // Before the handle is added, so no change or process end after that goes unheard.
  ListenOnce();
  const ULONG_PTR handle = Table().Add(OpenMixer{PsGetCurrentProcess(), cards[deviceId].instanceId, window});
  *mixer = reinterpret_cast<HMIXER>(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetDevCapsW(UINT_PTR device, LPMIXERCAPSW caps, UINT size) {
  if (!caps) return MMSYSERR_INVALPARAM;
  const std::vector<Card> cards = Cards();
  // Small numbers are tried as a device id first; only when that fails is the value looked up as a
  // handle. The pointer refers into `cards`, which must stay unchanged while it is used.
  const Card* card = device < cards.size() ? &cards[device] : nullptr;
  if (!card) {
    std::u16string instanceId;
    if (Table().VisitOwn(device, [&](const OpenMixer& m) { instanceId = m.instanceId; })) {
      auto found =
          std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.instanceId == instanceId; });
      // The mixer is still open, but its card no longer has a present interface.
      if (found == cards.end()) return MMSYSERR_NODRIVER;
      card = &*found;
    } else if (device >= 0x10000) {
      return MMSYSERR_INVALHANDLE;
    }
  }
  if (!card) return MMSYSERR_BADDEVICEID;
  MIXERCAPSW record{};
  // Falls back to the instance id when the device lists no hardware id. The vendor and device ids
  // are read from this same string and are 0 where it lacks them.
  std::u16string hardwareId = card->instanceId;
  for (const sim::PhysicalDeviceEntry& entry : sim::IoListPhysicalDevices())
    if (entry.instanceId == card->instanceId && !entry.hardwareIds.empty()) hardwareId = entry.hardwareIds.front();
  record.wMid = IdAfter(hardwareId, u"VEN_");
  record.wPid = IdAfter(hardwareId, u"DEV_");
  record.vDriverVersion = 0x0100;
  // At most 31 characters, so the zeroed record keeps its terminating null.
  const size_t length = std::min<size_t>(hardwareId.size(), MAXPNAMELEN - 1);
  std::memcpy(record.szPname, hardwareId.data(), length * sizeof(WCHAR));
  record.cDestinations = card->interfaces;
  // A smaller `size` gets only the start of the record; a larger one leaves the caller's extra
  // bytes untouched.
  std::memcpy(caps, &record, std::min<size_t>(size, sizeof record));
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
  return Table().RemoveOwn(reinterpret_cast<ULONG_PTR>(mixer)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}
