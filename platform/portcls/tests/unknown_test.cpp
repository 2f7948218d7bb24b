// The object base drivers build on: reference counting, aggregation, queries and the pool behind objects.

#include "platform/portcls/unknown.h"

#include <gtest/gtest.h>

#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kTag = sim::PoolTagFromString("UnkT");
// {6E0C1A53-93B7-4F1E-8B35-2D1E0C9B7A41}
constexpr IID IID_ITestThing = {0x6E0C1A53, 0x93B7, 0x4F1E, {0x8B, 0x35, 0x2D, 0x1E, 0x0C, 0x9B, 0x7A, 0x41}};
constexpr IID IID_IOtherThing = {
    0x6E0C1A53, 0x93B7, 0x4F1E, {0x8B, 0x35, 0x2D, 0x1E, 0x0C, 0x9B, 0x7A, 0x42}};

struct ITestThing : IUnknown {
  virtual int Value() = 0;
};

class Thing : public CUnknown, public ITestThing {
 public:
  DECLARE_STD_UNKNOWN()
  explicit Thing(PUNKNOWN outer) : CUnknown(outer) {}
  // The last release has already put the count back to 1 when this runs, so the pair below goes 1,
  // 2, 1 and stops short of zero. Had the count stayed at 0, it would go 0, 1, 0 and delete the
  // object again.
  ~Thing() override {
    // A release while the object is going must not destroy it a second time.
    NonDelegatingAddRef();
    NonDelegatingRelease();
    ++destroyed;
  }
  int Value() override { return value; }
  int value = 0;
  // Shared by the whole test program, so a test that checks it resets it first.
  static inline int destroyed = 0;
};

NTSTATUS Thing::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // The cast picks the ITestThing part of the object; the caller reads the untyped result as that
  // interface, so a plain `this` would hand out the wrong address.
  if (IsEqualGUID(iid, IID_ITestThing)) return PcAnswerInterface(static_cast<ITestThing*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

TEST(PcUnknownTest, CountsFromZeroAndTheLastReleaseReturnsTheZeroedBlockToThePool) {
  Thing::destroyed = 0;
  auto* thing = new (NonPagedPool, kTag) Thing(nullptr);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->value, 0) << "zero-filled";
  EXPECT_EQ(thing->ReferenceCount(), 0);
  EXPECT_EQ(sim::PoolLiveCount(kTag), 1u);
  EXPECT_EQ(thing->AddRef(), 1u);
  ITestThing* asThing = nullptr;
  ASSERT_EQ(thing->QueryInterface(IID_ITestThing, (PVOID*)&asThing), STATUS_SUCCESS);
  EXPECT_EQ(asThing, static_cast<ITestThing*>(thing));
  EXPECT_EQ(thing->ReferenceCount(), 2);
  // Starts non-null, so the null check below proves that the failed query wrote the result.
  PVOID other = &other;
  EXPECT_EQ(thing->QueryInterface(IID_IOtherThing, &other), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);
  // Both pointers lead to one count: 2 to 1 here, then 1 to 0 through the other.
  EXPECT_EQ(asThing->Release(), 1u);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(Thing::destroyed, 1);
  EXPECT_EQ(sim::PoolLiveCount(kTag), 0u);
}

TEST(PcUnknownTest, AnAggregatedObjectPassesItsInterfacesCallsToTheOuterUnknown) {
  auto* outer = new (NonPagedPool, kTag) Thing(nullptr);
  outer->AddRef();
  auto* inner = new (NonPagedPool, kTag) Thing(static_cast<ITestThing*>(outer));
  // The inner object's lifetime hangs on this unknown, because AddRef through its interfaces
  // counts on the outer object.
  PUNKNOWN innerUnknown = inner->NonDelegatingUnknown();
  innerUnknown->AddRef();
  inner->value = 7;
  ITestThing* found = nullptr;
  // Through the inner object's interface the outer one answers; through its own unknown it answers itself.
  ASSERT_EQ(static_cast<ITestThing*>(inner)->QueryInterface(IID_ITestThing, (PVOID*)&found), STATUS_SUCCESS);
  // 0 is the outer object's value; the inner one was set to 7.
  EXPECT_EQ(found->Value(), 0);
  found->Release();
  ASSERT_EQ(innerUnknown->QueryInterface(IID_ITestThing, (PVOID*)&found), STATUS_SUCCESS);
  EXPECT_EQ(found->Value(), 7);
  EXPECT_EQ(outer->ReferenceCount(), 2) << "the inner interface's reference went to the outer object";
  // Drops the outer count from 2 to 1, and must come before the inner object goes, since `found`
  // points into it.
  found->Release();
  innerUnknown->Release();
  outer->Release();
  EXPECT_EQ(sim::PoolLiveCount(kTag), 0u);
}

TEST(PcUnknownTest, ANewWithoutPoolGivesNull) {
  sim::PoolFailAll(kTag, true);
  EXPECT_EQ(new (NonPagedPool, kTag) Thing(nullptr), nullptr);
  // The switch outlasts the test body, so it is turned off for later allocations with this tag.
  sim::PoolFailAll(kTag, false);
}

}  // namespace
