// Cost of the simulated kernel's hot paths on the virtual clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"
#include "platform/kernel/object.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"

namespace {

void CountDpc(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<long*>(context); }

// One timer expiry with its DPC dispatch: a 1 ms periodic timer run for 1000 expiries an iteration.
void BM_TimerExpiryWithDpc(benchmark::State& state) {
  KTIMER timer;
  KDPC dpc;
  long fired = 0;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeInitializeDpc(&dpc, CountDpc, &fired);
  LARGE_INTEGER due{};
  KeSetTimerEx(&timer, due, 1, &dpc);
  for (auto _ : state) sim::RunFor(sim::Ms(1000));
  KeCancelTimer(&timer);
  state.SetItemsProcessed(fired);
}
BENCHMARK(BM_TimerExpiryWithDpc);

// A DPC queued from a passive thread and run on the DPC processor, with the hand-over back.
void BM_QueueDpcAndRun(benchmark::State& state) {
  KDPC dpc;
  long fired = 0;
  KeInitializeDpc(&dpc, CountDpc, &fired);
  for (auto _ : state) {
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    sim::RunPending();
  }
  state.SetItemsProcessed(fired);
}
BENCHMARK(BM_QueueDpcAndRun);

constexpr ULONG kEchoControl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

NTSTATUS CompleteAtOnce(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS EchoCreateClose(PDEVICE_OBJECT, PIRP irp) { return CompleteAtOnce(irp, STATUS_SUCCESS, 0); }

// Answers in place: the system buffer already holds the input.
NTSTATUS EchoDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  return CompleteAtOnce(irp, STATUS_SUCCESS, IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength);
}

NTSTATUS EchoDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = EchoCreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = EchoCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = EchoCreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = EchoDeviceControl;
  return STATUS_SUCCESS;
}

void RunEchoControls(benchmark::State& state) {
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\RvEchoBench");
  if (!NT_SUCCESS(sim::IoCreateDriver(u"RvEchoBench", EchoDriverEntry, &driver)) ||
      !NT_SUCCESS(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device))) {
    state.SkipWithError("no echo device");
    return;
  }
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  HANDLE file = nullptr;
  if (NT_SUCCESS(sim::IoOpenFile(&name, nullptr, GENERIC_READ | GENERIC_WRITE, KernelMode, &file))) {
    UCHAR input[32] = {1, 2, 3};
    UCHAR output[32];
    for (auto _ : state) {
      IO_STATUS_BLOCK ios;
      benchmark::DoNotOptimize(
          sim::IoDeviceControl(file, kEchoControl, input, sizeof input, output, sizeof output, KernelMode, &ios));
    }
    sim::IoCloseHandle(file, KernelMode);
    state.SetItemsProcessed(state.iterations());
  } else {
    state.SkipWithError("the echo device does not open");
  }
  IoDeleteDevice(device);
  sim::IoDeleteDriver(driver);
}

// One synchronous buffered device control of a 32-bit program, from the handle to the completed status
// block, through a driver that completes at once (as a hardware-access driver's map and unmap requests do).
void BM_BufferedDeviceControl(benchmark::State& state) {
  PEPROCESS program = sim::CreateProcessContext("program");
  sim::SetProcess32Bit(program, true);
  {
    sim::ProcessScope scope(program);
    RunEchoControls(state);
  }
  sim::TerminateProcessContext(program);
}
BENCHMARK(BM_BufferedDeviceControl);

}  // namespace

// Hand-over between simulated threads: two synchronisation events bounce a turn between two system
// threads (SystemThreads) or between the main thread and one system thread (MainAndSystemThread). One
// item is one hand-over; cpu_ns_per_hand_over counts the CPU time of every host thread of the process, so
// that it holds however the simulated threads are carried and however loaded the machine is.
double ProcessCpuNanoseconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

void ReportHandOvers(benchmark::State& state, long handOversPerIteration, double cpuStart) {
  const double handOvers = double(state.iterations()) * double(handOversPerIteration);
  state.SetItemsProcessed(static_cast<int64_t>(handOvers));
  state.counters["cpu_ns_per_hand_over"] = (ProcessCpuNanoseconds() - cpuStart) / handOvers;
}
struct PingPong {
  KEVENT ping;
  KEVENT pong;
  KEVENT done;
  long rounds = 0;
  bool stop = false;
};

void Ponger(PVOID context) {
  auto* game = static_cast<PingPong*>(context);
  for (;;) {
    KeWaitForSingleObject(&game->ping, Executive, KernelMode, FALSE, nullptr);
    if (game->stop) break;
    KeSetEvent(&game->pong, IO_NO_INCREMENT, FALSE);
  }
  KeSetEvent(&game->done, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void Pinger(PVOID context) {
  auto* game = static_cast<PingPong*>(context);
  for (long i = 0; i < game->rounds; ++i) {
    KeSetEvent(&game->ping, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&game->pong, Executive, KernelMode, FALSE, nullptr);
  }
  game->stop = true;
  KeSetEvent(&game->ping, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void StartSystemThread(PKSTART_ROUTINE routine, PingPong* game) {
  HANDLE handle = nullptr;
  if (NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, game)))
    ZwClose(handle);
}

void InitGame(PingPong* game, long rounds) {
  KeInitializeEvent(&game->ping, SynchronizationEvent, FALSE);
  KeInitializeEvent(&game->pong, SynchronizationEvent, FALSE);
  KeInitializeEvent(&game->done, NotificationEvent, FALSE);
  game->rounds = rounds;
}

void BM_HandOverSystemThreads(benchmark::State& state) {
  constexpr long kRounds = 1000;
  const double cpuStart = ProcessCpuNanoseconds();
  for (auto _ : state) {
    PingPong game;
    InitGame(&game, kRounds);
    StartSystemThread(Ponger, &game);
    StartSystemThread(Pinger, &game);
    KeWaitForSingleObject(&game.done, Executive, KernelMode, FALSE, nullptr);
    sim::RunPending();
  }
  ReportHandOvers(state, kRounds * 2, cpuStart);
}
BENCHMARK(BM_HandOverSystemThreads)->UseRealTime();

void BM_HandOverMainAndSystemThread(benchmark::State& state) {
  constexpr long kRounds = 1000;
  const double cpuStart = ProcessCpuNanoseconds();
  for (auto _ : state) {
    PingPong game;
    InitGame(&game, kRounds);
    StartSystemThread(Ponger, &game);
    for (long i = 0; i < kRounds; ++i) {
      KeSetEvent(&game.ping, IO_NO_INCREMENT, FALSE);
      KeWaitForSingleObject(&game.pong, Executive, KernelMode, FALSE, nullptr);
    }
    game.stop = true;
    KeSetEvent(&game.ping, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&game.done, Executive, KernelMode, FALSE, nullptr);
    sim::RunPending();
  }
  ReportHandOvers(state, kRounds * 2, cpuStart);
}
BENCHMARK(BM_HandOverMainAndSystemThread)->UseRealTime();
