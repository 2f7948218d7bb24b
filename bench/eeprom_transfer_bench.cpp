// A 32 KiB EEPROM write followed by its verify read, through the hardware-access driver into the card's
// EEPROM controller, in a 32-bit process: CPU time per run, with the machine time it spans beside it and
// the process CPU time over the budget of 0.5 s per run (at most 1 is within it).
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/codec_ids.h"
#include "platform/hw/machine.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/process.h"
#include "platform/win32/services.h"
#include "platform/win32/system_info.h"
#include "reflasher/firmware_image.h"
#include "reflasher/hardware_access.h"

namespace sim {
// Declared by hand here, so the signature has to stay the same as the definition's or the program
// will not link.
bool InstallFile(const std::filesystem::path& hostFile, std::u16string_view windowsPath);
}  // namespace sim

// Discards its arguments, so messages sent through it add no formatting or output to the measured
// time.
void LogMessage(int, const char*, ...) {}

namespace {

constexpr double kBudgetSeconds = 0.5;

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_Eeprom32KiBWriteAndVerify(benchmark::State& state) {
  auto directory = sim::MachineDirectory::CreateTemporary();
  // The directory is made current before the driver file is installed, and both come before the
  // helper driver is opened.
  sim::SetCurrentMachineDirectory(directory.get());
  sim::InstallFile(std::string(RV_RVVC_DIR) + "/RVVC64.sys", u"C:\\Program Files\\RVVC64.sys");
  std::string error;
  auto hardware = sim::hw::Machine::Create({sim::hw::CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}}, &error);
  sim::SetHardwareBus(hardware.get());
  PEPROCESS program = sim::CreateUserProcess("RvFlash", true);
  // Windows lets only administrators install and start a driver, so the right is granted before
  // OpenHelperDriver runs.
  sim::SetProcessAdministrator(program, true);
  {
    sim::ProcessScope scope(program);
    if (!OpenHelperDriver() ||
        !ThePciDevice().FindController(product_ids::kControllerVendorId, product_ids::kControllerDeviceId)) {
      state.SkipWithError("the card is not reachable");
      return;
    }
    std::vector<BYTE> bytes(0x8000), back(0x8000);
    // 13 is odd, so any 256 consecutive bytes take all 256 values; index 20 gives 261, stored as
    // 5.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 13 + 1);
    FWOperator op;
    LONGLONG machineTime = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
      const double cpuStart = ProcessCpuSeconds();
      hardware->Eeprom().ClearCommands();
      const LONGLONG start = sim::Now();
      // The second argument selects the direction, 1 to write and 0 to read back. A zero result
      // counts as failure, as does any difference between the two buffers.
      const int written = op.TransferEeprom(nullptr, 1, 0x8000, bytes.data());
      const int read = op.TransferEeprom(nullptr, 0, 0x8000, back.data());
      // Machine time is overwritten, so the counter shows the last run, while CPU time adds up and
      // is averaged below.
      machineTime = sim::Now() - start;
      cpuSeconds += ProcessCpuSeconds() - cpuStart;
      if (!written || !read || back != bytes) state.SkipWithError("the EEPROM does not verify");
    }
    state.counters["machine_s"] = static_cast<double>(machineTime) / sim::kTicksPerSecond;
    // A total of 0.6 s over 3 runs is 0.2 s per run, and divided by the 0.5 s budget gives 0.4.
    state.counters["cpu_to_budget"] = cpuSeconds / static_cast<double>(state.iterations()) / kBudgetSeconds;
    CloseHelperDriver();
  }
  // The program ends before the services stop, and the bus pointer is cleared before the hardware
  // it refers to is destroyed. The machine directory stays current until the end.
  sim::EndUserProcess(program);
  sim::StopAllServices();
  sim::SetHardwareBus(nullptr);
  hardware.reset();
  sim::SetCurrentMachineDirectory(nullptr);
}
BENCHMARK(BM_Eeprom32KiBWriteAndVerify)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

}  // namespace
