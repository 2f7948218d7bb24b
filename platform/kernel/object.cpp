/*
 * Keeps reference-counted objects and the per-process handle tables that name them. An object is a
 * header followed by its body; callers hold the body pointer, and LiveHeader steps back to the
 * header once the address is found in the LiveSet. Each handle owns one reference, and the
 * dereference that reaches zero deletes an object that is not permanent. Processes are such
 * objects themselves, and the current one decides which table a user handle is looked up in. Where
 * both locks are needed, a process's lock is taken before LiveLock().
 */
#include "platform/kernel/object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/thread_context.h"

namespace {

// A type is recognised by the address of its descriptor; the name only goes into fault messages.
OBJECT_TYPE g_eventType{"Event"};
OBJECT_TYPE g_semaphoreType{"Semaphore"};
OBJECT_TYPE g_threadType{"Thread"};
OBJECT_TYPE g_processType{"Process"};
OBJECT_TYPE g_fileType{"File"};
OBJECT_TYPE g_callbackType{"Callback"};
// The exported type variables point to these pointers, not to the descriptors, so that driver code
// can write *ExEventObjectType as on Windows.
POBJECT_TYPE g_eventTypePtr = &g_eventType;
POBJECT_TYPE g_semaphoreTypePtr = &g_semaphoreType;
POBJECT_TYPE g_threadTypePtr = &g_threadType;
POBJECT_TYPE g_processTypePtr = &g_processType;
POBJECT_TYPE g_fileTypePtr = &g_fileType;
POBJECT_TYPE g_callbackTypePtr = &g_callbackType;

constexpr std::uint64_t kLiveMagic = 0x4F424A4C49564521ull;  // "OBJLIVE!"
constexpr std::uint64_t kDeadMagic = 0x4F424A4445414421ull;

// Sits directly in front of the body. Its size must stay a multiple of 16, or Body() would lose
// the 16-byte alignment that the allocation starts with.
struct alignas(16) ObjectHeader {
  std::uint64_t magic;
  POBJECT_TYPE type;
  std::atomic<LONG_PTR> references;
  // A permanent object stays live with a count of zero until ObMakeTemporaryObject clears this.
  std::atomic<bool> permanent;
  sim::ObjectDeleteProcedure onDelete;
  SIZE_T bodySize;

  void* Body() { return reinterpret_cast<char*>(this) + sizeof(ObjectHeader); }
};
static_assert(sizeof(ObjectHeader) % 16 == 0);

// Never destroyed: simulated threads may still drop references while the process exits.
std::mutex& LiveLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// The headers of live objects, in an open-addressed table that a lookup reads without the lock: each change
// is made under LiveLock() between two steps of `version_`, and a lookup that saw the version move repeats
// itself under the lock. A table is only ever replaced by a bigger one and kept, as a lookup may still read it.
class LiveSet {
 public:
  bool Contains(const ObjectHeader* header) const {
    const std::uint64_t before = version_.load(std::memory_order_acquire);
    // An odd version means that a change is under way, so the lock-free attempt is not worth
    // making.
    if ((before & 1) == 0) {
      // A slot store seen here makes the version step before it seen as well.
      const bool found = Find(*table_.load(std::memory_order_acquire), header) != kNone;
      if (version_.load(std::memory_order_relaxed) == before) return found;
    }
    // The lock waits for the running change to end, after which the table is whole and relaxed
    // loads are enough.
    std::lock_guard<std::mutex> guard(LiveLock());
    return Find(*table_.load(std::memory_order_relaxed), header) != kNone;
  }

  // The caller holds LiveLock() for these.
  void Insert(ObjectHeader* header) {
    Change([&] {
      // Keeps the table at most half full, so that Place and the loop in Erase always meet an
      // empty slot. With 256 slots the 129th insert grows it, as 129 * 2 = 258.
      if ((count_ + 1) * 2 > Current().slots.size()) Grow();
      Place(Current(), header);
      count_++;
    });
  }
  void Erase(ObjectHeader* header) {
    Change([&] {
      Table& table = Current();
      size_t hole = Find(table, header);
      if (hole == kNone) return;
      // Later members of the probe run move back into the hole unless that would put them before their home.
      for (size_t at = (hole + 1) & table.mask;; at = (at + 1) & table.mask) {
        ObjectHeader* member = table.slots[at].load(std::memory_order_relaxed);
        if (!member) break;
        // Distances are taken modulo the capacity, so runs that wrap are handled. With 256 slots
        // and the hole at 254, a member at 0 whose home is 255 stays (1 < 2), while one at 1 whose
        // home is 254 moves (3 is not below 3).
        if (((at - Home(table, member)) & table.mask) < ((at - hole) & table.mask)) continue;
        table.slots[hole].store(member, std::memory_order_release);
        hole = at;
      }
      // Only the last hole is emptied. Clearing the first one straight away would cut the probe
      // run, and Find would stop there before reaching later members.
      table.slots[hole].store(nullptr, std::memory_order_release);
      count_--;
    });
  }
  size_t Size() const { return count_; }

 private:
  struct Table {
    // The capacity must be a power of two for the mask to work as a modulo; 256 at the start and
    // doubling keep it so.
    explicit Table(size_t capacity) : mask(capacity - 1), slots(capacity) {}
    size_t mask;
    std::vector<std::atomic<ObjectHeader*>> slots;
  };
  static constexpr size_t kNone = ~size_t(0);

  static size_t Home(const Table& table, const ObjectHeader* header) {
    // Headers are 16-byte aligned, so the low four address bits are always zero and are dropped
    // before the multiplication spreads the rest.
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(header) >> 4;
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & table.mask;
  }
  // The slot holding `header`, or kNone. Bounded, as a lookup racing a change may see a table never whole.
  static size_t Find(const Table& table, const ObjectHeader* header) {
    size_t at = Home(table, header);
    for (size_t step = 0; step <= table.mask; ++step, at = (at + 1) & table.mask) {
      const ObjectHeader* member = table.slots[at].load(std::memory_order_acquire);
      if (member == header) return at;
      if (!member) return kNone;
    }
    return kNone;
  }

  // Into the first free slot from its home on.
  static void Place(Table& table, ObjectHeader* header) {
    size_t at = Home(table, header);
    while (table.slots[at].load(std::memory_order_relaxed)) at = (at + 1) & table.mask;
    table.slots[at].store(header, std::memory_order_release);
  }

  Table& Current() { return *tables_.back(); }
  void Grow() {
    auto bigger = std::make_unique<Table>(Current().slots.size() * 2);
    for (const auto& slot : Current().slots) {
      ObjectHeader* member = slot.load(std::memory_order_relaxed);
      if (member) Place(*bigger, member);
    }
    tables_.push_back(std::move(bigger));
    // Published only once every member has been placed; the release store lets a reader that loads
    // the new pointer see the filled slots.
    table_.store(tables_.back().get(), std::memory_order_release);
  }
  template <typename F>
  void Change(F change) {
    const std::uint64_t version = version_.load(std::memory_order_relaxed);
    // The version is odd from here on. The slot and table stores that follow are release stores,
    // so a reader that sees one of them also sees this step and discards its result.
    version_.store(version + 1, std::memory_order_relaxed);
    change();
    // Even again, and advanced by two even if nothing was changed. The release order shows the
    // finished slots to a reader that starts from this version.
    version_.store(version + 2, std::memory_order_release);
  }

  std::vector<std::unique_ptr<Table>> tables_ = [] {
    std::vector<std::unique_ptr<Table>> tables;
    tables.push_back(std::make_unique<Table>(256));
    return tables;
  }();
  // Must be declared after tables_, since members are initialised in that order and this reads the
  // first table.
  std::atomic<const Table*> table_{tables_.back().get()};
  std::atomic<std::uint64_t> version_{0};
  size_t count_ = 0;
};

LiveSet& LiveObjects() {
  static auto* live = new LiveSet();
  return *live;
}

// Plain address arithmetic with no check; use it only on a body already known to belong to an
// object, or compare the result without reading through it.
ObjectHeader* HeaderOf(PVOID body) {
  return reinterpret_cast<ObjectHeader*>(static_cast<char*>(body) - sizeof(ObjectHeader));
}

// Returns the header of a live object, or reports a fault naming `caller`.
ObjectHeader* LiveHeader(PVOID body, const char* caller) {
  if (body == nullptr) {
    sim::ReportFaultF("object", "%s on a null object", caller);
    return nullptr;
  }
  ObjectHeader* header = HeaderOf(body);
  // The test goes by address alone, so a stale or foreign pointer is turned down without touching
  // its memory. It does not keep the object alive: the caller's own reference has to do that.
  if (!LiveObjects().Contains(header)) {
    sim::ReportFaultF("object", "%s on %p, which is not a live object", caller, body);
    return nullptr;
  }
  return header;
}

void DeleteObject(ObjectHeader* header) {
  // Runs while the object is still in the live set and its body intact, and outside LiveLock(), so
  // the procedure can release other objects, whose deletion takes that lock.
  if (header->onDelete) header->onDelete(header->Body());
  {
    std::lock_guard<std::mutex> guard(LiveLock());
    // Must come before the memory is freed, as the allocator may hand the same address to a new
    // object, which would then be inserted while the old entry is still there.
    LiveObjects().Erase(header);
  }
  header->magic = kDeadMagic;
  // Overwrites the body so that reads through a stale pointer stand out.
  std::memset(header->Body(), 0xDD, header->bodySize);
  header->~ObjectHeader();
  std::free(header);
}

// The entry owns one reference to the object, taken in ObInsertHandle and passed on by
// RemoveHandle.
struct HandleEntry {
  PVOID object;
  ACCESS_MASK access;
};

// Kernel handles carry the top bit, as on Windows, so user mode can never name one.
constexpr ULONG_PTR kKernelHandleBit = ULONG_PTR(1) << 63;

// Null stands for the system process; PsGetCurrentProcess makes the substitution.
PEPROCESS& CurrentProcessSlot() { return sim::CurrentContext().process; }
std::atomic<ULONG> g_nextProcessId{8};

}  // namespace

// `lock` guards the handles, `nextHandle` and `terminated`. Handle values start at 4 and rise by
// 4, so 0 is not handed out and a closed value is not used again.
struct EPROCESS {
  std::string name;
  ULONG id;
  std::mutex lock;
  std::map<ULONG_PTR, HandleEntry> handles;
  ULONG_PTR nextHandle = 4;
  bool terminated = false;
};

namespace {

// Only ends the C++ lifetime that CreateProcessObject began with placement new; DeleteObject frees
// the memory.
void DeleteProcess(PVOID body) { static_cast<EPROCESS*>(body)->~EPROCESS(); }

// The new process carries one reference, which TerminateProcessContext drops.
PEPROCESS CreateProcessObject(const char* name) {
  void* body = sim::ObCreateObject(*PsProcessType, sizeof(EPROCESS), DeleteProcess);
  if (!body) return nullptr;
  auto* process = new (body) EPROCESS();
  process->name = name;
  process->id = g_nextProcessId.fetch_add(4);
  return process;
}

PEPROCESS SystemProcess() {
  static PEPROCESS system = [] {
    PEPROCESS p = CreateProcessObject("System");
    // Replaces the id drawn from the counter. If this is the first process, it drew 8, and the
    // next one gets 12.
    p->id = 4;
    sim::ObMakePermanent(p);
    return p;
  }();
  return system;
}

bool IsKernelHandle(HANDLE handle) { return (reinterpret_cast<ULONG_PTR>(handle) & kKernelHandleBit) != 0; }

// A kernel handle is found in the system process's table whichever process is current.
PEPROCESS TableFor(HANDLE handle) { return IsKernelHandle(handle) ? SystemProcess() : PsGetCurrentProcess(); }

// Removes a handle from its table and returns its object, or null.
PVOID RemoveHandle(PEPROCESS process, HANDLE handle) {
  std::lock_guard<std::mutex> guard(process->lock);
  auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == process->handles.end()) return nullptr;
  PVOID object = it->second.object;
  process->handles.erase(it);
  return object;
}

}  // namespace

POBJECT_TYPE* ExEventObjectType = &g_eventTypePtr;
POBJECT_TYPE* ExSemaphoreObjectType = &g_semaphoreTypePtr;
POBJECT_TYPE* PsThreadType = &g_threadTypePtr;
POBJECT_TYPE* PsProcessType = &g_processTypePtr;
POBJECT_TYPE* IoFileObjectType = &g_fileTypePtr;
POBJECT_TYPE* ExCallbackObjectType = &g_callbackTypePtr;
PEPROCESS PsInitialSystemProcess = SystemProcess();

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation) {
  if (!sim::CheckIrql(APC_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (object) *object = nullptr;
  if (IsKernelHandle(handle) && accessMode == UserMode) return STATUS_INVALID_HANDLE;
  PEPROCESS process = TableFor(handle);
  HandleEntry entry{};
  {
    std::lock_guard<std::mutex> guard(process->lock);
    auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == process->handles.end()) return STATUS_INVALID_HANDLE;
    entry = it->second;
    // Taken under the table lock, so a close on another thread cannot drop the handle's reference
    // first and delete the object.
    ObReferenceObject(entry.object);
  }
  // From here on the object is referenced, so each failing path has to give that reference back.
  if (objectType && HeaderOf(entry.object)->type != objectType) {
    ObDereferenceObject(entry.object);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  const bool allGranted = (entry.access & GENERIC_ALL) != 0;
  // Only user mode is held to the granted access. With 0x1 granted and 0x3 wanted, 0x3 & ~0x1
  // leaves 0x2 and the call is denied; GENERIC_ALL in the grant passes everything.
  if (accessMode == UserMode && !allGranted && (desiredAccess & ~entry.access) != 0) {
    ObDereferenceObject(entry.object);
    return STATUS_ACCESS_DENIED;
  }
  if (handleInformation) {
    handleInformation->HandleAttributes = 0;
    handleInformation->GrantedAccess = entry.access;
  }
  if (object) *object = entry.object;
  return STATUS_SUCCESS;
}

// The access mask and mode are ignored. A null type accepts an object of any type.
NTSTATUS ObReferenceObjectByPointer(PVOID object, ACCESS_MASK, POBJECT_TYPE objectType, KPROCESSOR_MODE) {
  ObjectHeader* header = LiveHeader(object, __func__);
  if (!header) return STATUS_INVALID_PARAMETER;
  if (objectType && header->type != objectType) return STATUS_OBJECT_TYPE_MISMATCH;
  header->references.fetch_add(1);
  return STATUS_SUCCESS;
}

LONG_PTR ObReferenceObject(PVOID object) {
  ObjectHeader* header = LiveHeader(object, __func__);
  if (!header) return 0;
  return header->references.fetch_add(1) + 1;
}

LONG_PTR ObDereferenceObject(PVOID object) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return 0;
  ObjectHeader* header = LiveHeader(object, __func__);
  if (!header) return 0;
  LONG_PTR left = header->references.fetch_sub(1) - 1;
  // Reachable when a permanent object already stands at zero, since it is still in the live set.
  if (left < 0) {
    sim::ReportFaultF("object", "ObDereferenceObject below zero on a %s object", header->type->Name);
    return 0;
  }
  // The atomic subtraction lets a single caller see the step to zero. The header may be gone
  // afterwards, so the local count is returned.
  if (left == 0 && !header->permanent.load()) DeleteObject(header);
  return left;
}

void ObMakeTemporaryObject(PVOID object) {
  ObjectHeader* header = LiveHeader(object, __func__);
  if (!header) return;
  header->permanent = false;
  // The last reference may have gone while the object was permanent; no later dereference would
  // delete it then, so it is done here.
  if (header->references.load() == 0) DeleteObject(header);
}

NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE previousMode) {
  if (!sim::CheckIrql(APC_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (IsKernelHandle(handle) && previousMode == UserMode) return STATUS_INVALID_HANDLE;
  PVOID object = RemoveHandle(TableFor(handle), handle);
  if (!object) {
    // A bad handle is a fault only for kernel-mode callers; user mode just gets the status.
    if (previousMode == KernelMode) sim::ReportFaultF("handle", "closing invalid handle %p", handle);
    return STATUS_INVALID_HANDLE;
  }
  ObDereferenceObject(object);
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) { return ObCloseHandle(handle, KernelMode); }

PEPROCESS PsGetCurrentProcess() {
  PEPROCESS process = CurrentProcessSlot();
  return process ? process : SystemProcess();
}
PEPROCESS IoGetCurrentProcess() { return PsGetCurrentProcess(); }

// Saves the raw slot, null included, so that detaching restores exactly what was there. Nested
// attaches need a state each and must be undone in reverse order. No reference is taken on the
// process.
void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state) {
  state->previous = CurrentProcessSlot();
  CurrentProcessSlot() = process;
}

void KeUnstackDetachProcess(PRKAPC_STATE state) { CurrentProcessSlot() = state->previous; }
HANDLE PsGetCurrentProcessId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(PsGetCurrentProcess()->id)); }

namespace sim {

PVOID ObCreateObject(POBJECT_TYPE type, SIZE_T bodySize, ObjectDeleteProcedure onDelete) {
  // aligned_alloc wants a size that is a multiple of the alignment, so the total is rounded up: a
  // 20-byte body takes 32 bytes behind the header.
  void* memory = std::aligned_alloc(16, (sizeof(ObjectHeader) + bodySize + 15) / 16 * 16);
  if (!memory) return nullptr;
  auto* header = new (memory) ObjectHeader();
  header->magic = kLiveMagic;
  header->type = type;
  header->references = 1;
  header->permanent = false;
  header->onDelete = onDelete;
  header->bodySize = bodySize;
  std::memset(header->Body(), 0, bodySize);
  std::lock_guard<std::mutex> guard(LiveLock());
  // Comes last, so that a lookup cannot find a header that is still being filled in. The initial
  // reference belongs to the caller.
  LiveObjects().Insert(header);
  return header->Body();
}

void ObMakePermanent(PVOID object) {
  if (ObjectHeader* header = LiveHeader(object, __func__)) header->permanent = true;
}

// Unlike LiveHeader, reports no fault, so it suits pointers that may be stale.
bool ObIsObject(PVOID object) {
  return object && LiveObjects().Contains(HeaderOf(object));
}

POBJECT_TYPE ObTypeOf(PVOID object) {
  ObjectHeader* header = LiveHeader(object, __func__);
  return header ? header->type : nullptr;
}

LONG_PTR ObReferenceCount(PVOID object) {
  ObjectHeader* header = LiveHeader(object, __func__);
  return header ? header->references.load() : 0;
}

size_t ObLiveObjectCount() {
  // Creates the system process if need be, so that it is always counted. This must precede the
  // lock, which object creation takes as well.
  SystemProcess();
  std::lock_guard<std::mutex> guard(LiveLock());
  return LiveObjects().Size();
}

NTSTATUS ObInsertHandle(PEPROCESS process, PVOID object, ACCESS_MASK grantedAccess, bool kernelHandle,
                        HANDLE* handle) {
  if (!LiveHeader(object, __func__)) return STATUS_INVALID_PARAMETER;
  if (kernelHandle) process = SystemProcess();
  if (!process) process = PsGetCurrentProcess();
  std::lock_guard<std::mutex> guard(process->lock);
  // Checked under the same lock that TerminateProcessContext sets it under, so no handle can slip
  // into a table that has already been emptied.
  if (process->terminated) return STATUS_INVALID_DEVICE_STATE;
  ULONG_PTR value = process->nextHandle;
  process->nextHandle += 4;
  // A first value of 4 becomes 0x8000000000000004. The bit is part of the table key, so lookups
  // use the handle value unchanged.
  if (kernelHandle) value |= kKernelHandleBit;
  // The handle gets a reference of its own; the caller keeps the one it came with.
  ObReferenceObject(object);
  process->handles[value] = HandleEntry{object, grantedAccess};
  *handle = reinterpret_cast<HANDLE>(value);
  return STATUS_SUCCESS;
}

size_t ObHandleCount(PEPROCESS process) {
  if (!process) process = PsGetCurrentProcess();
  std::lock_guard<std::mutex> guard(process->lock);
  return process->handles.size();
}

PEPROCESS CreateProcessContext(const char* name) { return CreateProcessObject(name); }

void TerminateProcessContext(PEPROCESS process) {
  if (!process || process == SystemProcess()) return;
  std::map<ULONG_PTR, HandleEntry> handles;
  {
    std::lock_guard<std::mutex> guard(process->lock);
    process->terminated = true;
    // Moves the table out so that the references are dropped without the lock, as delete
    // procedures may come back to this process's handles.
    handles.swap(process->handles);
  }
  // Last handle first, as a process's table is run down on exit.
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) ObDereferenceObject(it->second.object);
  // Drops the creation reference. The process object lives on while others still hold references
  // to it.
  ObDereferenceObject(process);
}

const char* ProcessName(PEPROCESS process) { return (process ? process : PsGetCurrentProcess())->name.c_str(); }
ULONG ProcessId(PEPROCESS process) { return (process ? process : PsGetCurrentProcess())->id; }

bool IsSameLiveProcess(PEPROCESS process, ULONG processId) {
  // The id is read only once the pointer is known to be live. It tells a newer process at a reused
  // address from the one meant, as ids keep counting up.
  return process && (process == PsGetCurrentProcess() || ObIsObject(process)) && process->id == processId;
}

void SetCurrentProcess(PEPROCESS process) { CurrentProcessSlot() = process; }

// Restores the earlier slot value on destruction, so scopes can nest. The process is not
// referenced and must outlive the scope.
ProcessScope::ProcessScope(PEPROCESS process) : previous_(CurrentProcessSlot()) { CurrentProcessSlot() = process; }
ProcessScope::~ProcessScope() { CurrentProcessSlot() = previous_; }

}  // namespace sim
