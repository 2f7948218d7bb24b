// rvpc: boots the simulated PC from its machine directory, starts the sound card's driver on it and
// reports what it holds: every endpoint the driver installed, with its filters, formats and feature record.
//
//   rvpc [--machine DIR] [--realtime] [info]
//
// DIR defaults to $RV_MACHINE, else ./machines/default. The machine keeps its registry, system root and
// user folders there between runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver/core/driver_entry.h"
#include "driver/core/endpoint_type_names.h"
#include "driver/core/feature_record.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/version.h"
#include "platform/machine/machine_directory.h"
#include "platform/portcls/pnp.h"
#include "platform/portcls/portcls.h"
#include "platform/portcls/sound_card.h"

namespace {

// Holds the command line's result; the initial values stand for whatever the arguments leave out,
// except `machine`, which ParseOptions always fills first.
struct Options {
  std::string machine;
  bool realTime = false;
  std::string command = "info";
};

// Returns 2 so that main can pass it on as the exit code, apart from the 1 of a machine or driver
// that failed.
int Usage() {
  std::fprintf(stderr, "usage: rvpc [--machine DIR] [--realtime] [info]\n");
  return 2;
}

// Fills `options` from the environment, then lets the arguments override it; a repeated option or
// command keeps its last value. False means the usage text is due: an unknown dash option, or a
// command other than "info".
bool ParseOptions(int argc, char** argv, Options* options) {
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  // A variable that is set but empty counts as unset.
  options->machine = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  for (int i = 1; i < argc; ++i) {
    // A trailing `--machine` with no value fails this test and falls through to the last branch,
    // which rejects it.
    if (!std::strcmp(argv[i], "--machine") && i + 1 < argc) {
      options->machine = argv[++i];
    } else if (!std::strcmp(argv[i], "--realtime")) {
      options->realTime = true;
    } else if (argv[i][0] != '-') {
      options->command = argv[i];
    } else {
      return false;
    }
  }
  return options->command == "info";
}

// Each test is true for the named version and all later ones, so the newest must be asked first;
// with Vista first, Windows 10 would be reported as Vista.
const char* OsName() {
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN10)) return "Windows 10";
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN8)) return "Windows 8";
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN7)) return "Windows 7";
  if (RtlIsNtDdiVersionAvailable(NTDDI_VISTA)) return "Windows Vista";
  return "Windows XP";
}

// `context` is the counter in Info's stack frame, handed over by KeInitializeDpc.
void TickDpc(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }

// Prints the machine's state and returns 0 only if the timer check passes; main starts the driver
// only then.
int Info(const sim::MachineDirectory& machine) {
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
  // A due time of zero expires at once, so the first tick comes at 0 ms and the 10 ms period adds
  // the rest.
  LARGE_INTEGER due{};
  KeSetTimerEx(&timer, due, 10, &dpc);
  sim::RunFor(sim::Ms(100));
  // The timer is periodic and lives on this stack frame, as do its DPC and counter, so it must be
  // stopped before the function returns.
  KeCancelTimer(&timer);
  std::printf("timer check:       %d ticks of 10 ms in %lld ms\n", ticks,
              static_cast<long long>(sim::Now() / sim::kTicksPerMs));
  std::printf("threads:           %d\n", sim::LiveThreadCount());
  std::printf("pool blocks live:  %zu\n", sim::PoolLiveTotal());
  // Ticks at 0, 10, 20 and so on to 100 ms make 11, not 10, as both ends of the interval count.
  return ticks == 11 ? 0 : 1;
}

// Cuts each UTF-16 unit down to one char, so only ASCII text comes through unchanged.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The formats as lines of one kind, channel count and bit depth with their rates.
void PrintFormats(IStreamEngine* engine) {
  const ULONG count = engine->GetFormatCount();
  std::printf("  formats (%u):\n", unsigned(count));
  std::string line;
  WAVEFORMATEXTENSIBLE last{};
  // The extra pass at `i == count` has no format; it only flushes the last collected line.
  for (ULONG i = 0; i <= count; ++i) {
    WAVEFORMATEXTENSIBLE format{};
    const bool more = i < count && NT_SUCCESS(engine->GetFormat(i, &format));
    // Only neighbours in the engine's order are merged: 16/16 stereo at 44100 and then 48000 share
    // one line, and a following 24/32 format starts another.
    const bool same = more && i > 0 && format.Format.nChannels == last.Format.nChannels &&
                      format.Format.wBitsPerSample == last.Format.wBitsPerSample &&
                      format.Samples.wValidBitsPerSample == last.Samples.wValidBitsPerSample &&
                      format.SubFormat == last.SubFormat;
    if (!same && !line.empty()) {
      std::printf("    %s\n", line.c_str());
      line.clear();
    }
    // A format that could not be read ends the current line too; the next good one then finds
    // `line` empty and gets a fresh heading.
    if (!more) continue;
    char text[96];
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

void ListEndpoint(IAudioHal* adapter, ULONG index, const std::vector<sim::PcSubdeviceInfo>& subdevices) {
  IStreamEngine* engine = nullptr;
  if (!NT_SUCCESS(adapter->GetStreamEngine(index, &engine)) || !engine) return;
  const ULONG type = engine->GetTypeIndex();
  // The constant counts bytes, hence the division.
  WCHAR name[kStreamEngineNameBytes / sizeof(WCHAR)] = {};
  engine->GetName(name);
  std::printf("endpoint %u: %-12s %-7s type %-10s", unsigned(index), Narrow(name).c_str(),
              engine->IsCapture() ? "capture" : "render", type < kEndpointTypeCount ? Narrow(EndpointTypeNames[type]).c_str() : "(none)");
  std::string filters;
  const std::u16string prefix(name);
  for (const sim::PcSubdeviceInfo& subdevice : subdevices) {
    // An empty name is a prefix of everything and would claim every subdevice, so it matches none.
    if (!prefix.empty() && subdevice.name.starts_with(prefix)) filters += " " + Narrow(subdevice.name);
  }
  std::printf(" filters:%s\n", filters.empty() ? " (not installed)" : filters.c_str());
  // Zeroed first because the call's result is not checked.
  RvFeatureFlags record{};
  adapter->GetStreamEngineInfo(index, &record);
  std::printf("  feature record: effects %08X decoders %08X modes %08X\n", unsigned(record.effectFeatures),
              unsigned(record.decoderFeatures), unsigned(record.modeBits));
  PrintFormats(engine);
}

// Plugs the sound card into the machine, lets the driver start on it and lists its endpoints.
int Endpoints() {
  std::string error;
  sim::SoundCard card(&DriverEntry, u"RVHDAudio", &error);
  if (!card.Valid()) {
    std::fprintf(stderr, "rvpc: %s\n", error.c_str());
    return 1;
  }
  int result = 0;
  {
    sim::DeviceNode& node = card.Node();
    const NTSTATUS status = node.Boot();
    std::printf("sound card:        %s (%08X)\n", NT_SUCCESS(status) ? "started" : "failed to start",
                unsigned(status));
    RvDeviceExtension* extension = NT_SUCCESS(status) ? FindRvDeviceExtension(node.FunctionalDevice()) : nullptr;
    if (extension && extension->adapter) {
      const auto subdevices = sim::PcSubdevices(node.FunctionalDevice());
      const ULONG count = extension->adapter->GetStreamEngineCount();
      std::printf("endpoints:         %u\n", unsigned(count));
      for (ULONG i = 0; i < count; ++i) ListEndpoint(extension->adapter, i, subdevices);
    } else {
      result = 1;
    }
    // Runs after a failed start as well, and before the pool count below, which thus shows what is
    // still allocated once the device is gone.
    node.Remove();
  }
  std::printf("pool blocks live:  %zu\n", sim::PoolLiveTotal());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage();
  // The clock mode is chosen before Info runs its timer check on that clock.
  if (options.realTime) sim::SetClockMode(sim::ClockMode::RealTime);
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::Open(options.machine);
  if (!machine) {
    std::fprintf(stderr, "rvpc: cannot open the machine directory %s\n", options.machine.c_str());
    return 1;
  }
  sim::SetCurrentMachineDirectory(machine.get());
  int result = Info(*machine);
  if (result == 0) result = Endpoints();
  // The simulator was given a plain pointer while `machine` keeps ownership, so it is cleared
  // before the directory is destroyed on return.
  sim::SetCurrentMachineDirectory(nullptr);
  return result;
}
