// asiohost: boots the simulated PC with the sound card, registers "Asiolink.dll" as a setup would, and
// streams through it as an ASIO host application does; prints a one-line summary.
//
//   asiohost [--machine DIR] [--codec NAME] [--dll DIR] [--switches N] [--rate HZ] [--rate-change HZ] [--engine-version N]
//            [--sample-type CODE] [--latency INDEX] [--play IN.wav] [--record OUT.wav]
//
// --sample-type and --latency change the device's settings first, as the driver's settings page does.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "contracts/asio_ioctl.h"
#include "outside/asiohost/asio_device_setting.h"
#include "outside/asiohost/asio_host.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/base/decimal.h"
#include "platform/base/format.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/wav_file.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/com.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"

namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

const char kUsage[] =
    "usage: asiohost [--machine DIR] [--codec NAME] [--dll DIR] [--switches N] [--rate HZ] [--rate-change HZ]"
    " [--engine-version N] [--sample-type CODE] [--latency INDEX] [--play IN.wav] [--record OUT.wav]\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "asiohost: %s\n", message.c_str());
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "asiohost: %s\n", message.c_str());
  return 1;
}

// A decimal number within [lowest, highest], whole when asked.
bool ParseIn(const char* text, double lowest, double highest, bool whole, double* value) {
  return sim::ParseDecimal(text, value) && *value >= lowest && *value <= highest && (!whole || *value == std::floor(*value));
}

// Why `path` cannot take the recording, or empty: it must not be a folder, and its folder must be writable.
std::string RecordTargetProblem(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::strerror(EISDIR);
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  std::string machinePath = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  std::string dllDirectory = RV_ASIOLINK_DIR;
  std::string codec = "partner_codec_b";  // the board whose endpoints offer ASIO
  AsioHostOptions options;
  long sampleType = -1, latency = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* text = argv[++i];
    double number = 0;
    auto numberOf = [&](double lowest, double highest, bool whole) {
      if (ParseIn(text, lowest, highest, whole, &number)) return true;
      Refuse(option + " takes " + (whole ? "a whole number" : "a number") + " from " + sim::FormatNarrowF("%.0f", lowest) +
             " to " + sim::FormatNarrowF("%.0f", highest) + ", not '" + text + "'");
      return false;
    };
    if (option == "--machine" || option == "--dll" || option == "--play" || option == "--record") {
      if (!*text) return Refuse(option + " needs a path, not ''");
      (option == "--machine" ? machinePath : option == "--dll" ? dllDirectory
                                             : option == "--play" ? options.playWav
                                                                  : options.recordWav) = text;
    } else if (option == "--codec") {
      if (!sim::hw::IsCodecDescription(text)) return Refuse(std::string("no codec description '") + text + "'");
      codec = text;
    } else if (option == "--switches") {
      if (!numberOf(1, 1000000, true)) return 2;
      options.switches = int(number);
    } else if (option == "--rate") {
      if (!numberOf(1, 384000, false)) return 2;
      options.sampleRate = number;
    } else if (option == "--rate-change") {
      if (!numberOf(1, 384000, false)) return 2;
      options.rateChange = number;
    } else if (option == "--engine-version") {
      if (!numberOf(0, 1000, true)) return 2;
      options.engineVersion = int32_t(number);
    } else if (option == "--sample-type") {
      if (!numberOf(0, 0xFFFFFFFF, true)) return 2;
      sampleType = long(number);
    } else if (option == "--latency") {
      if (!numberOf(0, 0xFFFFFFFF, true)) return 2;
      latency = long(number);
    } else {
      return Usage();
    }
  }
  // The files are checked before the card starts, so that a bad one fails at once.
  if (!options.playWav.empty()) {
    sim::hw::WavData play;
    std::string error;
    if (!sim::hw::ReadWavFile(options.playWav, &play, &error)) return Fail("cannot play " + error);
  }
  if (!options.recordWav.empty())
    if (const std::string problem = RecordTargetProblem(options.recordWav); !problem.empty())
      return Fail("cannot write " + options.recordWav + ": " + problem);
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::Open(machinePath);
  if (!machine) {
    std::fprintf(stderr, "asiohost: cannot open the machine directory %s\n", machinePath.c_str());
    return 1;
  }
  long holder = 0;
  if (!machine->Lock(std::chrono::seconds(5), &holder))
    return Fail(holder > 0 ? "machine directory in use by process " + std::to_string(holder)
                           : "cannot lock the machine directory " + machinePath);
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
        if (!report.fileError.empty()) result = Fail(report.fileError);
      } else {
        std::fprintf(stderr, "asiohost: the driver could not be created\n");
      }
      CoUninitialize();
    }
    sim::EndUserProcess(process);
  }
  if (const auto failure = machine->WriteFailure())
    result = Fail("cannot save the settings: " + failure->file.string() + ": " + failure->reason);
  sim::SetCurrentMachineDirectory(nullptr);
  return result;
}
