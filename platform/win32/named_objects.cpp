/*
 * Creates mutex objects and finds them again by name. The map holds plain pointers without a
 * reference, so a name does not keep its object alive: handles do, and DeleteMutant removes the
 * name when the last reference goes. The same lock covers lookup, creation and removal, so two
 * creates of one name cannot both add it.
 */
#include "platform/win32/named_objects.h"

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/kernel/object.h"
#include "platform/win32/error.h"

namespace {

OBJECT_TYPE g_mutantType{"Mutant"};

struct Mutant {
  std::u16string name;  // empty: unnamed
};

struct Names {
  std::mutex lock;
  std::map<std::u16string, Mutant*> objects;
};

Names& TheNames() {
  static Names* names = new Names();
  return *names;
}

void DeleteMutant(PVOID body) {
  auto* mutant = static_cast<Mutant*>(body);
  if (!mutant->name.empty()) {
    Names& names = TheNames();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.objects.find(mutant->name);
    // While this delete waited for the lock, CreateMutexW may have put a new object under the same
    // name; that entry must stay.
    if (it != names.objects.end() && it->second == mutant) names.objects.erase(it);
  }
  // The object was built with placement new, so its string is released by an explicit destructor
  // call.
  mutant->~Mutant();
}

HANDLE Insert(Mutant* mutant) {
  HANDLE handle = nullptr;
  NTSTATUS status = sim::ObInsertHandle(nullptr, mutant, MUTEX_ALL_ACCESS, false, &handle);
  if (!NT_SUCCESS(status)) {
    sim::SetLastErrorFromStatus(status);
    return nullptr;
  }
  return handle;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  Names& names = TheNames();
  // Null and empty names both mean unnamed; such a mutex never touches the map and needs no lock.
  std::unique_lock<std::mutex> guard(names.lock, std::defer_lock);
  if (name && *name) {
    guard.lock();
    auto it = names.objects.find(name);
    // An object whose last reference is going (its delete waits for the lock) is no longer there.
    if (it != names.objects.end() && sim::ObReferenceCount(it->second) > 0) {
      HANDLE handle = Insert(it->second);
      if (handle) SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }
  PVOID body = sim::ObCreateObject(&g_mutantType, sizeof(Mutant), DeleteMutant);
  if (!body) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* mutant = new (body) Mutant();
  if (name && *name) {
    mutant->name = name;
    names.objects[mutant->name] = mutant;
  }
  HANDLE handle = Insert(mutant);
  if (guard.owns_lock()) guard.unlock();  // the dereference below may delete it, which takes the lock
  ObDereferenceObject(mutant);            // the handle holds it now
  // When Insert failed, its error stays as the last error, and the dereference above has let the
  // unheld object and its name go.
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

namespace sim {

size_t NamedObjectCount() {
  Names& names = TheNames();
  std::lock_guard<std::mutex> guard(names.lock);
  return names.objects.size();
}

}  // namespace sim
