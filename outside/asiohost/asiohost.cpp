// asiohost: boots the simulated PC with the sound card, registers "Asiolink.dll" as a setup would, and
// streams through it as an ASIO host application does; prints a one-line summary.
//
//   asiohost [--machine DIR] [--codec NAME] [--dll DIR] [--switches N] [--rate HZ] [--rate-change HZ] [--engine-version N]
//            [--sample-type CODE] [--latency INDEX] [--play IN.wav] [--record OUT.wav]
//
// --sample-type and --latency change the device's settings first, as the driver's settings page does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "asio/asio_ioctl.h"
#include "outside/asiohost/asio_device_setting.h"
#include "outside/asiohost/asio_host.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/com.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"

namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

int Usage() {
  std::fprintf(stderr,
               "usage: asiohost [--machine DIR] [--codec NAME] [--dll DIR] [--switches N] [--rate HZ] [--rate-change HZ] [--engine-version N]"
               " [--sample-type CODE] [--latency INDEX] [--play IN.wav] [--record OUT.wav]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machinePath = std::getenv("RV_MACHINE") ? std::getenv("RV_MACHINE") : "machines/default";
  std::string dllDirectory = RV_ASIOLINK_DIR;
  std::string codec = "partner_codec_b";  // the board whose endpoints offer ASIO
  AsioHostOptions options;
  long sampleType = -1, latency = -1;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--machine") && hasValue) machinePath = argv[++i];
    else if (!std::strcmp(argv[i], "--dll") && hasValue) dllDirectory = argv[++i];
    else if (!std::strcmp(argv[i], "--codec") && hasValue) codec = argv[++i];
    else if (!std::strcmp(argv[i], "--switches") && hasValue) options.switches = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--rate") && hasValue) options.sampleRate = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--rate-change") && hasValue) options.rateChange = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--engine-version") && hasValue) options.engineVersion = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--sample-type") && hasValue) sampleType = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--latency") && hasValue) latency = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--play") && hasValue) options.playWav = argv[++i];
    else if (!std::strcmp(argv[i], "--record") && hasValue) options.recordWav = argv[++i];
    else return Usage();
  }
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::Open(machinePath);
  if (!machine) {
    std::fprintf(stderr, "asiohost: cannot open the machine directory %s\n", machinePath.c_str());
    return 1;
  }
  sim::SetCurrentMachineDirectory(machine.get());
  sim::AddModuleDirectory(dllDirectory);
  int result = 1;
  {
    std::string error;
    std::unique_ptr<BootedSoundCard> card = BootedSoundCard::Start(codec, &error);
    if (!card) {
      std::fprintf(stderr, "asiohost: the sound card did not start %s\n", error.c_str());
      return 1;
    }
    PEPROCESS process = sim::CreateUserProcess("asiohost");
    {
      sim::ProcessScope scope(process);
      CoInitialize(nullptr);
      const std::u16string dll = Widen(dllDirectory + "/Asiolink.dll");
      std::u16string name;
      CLSID clsid;
      if (sim::RegisterServer(dll.c_str()) != S_OK || !FindAsioDriver(&name, &clsid)) {
        std::fprintf(stderr, "asiohost: the driver could not be registered\n");
      } else if ((sampleType >= 0 && !SetAsioDeviceSetting(IOCTL_ASIO_SET_SAMPLE_TYPE, uint32_t(sampleType))) ||
                 (latency >= 0 && !SetAsioDeviceSetting(IOCTL_ASIO_SET_LATENCY, uint32_t(latency)))) {
        std::fprintf(stderr, "asiohost: the device refused the sample type or latency\n");
      } else if (IASIO* driver = CreateAsioDriverInstance(clsid)) {
        const AsioHostReport report = RunAsioHost(driver, options);
        driver->Release();
        std::printf("%s\n", report.Summary().c_str());
        result = report.failedStep.empty() && report.missedSwitches == 0 ? 0 : 1;
      } else {
        std::fprintf(stderr, "asiohost: the driver could not be created\n");
      }
      CoUninitialize();
    }
    sim::EndUserProcess(process);
  }
  sim::SetCurrentMachineDirectory(nullptr);
  return result;
}
