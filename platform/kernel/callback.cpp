/*
 * Implements kernel callback objects: drivers register routines on an object, and a notification
 * calls them in registration order. A registration is shared by its object's list, by the table of
 * live handles and by the snapshots of running notifiers, so it lasts until the last of them lets
 * go. Routines are called with no lock held. Unregistering takes the registration out of both
 * places and then waits for notifiers still inside the routine, unless the caller is running in
 * that routine itself.
 */
#include "platform/kernel/callback.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/wstring.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/thread_context.h"

namespace {

constexpr ULONG kRegistrationTag = sim::PoolTagFromString("CbRg");

// The owner pointer is plain; ExRegisterCallback takes a reference to the object for it and
// ExUnregisterCallback gives that back.
struct Registration {
  PCALLBACK_OBJECT owner;
  PCALLBACK_FUNCTION function;
  PVOID context;
  // Guarded by the owner's lock.
  bool removed = false;
  int running = 0;       // notifiers inside the routine now
  bool awaited = false;  // an unregistration waits for `running` to reach 0
  // Set by the last notifier to leave the routine, when an unregistration waits for it.
  KEVENT idle;
};

// Pool memory comes raw, so the object is constructed in place, and the deleter must destroy it by
// hand before it frees the memory under the same tag. Null when the pool has none left.
std::shared_ptr<Registration> NewRegistration(PCALLBACK_OBJECT owner, PCALLBACK_FUNCTION function,
                                              PVOID context) {
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(Registration), kRegistrationTag);
  if (!memory) return nullptr;
  auto* registration = new (memory) Registration{owner, function, context};
  KeInitializeEvent(&registration->idle, NotificationEvent, FALSE);
  return std::shared_ptr<Registration>(registration, [](Registration* r) {
    r->~Registration();
    ExFreePoolWithTag(r, kRegistrationTag);
  });
}

// Registrations whose routine runs on this thread now, innermost last.
const sim::ThreadValue<std::vector<const Registration*>> t_running;

bool RunningOnThisThread(const Registration* registration) {
  // Searches the whole stack, not just its top, because a routine may notify another object whose
  // routine then unregisters the outer one.
  for (const Registration* r : t_running.Get())
    if (r == registration) return true;
  return false;
}

}  // namespace

struct CALLBACK_OBJECT {
  std::mutex lock;
  std::vector<std::shared_ptr<Registration>> registrations;  // registration order
  bool allowMultiple = false;
  std::u16string nameKey;  // upper-cased name while the object is in the name table
};

namespace {

// The object pointers hold no reference of their own, so an object has to take its entry out when
// it is deleted. Handles are looked up by address without being dereferenced, which lets a stale
// one be reported.
struct Names {
  std::mutex lock;
  std::map<std::u16string, PCALLBACK_OBJECT> objects;
  std::unordered_map<PVOID, std::shared_ptr<Registration>> registrations;  // live registration handles
};

Names& TheNames() {
  // Allocated once and not destroyed at exit, so objects deleted late still find the table.
  static Names* names = new Names();
  return *names;
}

std::u16string NameKey(const UNICODE_STRING& name) {
  // Length counts bytes, not characters: 28 bytes are 14 characters. Upper-casing makes lookups
  // ignore case.
  std::u16string key(name.Buffer, name.Length / sizeof(WCHAR));
  for (char16_t& c : key) c = sim::UpcaseWide(c);
  return key;
}

void DeleteCallbackObject(PVOID body) {
  auto* object = static_cast<PCALLBACK_OBJECT>(body);
  if (!object->nameKey.empty()) {
    Names& names = TheNames();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.objects.find(object->nameKey);
    // The entry goes only if it still points to this object, so another object under the same name
    // keeps its own.
    if (it != names.objects.end() && it->second == object) names.objects.erase(it);
  }
  object->~CALLBACK_OBJECT();
}

bool IsCallbackObject(PVOID object, const char* caller) {
  // The type is read only after the pointer is known to be an object.
  if (sim::ObIsObject(object) && sim::ObTypeOf(object) == *ExCallbackObjectType) return true;
  sim::ReportFaultF("callback", "%s on %p, which is no callback object", caller, object);
  return false;
}

}  // namespace

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* callbackObject, POBJECT_ATTRIBUTES objectAttributes,
                          BOOLEAN create, BOOLEAN allowMultipleCallbacks) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!callbackObject || !objectAttributes) return STATUS_INVALID_PARAMETER;
  if (objectAttributes->RootDirectory) return STATUS_NOT_SUPPORTED;
  const UNICODE_STRING* name = objectAttributes->ObjectName;
  const bool named = name && name->Length > 0;
  if (named && (!name->Buffer || name->Buffer[0] != u'\\')) return STATUS_OBJECT_NAME_INVALID;
  const std::u16string key = named ? NameKey(*name) : std::u16string();
  const bool permanent = (objectAttributes->Attributes & OBJ_PERMANENT) != 0;

  Names& names = TheNames();
  // Held across both lookup and creation, so two threads creating the same permanent name end up
  // with one object.
  std::lock_guard<std::mutex> guard(names.lock);
  if (named) {
    auto it = names.objects.find(key);
    if (it != names.objects.end()) {
      // An existing object is opened even when create is set, and it keeps its own allowMultiple
      // setting whatever this caller passed.
      ObReferenceObject(it->second);
      *callbackObject = it->second;
      return STATUS_SUCCESS;
    }
  }
  if (!create) return named ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_INVALID_PARAMETER;

  PVOID body = sim::ObCreateObject(*ExCallbackObjectType, sizeof(CALLBACK_OBJECT), DeleteCallbackObject);
  if (!body) return STATUS_INSUFFICIENT_RESOURCES;
  auto* object = new (body) CALLBACK_OBJECT();
  object->allowMultiple = allowMultipleCallbacks != FALSE;
  // Only named objects with OBJ_PERMANENT enter the table, so a later call cannot find other ones
  // by name.
  if (named && permanent) {
    object->nameKey = key;
    names.objects[key] = object;
    sim::ObMakePermanent(object);
  }
  *callbackObject = object;
  return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT callbackObject, PCALLBACK_FUNCTION callbackFunction,
                         PVOID callbackContext) {
  if (!sim::CheckIrql(APC_LEVEL, __func__)) return nullptr;
  if (!IsCallbackObject(callbackObject, __func__)) return nullptr;
  if (!callbackFunction) {
    sim::ReportFault("callback", "ExRegisterCallback without a routine");
    return nullptr;
  }
  std::shared_ptr<Registration> registration =
      NewRegistration(callbackObject, callbackFunction, callbackContext);
  if (!registration) return nullptr;
  {
    std::lock_guard<std::mutex> guard(callbackObject->lock);
    // An object for single use refuses a second routine; the new registration is freed on return.
    if (!callbackObject->allowMultiple && !callbackObject->registrations.empty()) return nullptr;
    ObReferenceObject(callbackObject);
    callbackObject->registrations.push_back(registration);
  }
  Names& names = TheNames();
  std::lock_guard<std::mutex> guard(names.lock);
  // The routine is already in the object's list here, so another thread's notification may call it
  // before the caller has its handle.
  names.registrations[registration.get()] = registration;
  return registration.get();
}

VOID ExUnregisterCallback(PVOID callbackRegistration) {
  if (!sim::CheckIrql(APC_LEVEL, __func__)) return;
  std::shared_ptr<Registration> registration;
  {
    Names& names = TheNames();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.registrations.find(callbackRegistration);
    if (it != names.registrations.end()) {
      // Taking the handle out under the lock lets one of two racing calls win; the other finds
      // nothing and reports a fault.
      registration = std::move(it->second);
      names.registrations.erase(it);
    }
  }
  if (!registration) {
    sim::ReportFaultF("callback", "ExUnregisterCallback of %p, which is no live registration",
                      callbackRegistration);
    return;
  }
  PCALLBACK_OBJECT object = registration->owner;
  bool wait = false;
  {
    std::lock_guard<std::mutex> guard(object->lock);
    // Snapshots may still hold the registration, and this flag makes their notifiers skip it.
    registration->removed = true;
    auto& list = object->registrations;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() == registration.get()) {
        list.erase(it);
        break;
      }
    }
    // Waiting for our own frame would never end; the routine just returns into its notifier.
    wait = registration->running > 0 && !RunningOnThisThread(registration.get());
    // Decided under the same lock as the notifier's decrement: either the count is already 0 and
    // there is no wait, or the last notifier sees the flag and sets the event.
    registration->awaited = wait;
  }
  if (wait) KeWaitForSingleObject(&registration->idle, Executive, KernelMode, FALSE, nullptr);
  // This may delete the object, whose cleanup takes the name table's lock and destroys its own, so
  // both must be released by now.
  ObDereferenceObject(object);
}

VOID ExNotifyCallback(PVOID callbackObject, PVOID argument1, PVOID argument2) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return;
  if (!IsCallbackObject(callbackObject, __func__)) return;
  auto* object = static_cast<PCALLBACK_OBJECT>(callbackObject);
  // Our own reference: a routine may drop the last other one by unregistering.
  ObReferenceObject(object);
  std::vector<std::shared_ptr<Registration>> snapshot;
  {
    std::lock_guard<std::mutex> guard(object->lock);
    // A copy lets routines register and unregister on this object during the calls. Registrations
    // added meanwhile wait for the next notification.
    snapshot = object->registrations;
  }
  for (const std::shared_ptr<Registration>& registration : snapshot) {
    {
      std::lock_guard<std::mutex> guard(object->lock);
      // Checked again for each entry, so a routine unregistered by an earlier one in this pass is
      // not called.
      if (registration->removed) continue;
      ++registration->running;
    }
    t_running.Get().push_back(registration.get());
    registration->function(registration->context, argument1, argument2);
    t_running.Get().pop_back();
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(object->lock);
      // With two notifiers inside, the first brings the count from 2 to 1 and wakes nobody; the
      // second reaches 0 and wakes the waiter.
      wake = --registration->running == 0 && registration->awaited;
    }
    // The waiter may return at once, but the snapshot still holds the registration, so the event
    // stays valid during this call.
    if (wake) KeSetEvent(&registration->idle, IO_NO_INCREMENT, FALSE);
  }
  snapshot.clear();
  ObDereferenceObject(object);
}
