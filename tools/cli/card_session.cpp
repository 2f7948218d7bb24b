/*
 * Boots the driver on a simulated sound card and lists the endpoints it ends up with. Start checks
 * the description, builds the card, boots its node, then joins three sources by endpoint index or
 * name: the adapter's stream engines, the wave miniports noted during boot, and the port class
 * subdevices. Find then picks from that list, and the destructor removes the node again. The noted
 * miniports pass through one process-wide map, so starts must not overlap.
 */
#include "tools/cli/card_session.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "driver/core/driver_entry.h"
#include "driver/core/endpoint_type_names.h"
#include "driver/core/phys_render.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_host.h"
#include "platform/hw/codec_description.h"
#include "platform/portcls/portcls.h"

namespace rvpc {
namespace {

// Cuts each UTF-16 unit to one char, so only ASCII text survives unchanged.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string Lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The wave miniports the driver made while the card started, by endpoint index.
std::map<ULONG, PUNKNOWN>& MadeWaveMiniports() {
  static std::map<ULONG, PUNKNOWN> made;
  return made;
}

// Stands in for the plain creator during boot and notes what it made. The pointer is stored
// without a reference of its own, and a second miniport for the same endpoint replaces the first.
NTSTATUS CreateNotedWaveMiniport(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool, ULONG endpoint) {
  const NTSTATUS status = CreateMiniportWaveCyclic(unknown, classId, outer, pool, endpoint);
  if (NT_SUCCESS(status)) MadeWaveMiniports()[endpoint] = *unknown;
  return status;
}

}  // namespace

std::optional<ULONG> PeriodsSkipped(const Endpoint& endpoint) {
  if (!endpoint.waveMiniport) return std::nullopt;
  PVOID host = nullptr;
  if (!NT_SUCCESS(endpoint.waveMiniport->QueryInterface(IID_IFxHost, &host)) || !host) return std::nullopt;
  // The void pointer must first become the interface type it was queried as; only then can the
  // downcast adjust the address correctly.
  auto* filterHost = static_cast<CFilterHost*>(static_cast<IFxHost*>(host));
  const ULONG skipped = filterHost->PeriodsSkipped();
  // Gives back the reference QueryInterface added, once the count has been read.
  filterHost->Release();
  return skipped;
}

bool IsCardDescription(const std::string& name) { return sim::hw::IsCodecDescription(name); }

std::unique_ptr<CardSession> CardSession::Start(const std::string& card, std::string* error) {
  if (const std::string problem = sim::hw::CardDescriptionProblem(card); !problem.empty()) {
    *error = problem;
    return nullptr;
  }
  std::unique_ptr<CardSession> session(new CardSession());
  session->card_ = std::make_unique<sim::SoundCard>(&DriverEntry, u"RVHDAudio", error, card);
  if (!session->card_->Valid()) return nullptr;
  sim::DeviceNode& node = session->card_->Node();
  MadeWaveMiniports().clear();
  // Must be set before Boot, when the driver makes its miniports, and is reset right after so that
  // later creations are not noted.
  SetEndpointMiniportCreators(nullptr, &CreateNotedWaveMiniport);
  session->startStatus_ = node.Boot();
  SetEndpointMiniportCreators(nullptr, nullptr);
  const std::map<ULONG, PUNKNOWN> miniports = std::move(MadeWaveMiniports());
  MadeWaveMiniports().clear();
  RvDeviceExtension* extension =
      NT_SUCCESS(session->startStatus_) ? FindRvDeviceExtension(node.FunctionalDevice()) : nullptr;
  // A failed boot and a missing adapter end alike; dropping the session here runs its destructor,
  // which removes the node.
  if (!extension || !extension->adapter) {
    char text[96];
    std::snprintf(text, sizeof text, "the sound card's driver did not start (status %08X)",
                  unsigned(session->startStatus_));
    *error = text;
    return nullptr;
  }
  session->adapter_ = extension->adapter;
  const auto subdevices = sim::PcSubdevices(node.FunctionalDevice());
  const ULONG count = session->adapter_->GetStreamEngineCount();
  for (ULONG i = 0; i < count; ++i) {
    IStreamEngine* engine = nullptr;
    // A skipped engine leaves a gap: if engine 1 of 0 to 2 fails, the list holds indexes 0 and 2,
    // so index and list position can differ.
    if (!NT_SUCCESS(session->adapter_->GetStreamEngine(i, &engine)) || !engine) continue;
    Endpoint endpoint;
    endpoint.index = i;
    endpoint.engine = engine;
    if (const auto made = miniports.find(i); made != miniports.end()) endpoint.waveMiniport = made->second;
    endpoint.capture = engine->IsCapture() != 0;
    const ULONG type = engine->GetTypeIndex();
    endpoint.typeName = type < kEndpointTypeCount ? Narrow(EndpointTypeNames[type]) : "(none)";
    WCHAR name[kStreamEngineNameBytes / sizeof(WCHAR)] = {};
    engine->GetName(name);
    endpoint.name = Narrow(name);
    const std::u16string prefix(name);
    for (const sim::PcSubdeviceInfo& subdevice : subdevices)
      if (!prefix.empty() && subdevice.name == prefix + u"Wave") endpoint.waveFilter = subdevice.name;
    session->endpoints_.push_back(std::move(endpoint));
  }
  return session;
}

CardSession::~CardSession() {
  if (card_ && card_->Valid()) card_->Node().Remove();
}

const Endpoint* CardSession::Find(const std::string& wanted, bool capture, std::string* error) const {
  const char* direction = capture ? "capture" : "render";
  if (wanted.empty()) {
    const Endpoint* first = nullptr;
    for (const Endpoint& endpoint : endpoints_) {
      if (endpoint.capture != capture) continue;
      if (!first) first = &endpoint;
      // With no name given, the first SPK render endpoint wins over earlier ones; otherwise the
      // first of the right direction is taken.
      if (!capture && endpoint.typeName == "SPK") return &endpoint;
    }
    if (!first) *error = std::string("the card has no ") + direction + " endpoint";
    return first;
  }
  const std::string key = Lower(wanted);
  for (const Endpoint& endpoint : endpoints_) {
    // The index is compared as text, so "5" finds endpoint 5 but "05" does not. The first match
    // decides, even if its direction is wrong.
    if (key != std::to_string(endpoint.index) && key != Lower(endpoint.name) && key != Lower(endpoint.typeName))
      continue;
    if (endpoint.capture != capture) {
      *error = "endpoint '" + wanted + "' is a " + (capture ? "render" : "capture") + " endpoint, not a " +
               direction + " one";
      return nullptr;
    }
    return &endpoint;
  }
  *error = "no endpoint '" + wanted + "' (rvpc endpoints lists them)";
  return nullptr;
}

}  // namespace rvpc
