// Service groups: the streams a miniport's notification serves together.

#include <algorithm>
#include <vector>

#include "platform/portcls/portcls_internal.h"

namespace sim::pc {
namespace {

// lock_ guards members_, and the list holds a reference on each sink until RemoveMember or the
// destructor gives it back.
class ServiceGroup final : public CUnknown, public IServiceGroup {
 public:
  DECLARE_STD_UNKNOWN()

  explicit ServiceGroup(PUNKNOWN outer) : CUnknown(outer) {
    KeInitializeSpinLock(&lock_);
    KeInitializeDpc(&dpc_, Deferred, this);
  }

  ~ServiceGroup() override {
    // The DPC carries a pointer to this group, so a queued one is taken back and a running one
    // waited for before the members go. The wait is possible only below DISPATCH_LEVEL.
    KeRemoveQueueDpc(&dpc_);
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) KeFlushQueuedDpcs();
    for (PSERVICESINK member : members_) member->Release();
  }

  // At DISPATCH_LEVEL the members are served now; below it, from the group's DPC.
  void RequestService() override {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
      KeInsertQueueDpc(&dpc_, nullptr, nullptr);
      return;
    }
    // The lock is held while the members run, so a sink must not call AddMember or RemoveMember on
    // this group from its RequestService: spin locks don't nest, and the processor would wait for
    // itself.
    KeAcquireSpinLockAtDpcLevel(&lock_);
    for (PSERVICESINK member : members_) member->RequestService();
    KeReleaseSpinLockFromDpcLevel(&lock_);
  }

  NTSTATUS AddMember(PSERVICESINK ServiceSink) override {
    if (!ServiceSink) return STATUS_INVALID_PARAMETER;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    // Adding a sink twice succeeds and changes nothing, so one RemoveMember takes it out again.
    const bool known = std::find(members_.begin(), members_.end(), ServiceSink) != members_.end();
    if (!known) {
      ServiceSink->AddRef();
      members_.push_back(ServiceSink);
    }
    KeReleaseSpinLock(&lock_, irql);
    return STATUS_SUCCESS;
  }

  void RemoveMember(PSERVICESINK ServiceSink) override {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    auto it = std::find(members_.begin(), members_.end(), ServiceSink);
    const bool known = it != members_.end();
    if (known) members_.erase(it);
    KeReleaseSpinLock(&lock_, irql);
    // Released outside the lock, since a last release runs the sink's destructor.
    if (known) ServiceSink->Release();
  }

 private:
  // DPCs run at DISPATCH_LEVEL, so this second call takes the direct branch.
  static void Deferred(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<ServiceGroup*>(context)->RequestService();
  }

  KSPIN_LOCK lock_ = 0;
  KDPC dpc_;
  std::vector<PSERVICESINK> members_;  // referenced
};

NTSTATUS ServiceGroup::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  // IServiceGroup derives from IServiceSink, so one pointer answers both.
  if (IsEqualGUID(iid, IID_IServiceGroup) || IsEqualGUID(iid, IID_IServiceSink))
    return PcAnswerInterface(static_cast<IServiceGroup*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

}  // namespace
}  // namespace sim::pc

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown) {
  if (!OutServiceGroup) return STATUS_INVALID_PARAMETER;
  auto* group = new (NonPagedPool, sim::pc::kTagServiceGroup) sim::pc::ServiceGroup(OuterUnknown);
  *OutServiceGroup = group;
  if (!group) return STATUS_INSUFFICIENT_RESOURCES;
  group->AddRef();
  return STATUS_SUCCESS;
}
