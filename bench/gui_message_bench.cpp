// Cost of the window manager's message paths, each beside a peer measured in the same run: posting and
// retrieving on one thread beside a plain queue and call, sending across two simulated threads beside an
// event ping-pong between them (the scheduler hand-overs the send needs at the least).
#include <benchmark/benchmark.h>

#include <deque>

#include "platform/gui/user.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

long g_handled = 0;

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    ++g_handled;
    return static_cast<LRESULT>(wParam) + 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow() {
  static bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = CountingProc;
    c.lpszClassName = u"BenchWindow";
    return RegisterClassExW(&c) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, u"BenchWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

void BM_PostGetDispatch(benchmark::State& state) {
  HWND window = MakeWindow();
  MSG message;
  for (auto _ : state) {
    PostMessageW(window, WM_USER, 1, 0);
    GetMessageW(&message, nullptr, 0, 0);
    DispatchMessageW(&message);
  }
  state.SetItemsProcessed(state.iterations());
  DestroyWindow(window);
}
BENCHMARK(BM_PostGetDispatch);

// Peer: the same message through a plain deque and an indirect call.
void BM_PeerQueueAndCall(benchmark::State& state) {
  std::deque<MSG> queue;
  WNDPROC proc = CountingProc;
  benchmark::DoNotOptimize(proc);
  for (auto _ : state) {
    queue.push_back(MSG{nullptr, WM_USER, 1, 0, 0, {0, 0}});
    MSG message = queue.front();
    queue.pop_front();
    benchmark::DoNotOptimize(proc(message.hwnd, message.message, message.wParam, message.lParam));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerQueueAndCall);

HWND g_remote = nullptr;
DWORD g_remoteThread = 0;

DWORD RemoteLoop(LPVOID) {
  g_remote = MakeWindow();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) DispatchMessageW(&message);
  DestroyWindow(g_remote);
  return 0;
}

void BM_SendAcrossThreads(benchmark::State& state) {
  HANDLE thread = CreateThread(nullptr, 0, RemoteLoop, nullptr, 0, &g_remoteThread);
  while (!g_remote) Sleep(1);
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(g_remote, WM_USER, 1, 0));
  state.SetItemsProcessed(state.iterations());
  PostThreadMessageW(g_remoteThread, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  g_remote = nullptr;
}
BENCHMARK(BM_SendAcrossThreads);

// Peer: a request and an answer between the same two kinds of thread through two events.
struct PingPong {
  KEVENT ping, pong;
  bool stop = false;
};

DWORD Ponger(LPVOID parameter) {
  auto* p = static_cast<PingPong*>(parameter);
  for (;;) {
    KeWaitForSingleObject(&p->ping, UserRequest, UserMode, FALSE, nullptr);
    if (p->stop) return 0;
    KeSetEvent(&p->pong, IO_NO_INCREMENT, FALSE);
  }
}

void BM_PeerEventPingPong(benchmark::State& state) {
  PingPong p;
  KeInitializeEvent(&p.ping, SynchronizationEvent, FALSE);
  KeInitializeEvent(&p.pong, SynchronizationEvent, FALSE);
  HANDLE thread = CreateThread(nullptr, 0, Ponger, &p, 0, nullptr);
  for (auto _ : state) {
    KeSetEvent(&p.ping, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&p.pong, UserRequest, UserMode, FALSE, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  p.stop = true;
  KeSetEvent(&p.ping, IO_NO_INCREMENT, FALSE);
  WaitForSingleObject(thread, INFINITE);
}
BENCHMARK(BM_PeerEventPingPong);

}  // namespace
