// The firmware program's hardware access on the 64-bit path: the controller scan over 1536 slots (two
// port requests to the helper driver per configuration read) and one 13-byte mapped transfer (map, copy,
// unmap), each beside its peer on the bare hardware model: the same configuration reads from the PCI bus,
// and the same 13 register bytes written to the physical address map.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/hw/codec_ids.h"
#include "platform/hw/machine.h"
#include "platform/kernel/hal.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/services.h"
#include "platform/win32/system_info.h"
#include "reflasher/hardware_access.h"

namespace {

struct FirmwareMachine {
  std::unique_ptr<sim::MachineDirectory> directory = sim::MachineDirectory::CreateTemporary();
  std::unique_ptr<sim::hw::Machine> hardware;
  PEPROCESS program = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  bool ready = false;

  // The controller sits in the last slot scanned, so the scan reads every slot.
  FirmwareMachine() {
    sim::SetCurrentMachineDirectory(directory.get());
    sim::InstallFile(std::string(RV_RVVC_DIR) + "/RVVC64.sys", u"C:\\Program Files\\RVVC64.sys");
    std::string error;
    sim::hw::PciPlacement placement;
    placement.controller = {5, 31, 7};
    hardware = sim::hw::Machine::Create(
        {sim::hw::CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}, placement}, &error);
    if (!hardware) return;
    sim::SetHardwareBus(hardware.get());
    program = sim::CreateUserProcess("RvFlash", true);
    sim::SetProcessAdministrator(program, true);
    scope = std::make_unique<sim::ProcessScope>(program);
    ready = OpenHelperDriver();
  }
  ~FirmwareMachine() {
    CloseHelperDriver();
    scope.reset();
    if (program) sim::EndUserProcess(program);
    sim::StopAllServices();
    sim::SetHardwareBus(nullptr);
    hardware.reset();
    sim::SetCurrentMachineDirectory(nullptr);
  }
};

void BM_ControllerScanThroughTheDriver(benchmark::State& state) {
  FirmwareMachine machine;
  if (!machine.ready) return state.SkipWithError("the helper driver did not open");
  for (auto _ : state) {
    const BOOL found = ThePciDevice().FindController(product_ids::kControllerVendorId,
                                                     product_ids::kControllerDeviceId);
    if (!found) return state.SkipWithError("no controller");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ControllerScanThroughTheDriver)->Unit(benchmark::kMicrosecond);

// Peer: the configuration reads of the same scan, straight from the bus model.
void BM_ControllerScanOnTheBus(benchmark::State& state) {
  FirmwareMachine machine;
  if (!machine.ready) return state.SkipWithError("the helper driver did not open");
  sim::hw::PciBus& bus = machine.hardware->Pci();
  for (auto _ : state) {
    ULONG last = 0;
    for (UCHAR b = 0; b <= 5; ++b)
      for (UCHAR d = 0; d < 32; ++d)
        for (UCHAR f = 0; f < 8; ++f) bus.ReadConfig({b, d, f}, 0, &last, 4);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_ControllerScanOnTheBus)->Unit(benchmark::kMicrosecond);

void BM_MmioTransfer13Bytes(benchmark::State& state) {
  FirmwareMachine machine;
  if (!machine.ready) return state.SkipWithError("the helper driver did not open");
  BYTE bytes[13] = {};
  for (auto _ : state) {
    if (!MmioTransfer(0x3090, bytes, sim::hw::kControllerBar0Address, 13, TRUE))
      return state.SkipWithError("the transfer failed");
  }
}
BENCHMARK(BM_MmioTransfer13Bytes)->Unit(benchmark::kMicrosecond);

// Peer: the same 13 byte writes delivered to the physical address map.
void BM_RegisterWrites13BytesOnTheMap(benchmark::State& state) {
  FirmwareMachine machine;
  if (!machine.ready) return state.SkipWithError("the helper driver did not open");
  for (auto _ : state)
    for (ULONG i = 0; i < 13; ++i) machine.hardware->WriteRegister8(sim::hw::kControllerBar0Address + 0x3090 + i, 0);
}
BENCHMARK(BM_RegisterWrites13BytesOnTheMap)->Unit(benchmark::kMicrosecond);

}  // namespace
