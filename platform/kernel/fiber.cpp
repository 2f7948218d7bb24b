#include "platform/kernel/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define RV_FIBER_ASAN 1
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define RV_FIBER_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__x86_64__)
#error "the context switch is written for x86-64"
#endif

// Saves the callee-saved registers and the floating-point control words on the current stack, stores the
// stack pointer in *saveSp and continues on loadSp's stack where it left off (or, for a new stack, in
// the start stub with r12 = argument and r13 = routine).
extern "C" void rv_fiber_switch(void** saveSp, void* loadSp);
extern "C" void rv_fiber_start();

asm(R"(
  .text
  .globl rv_fiber_switch
  .hidden rv_fiber_switch
  .type rv_fiber_switch, @function
rv_fiber_switch:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size rv_fiber_switch, .-rv_fiber_switch

  .globl rv_fiber_start
  .hidden rv_fiber_start
  .type rv_fiber_start, @function
rv_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size rv_fiber_start, .-rv_fiber_start
)");

namespace sim {

struct Fiber {
  void* sp = nullptr;
  bool host = false;
  void* mapping = nullptr;
  size_t mappingBytes = 0;
  FiberEntry entry = nullptr;
  void* argument = nullptr;
  // The usable stack, for the address sanitizer (a host thread's is learnt when it is first left).
  const void* stackBottom = nullptr;
  size_t stackBytes = 0;
  void* fakeStack = nullptr;
  void* tsanFiber = nullptr;
};

namespace {

// Sanitized code uses several times the stack of the optimised build; untouched pages cost nothing.
#if defined(RV_FIBER_ASAN) || defined(RV_FIBER_TSAN)
constexpr size_t kStackBytes = size_t(32) << 20;
#else
constexpr size_t kStackBytes = size_t(8) << 20;
#endif

struct HostState {
  std::unique_ptr<Fiber> own;
  Fiber* switchingFrom = nullptr;
};

// Host-thread state; never inlined, so that no caller keeps the address of another host thread's copy
// across a switch.
[[gnu::noinline]] HostState& ThisHost() {
  static thread_local HostState state;
  return state;
}

void ArrivedIn(Fiber* self) {
#ifdef RV_FIBER_ASAN
  const void* bottom = nullptr;
  size_t bytes = 0;
  __sanitizer_finish_switch_fiber(self->fakeStack, &bottom, &bytes);
  Fiber* previous = ThisHost().switchingFrom;
  if (previous && previous->host) {
    previous->stackBottom = bottom;
    previous->stackBytes = bytes;
  }
#else
  (void)self;
#endif
}

[[noreturn]] void FiberMain(Fiber* self) {
  ArrivedIn(self);
  self->entry(self->argument);
  std::fprintf(stderr, "a fiber's entry returned\n");
  std::abort();
}

}  // namespace

Fiber* CreateFiber(FiberEntry entry, void* argument) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = kStackBytes + page;
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                       -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, bytes);
    return nullptr;
  }
  auto* fiber = new Fiber();
  fiber->mapping = mapping;
  fiber->mappingBytes = bytes;
  fiber->entry = entry;
  fiber->argument = argument;
  fiber->stackBottom = static_cast<char*>(mapping) + page;
  fiber->stackBytes = kStackBytes;

  // The frame rv_fiber_switch pops: control words, r15, r14, r13, r12, rbx, rbp, then the start stub as
  // the return address; the stub calls the routine with the stack aligned as a call expects.
  auto top = reinterpret_cast<uintptr_t>(mapping) + bytes;
  auto* frame = reinterpret_cast<uint64_t*>(top - 80);
  std::memset(frame, 0, 80);
  const uint32_t mxcsr = 0x1F80;
  const uint16_t fpuControl = 0x037F;
  std::memcpy(reinterpret_cast<char*>(frame), &mxcsr, sizeof mxcsr);
  std::memcpy(reinterpret_cast<char*>(frame) + 4, &fpuControl, sizeof fpuControl);
  frame[3] = reinterpret_cast<uint64_t>(&FiberMain);
  frame[4] = reinterpret_cast<uint64_t>(fiber);
  frame[7] = reinterpret_cast<uint64_t>(&rv_fiber_start);
  fiber->sp = frame;
#ifdef RV_FIBER_TSAN
  fiber->tsanFiber = __tsan_create_fiber(0);
#endif
  return fiber;
}

void DeleteFiber(Fiber* fiber) {
  if (!fiber || fiber->host) return;
#ifdef RV_FIBER_TSAN
  __tsan_destroy_fiber(fiber->tsanFiber);
#endif
  munmap(fiber->mapping, fiber->mappingBytes);
  delete fiber;
}

Fiber* HostThreadFiber() {
  HostState& host = ThisHost();
  if (!host.own) {
    host.own = std::make_unique<Fiber>();
    host.own->host = true;
#ifdef RV_FIBER_TSAN
    host.own->tsanFiber = __tsan_get_current_fiber();
#endif
  }
  return host.own.get();
}

void SwitchFiber(Fiber* from, Fiber* to, bool fromEnds) {
#ifdef RV_FIBER_ASAN
  __sanitizer_start_switch_fiber(fromEnds ? nullptr : &from->fakeStack, to->stackBottom, to->stackBytes);
#else
  (void)fromEnds;
#endif
#ifdef RV_FIBER_TSAN
  __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
  ThisHost().switchingFrom = from;
  rv_fiber_switch(&from->sp, to->sp);
  ArrivedIn(from);
}

}  // namespace sim
