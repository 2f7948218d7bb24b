// What the hook DLL's proxies add to a game's hot calls, on the same stand-in objects of the booted card in
// a 32-bit process, logging off: a deferred IDirectSound3DBuffer::SetPosition and a Lock/Unlock pair, each
// direct and through the proxy in alternating blocks (thread CPU time, medians of the blocks), the added
// nanoseconds per call and the ratio. Then the cost of one logged line ("[D3B]" listed), the file opened and
// closed per line, as microseconds and as a ratio to the same call unlogged.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/hook_bench_game.h"
#include "bench/thread_cpu_time.h"
#include "hookdll/hook_state.h"
#include "hookdll/my_direct_sound.h"
#include "platform/dsound/dsound.h"

namespace {

constexpr int kRounds = 31;
constexpr int kCalls = 20000;
constexpr int kLoggedCalls = 200;

// Nanoseconds per call of `call` over `count` calls.
template <class Call>
double PerCall(int count, Call call) {
  const double start = bench::CpuMicroseconds();
  for (int i = 0; i < count; ++i) call(i);
  return (bench::CpuMicroseconds() - start) * 1000.0 / count;
}

struct Objects {
  IDirectSound8* ds = nullptr;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSound3DBuffer* spatial = nullptr;
  bool Make(IDirectSound8* device) {
    ds = device;
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    DSBUFFERDESC desc{sizeof desc, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, 44100, 0, &format, {}};
    if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) != DS_OK || !buffer) return false;
    return buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&spatial)) == S_OK;
  }
  void Release() {
    if (spatial) spatial->Release();
    if (buffer) buffer->Release();
    if (ds) ds->Release();
  }
};

void BM_HookProxyAddedCost(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    auto game = bench::HookBenchGame::Start(&error);
    if (!game) {
      state.SkipWithError(("no game on the card: " + error).c_str());
      break;
    }
    {
      auto create8 = game->Create8();
      IDirectSound8* a = nullptr;
      IDirectSound8* b = nullptr;
      Objects direct, proxied;
      bool ready = create8 && create8(nullptr, &a, nullptr) == DS_OK && create8(nullptr, &b, nullptr) == DS_OK;
      if (ready) {
        a->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
        b->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
        ready = direct.Make(a) && proxied.Make(new myDirectSound(b, GUID{}));
      }
      if (!ready) {
        state.SkipWithError("no device objects");
      } else {
        auto setPosition = [](Objects& o) {
          return [&o](int i) { o.spatial->SetPosition(FLOAT(i & 7), 0, 1, DS3D_DEFERRED); };
        };
        auto lockUnlock = [](Objects& o) {
          return [&o](int i) {
            void* first = nullptr;
            void* second = nullptr;
            DWORD firstBytes = 0, secondBytes = 0;
            o.buffer->Lock(DWORD(i & 1023) * 4, 4096, &first, &firstBytes, &second, &secondBytes, 0);
            o.buffer->Unlock(first, firstBytes, second, secondBytes);
          };
        };
        std::vector<double> positionDirect, positionProxied, lockDirect, lockProxied, logged, unlogged;
        for (int round = 0; round < kRounds; ++round) {
          positionDirect.push_back(PerCall(kCalls, setPosition(direct)));
          positionProxied.push_back(PerCall(kCalls, setPosition(proxied)));
          lockDirect.push_back(PerCall(kCalls, lockUnlock(direct)));
          lockProxied.push_back(PerCall(kCalls, lockUnlock(proxied)));
        }
        HookSettings.LogToFile = TRUE;
        std::snprintf(HookSettings.LogAPITable, sizeof HookSettings.LogAPITable, "[D3B]");
        for (int round = 0; round < 11; ++round) logged.push_back(PerCall(kLoggedCalls, setPosition(proxied)));
        HookSettings = HookSettingsRecord{};
        for (int round = 0; round < 11; ++round) unlogged.push_back(PerCall(kCalls, setPosition(proxied)));
        const double pd = bench::MedianOf(positionDirect), pp = bench::MedianOf(positionProxied);
        const double ld = bench::MedianOf(lockDirect), lp = bench::MedianOf(lockProxied);
        const double lg = bench::MedianOf(logged), ul = bench::MedianOf(unlogged);
        state.counters["setposition_direct_ns"] = pd;
        state.counters["setposition_proxied_ns"] = pp;
        state.counters["setposition_added_ns"] = pp - pd;
        state.counters["setposition_proxied_vs_direct"] = pp / pd;
        state.counters["lock_unlock_direct_ns"] = ld;
        state.counters["lock_unlock_proxied_ns"] = lp;
        state.counters["lock_unlock_added_ns"] = lp - ld;
        state.counters["lock_unlock_proxied_vs_direct"] = lp / ld;
        state.counters["logged_line_us"] = lg / 1000.0;
        state.counters["logged_vs_unlogged"] = lg / ul;
      }
      proxied.Release();
      direct.Release();
    }
  }
}
BENCHMARK(BM_HookProxyAddedCost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
