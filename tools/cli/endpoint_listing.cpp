/*
 * Writes two text reports to standard output. The machine report names the paths, the Windows
 * version and the clock mode, then runs a real kernel timer for 100 ms and returns whether it
 * ticked as often as it should, so calling it moves the machine's clock on. The endpoint report
 * walks the session's endpoints, matches each to the card's subdevices by name, and reads its
 * feature record and formats from the driver's own interfaces. Both only read the state they list.
 */
#include "tools/cli/endpoint_listing.h"

#include <cstdio>
#include <string>

#include "driver/core/feature_record.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/version.h"
#include "platform/portcls/portcls.h"

namespace rvpc {
namespace {

// Asks from the newest version down, because each test is also true on later versions: a Windows 7
// machine fails the first two and stops at the third. With the order reversed, everything from
// Vista up would be called Vista.
const char* OsName() {
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN10)) return "Windows 10";
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN8)) return "Windows 8";
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN7)) return "Windows 7";
  if (RtlIsNtDdiVersionAvailable(NTDDI_VISTA)) return "Windows Vista";
  return "Windows XP";
}

void TickDpc(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }

// Cuts each UTF-16 unit to one char, so only ASCII names come out unchanged.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The formats as lines of one kind, channel count and bit depth with their rates.
void PrintFormats(IStreamEngine* engine) {
  const ULONG count = engine->GetFormatCount();
  std::printf("  formats (%u):\n", unsigned(count));
  std::string line;
  WAVEFORMATEXTENSIBLE last{};
  // Runs one step past the last index: there `more` is false, which prints the line still being
  // gathered.
  for (ULONG i = 0; i <= count; ++i) {
    WAVEFORMATEXTENSIBLE format{};
    // A format the engine fails to give ends the current line and is skipped; `last` keeps the
    // format before it.
    const bool more = i < count && NT_SUCCESS(engine->GetFormat(i, &format));
    const bool same = more && i > 0 && format.Format.nChannels == last.Format.nChannels &&
                      format.Format.wBitsPerSample == last.Format.wBitsPerSample &&
                      format.Samples.wValidBitsPerSample == last.Samples.wValidBitsPerSample &&
                      format.SubFormat == last.SubFormat;
    if (!same && !line.empty()) {
      std::printf("    %s\n", line.c_str());
      line.clear();
    }
    if (!more) continue;
    char text[96];
    // Tests for an empty line, not for a changed format: after a skipped entry the next format may
    // equal `last` and still needs its heading.
    if (line.empty()) {
      std::snprintf(text, sizeof text, "%-10s %u ch %2u/%2u bits:",
                    format.SubFormat == KSDATAFORMAT_SUBTYPE_PCM ? "PCM" : "compressed",
                    unsigned(format.Format.nChannels), unsigned(format.Samples.wValidBitsPerSample),
                    unsigned(format.Format.wBitsPerSample));
      line = text;
    }
    std::snprintf(text, sizeof text, " %u", unsigned(format.Format.nSamplesPerSec));
    line += text;
    last = format;
  }
}

}  // namespace

bool PrintMachineInfo(const sim::MachineDirectory& machine) {
  std::printf("machine directory: %s\n", machine.Root().c_str());
  std::printf("  registry:        %s\n", machine.RegistryDir().c_str());
  std::printf("  system root:     %s\n", machine.SystemRoot().c_str());
  std::printf("  programs:        %s\n", machine.ProgramsDir().c_str());
  std::printf("operating system:  %s\n", OsName());
  std::printf("clock:             %s\n", sim::GetClockMode() == sim::ClockMode::Virtual ? "virtual" : "real time");

  // Boot check: the machine's timer and DPC processor run on its clock.
  KTIMER timer;
  KDPC dpc;
  int ticks = 0;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeInitializeDpc(&dpc, TickDpc, &ticks);
  // A due time of zero expires at once, so the first tick comes at the start and not after 10 ms.
  LARGE_INTEGER due{};
  KeSetTimerEx(&timer, due, 10, &dpc);
  sim::RunFor(sim::Ms(100));
  // The periodic timer and its DPC live on this stack frame, so the timer has to be stopped before
  // the function returns.
  KeCancelTimer(&timer);
  std::printf("timer check:       %d ticks of 10 ms in %lld ms\n", ticks,
              static_cast<long long>(sim::Now() / sim::kTicksPerMs));
  std::printf("threads:           %d\n", sim::LiveThreadCount());
  std::printf("pool blocks live:  %zu\n", sim::PoolLiveTotal());
  // One tick at 0 ms and ten more at 10 to 100 ms make eleven.
  return ticks == 11;
}

void PrintEndpoints(CardSession& session) {
  const sim::hw::CodecDescription& codec = session.Card().Codec().Description();
  std::printf("sound card:        started (codec %08X, board %08X)\n", unsigned(codec.vendorId),
              unsigned(codec.subsystemId));
  const auto subdevices = sim::PcSubdevices(session.Card().Node().FunctionalDevice());
  std::printf("endpoints:         %zu\n", session.Endpoints().size());
  for (const Endpoint& endpoint : session.Endpoints()) {
    std::printf("endpoint %u: %-12s %-7s type %-10s", unsigned(endpoint.index), endpoint.name.c_str(),
                endpoint.capture ? "capture" : "render", endpoint.typeName.c_str());
    std::string filters;
    // Filters belong to an endpoint when their name begins with its name. An empty name would
    // match every subdevice, so it matches none.
    const std::u16string prefix(endpoint.name.begin(), endpoint.name.end());
    for (const sim::PcSubdeviceInfo& subdevice : subdevices)
      if (!prefix.empty() && subdevice.name.starts_with(prefix)) filters += " " + Narrow(subdevice.name);
    std::printf(" filters:%s\n", filters.empty() ? " (not installed)" : filters.c_str());
    // Zeroed first, since the call's result is not looked at: a record left untouched prints as
    // zeros.
    RvFeatureFlags record{};
    session.Adapter()->GetStreamEngineInfo(endpoint.index, &record);
    std::printf("  feature record: effects %08X decoders %08X modes %08X\n", unsigned(record.effectFeatures),
                unsigned(record.decoderFeatures), unsigned(record.modeBits));
    PrintFormats(endpoint.engine);
  }
}

}  // namespace rvpc
