// An ASIO host streaming through "Asiolink.dll" and the adapter driver on the simulated card, on the
// virtual clock: 60 s at the shortest latency (96-frame buffers at 48 kHz), all channels both ways. The
// time is what the whole simulated PC spends on it; the counters say whether a switch was missed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "contracts/asio_ioctl.h"
#include "outside/asiohost/asio_device_setting.h"
#include "outside/asiohost/asio_host.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/com.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"

namespace {

constexpr int kSeconds = 60;

void BM_AsioStream60s(benchmark::State& state) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  sim::SetCurrentMachineDirectory(machine.get());
  sim::AddModuleDirectory(RV_ASIOLINK_DIR);
  std::string error;
  std::unique_ptr<BootedSoundCard> card = BootedSoundCard::Start("partner_codec_b", &error);
  if (!card) {
    state.SkipWithError(("the card did not start: " + error).c_str());
    return;
  }
  PEPROCESS process = sim::CreateUserProcess("host");
  {
    sim::ProcessScope scope(process);
    CoInitialize(nullptr);
    std::u16string name;
    CLSID clsid{};
    constexpr char16_t kInstalled[] = u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll";
    if (!sim::InstallFile(RV_ASIOLINK_DIR "/Asiolink.dll", kInstalled) || sim::RegisterServer(kInstalled) != S_OK ||
        !FindAsioDriver(&name, &clsid) || !SetAsioDeviceSetting(IOCTL_ASIO_SET_LATENCY, 0)) {
      state.SkipWithError("the driver could not be registered or set up");
    } else {
      AsioHostReport report;
      for (auto _ : state) {
        IASIO* driver = CreateAsioDriverInstance(clsid);
        if (!driver) {
          state.SkipWithError("the driver could not be created");
          break;
        }
        AsioHostOptions options;
        options.sampleRate = 48000;
        options.switches = kSeconds * 48000 / 96;
        report = RunAsioHost(driver, options);
        driver->Release();
      }
      if (!report.failedStep.empty()) state.SkipWithError(("failed at " + report.failedStep).c_str());
      state.counters["buffer_frames"] = report.preferredSize;
      state.counters["switches"] = report.switches;
      state.counters["missed"] = report.missedSwitches;
      state.counters["virtual_s"] = double(report.switches) * report.preferredSize / 48000.0;
    }
    CoUninitialize();
  }
  sim::EndUserProcess(process);
  card.reset();
  sim::ClearModuleDirectories();
  sim::SetCurrentMachineDirectory(nullptr);
}
BENCHMARK(BM_AsioStream60s)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
