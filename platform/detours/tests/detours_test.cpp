/*
 * Exercises transactions on a made-up patchable function, Scale, which multiplies by ten, and a
 * detour that adds one to the result. The fixture registers the function and creates two
 * processes; a ProcessScope chooses which of them is calling. The returned value and two call
 * counters together show which path a call took.
 */
#include "platform/detours/detours.h"

#include <gtest/gtest.h>

#include "platform/win32/detour_table.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"

namespace {

int g_implementationCalls = 0;
int g_detourCalls = 0;

int ScaleImplementation(int value) {
  ++g_implementationCalls;
  return value * 10;
}

// A patchable function as the system's are made.
int Scale(int value) {
  // The lookup happens on every call and depends on the current process, so one function can be
  // detoured in one process and plain in another.
  if (auto detour = sim::DetourOf(&Scale)) return detour(value);
  return ScaleImplementation(value);
}

// Never registered, so it serves both as a target that can't be patched and as a detour that isn't
// the installed one.
int NotAnEntry(int value) { return value; }

using ScaleFunction = int (*)(int);
// The pointer that transactions rewrite: the entry at first, the implementation once the detour is
// committed.
ScaleFunction RealScale = &Scale;

int DetouredScale(int value) {
  ++g_detourCalls;
  // Calling Scale by name here would find the detour again and recurse without end.
  return RealScale(value) + 1;
}

class DetoursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = sim::CreateUserProcess("game", true);
    other_ = sim::CreateUserProcess("other", true);
    // A test may end with the pointer still rewritten, as EndingProcessDropsItsDetours does, so it
    // is reset for the next one.
    RealScale = &Scale;
    g_implementationCalls = g_detourCalls = 0;
  }
  void TearDown() override {
    sim::EndUserProcess(game_);
    sim::EndUserProcess(other_);
  }
  void** Target() { return reinterpret_cast<void**>(&RealScale); }
  void* Detour() { return reinterpret_cast<void*>(&DetouredScale); }

  // A member, so that the entry is registered before SetUp and for the whole of each test.
  sim::DetourEntryRegistration entry_{&Scale, &ScaleImplementation};
  PEPROCESS game_ = nullptr;
  PEPROCESS other_ = nullptr;
};

TEST_F(DetoursTest, CommitDetoursOnlyTheCallingProcessAndDetachRestores) {
  {
    sim::ProcessScope scope(game_);
    DetourRestoreAfterWith();
    ASSERT_EQ(DetourTransactionBegin(), LONG(NO_ERROR));
    EXPECT_EQ(DetourUpdateThread(nullptr), LONG(NO_ERROR));
    ASSERT_EQ(DetourAttach(Target(), Detour()), LONG(NO_ERROR));
    EXPECT_EQ(reinterpret_cast<void*>(RealScale), reinterpret_cast<void*>(&Scale));  // pending only
    ASSERT_EQ(DetourTransactionCommit(), LONG(NO_ERROR));
    EXPECT_EQ(reinterpret_cast<void*>(RealScale), reinterpret_cast<void*>(&ScaleImplementation));
    // 4 * 10 from the implementation, plus 1 from the detour.
    EXPECT_EQ(Scale(4), 41);  // through the detour, whose own call reaches the code once
    EXPECT_EQ(g_detourCalls, 1);
    EXPECT_EQ(g_implementationCalls, 1);
  }
  {
    sim::ProcessScope scope(other_);
    // RealScale is shared by both processes in this test, but the call goes through Scale, which
    // finds no detour for this one.
    EXPECT_EQ(Scale(4), 40);
    EXPECT_EQ(g_detourCalls, 1);
  }
  {
    sim::ProcessScope scope(game_);
    ASSERT_EQ(DetourTransactionBegin(), LONG(NO_ERROR));
    // The pointer holds the implementation now; another detour is not the installed one.
    EXPECT_EQ(DetourDetach(Target(), reinterpret_cast<void*>(&NotAnEntry)), LONG(ERROR_INVALID_BLOCK));
    ASSERT_EQ(DetourDetach(Target(), Detour()), LONG(NO_ERROR));
    ASSERT_EQ(DetourTransactionCommit(), LONG(NO_ERROR));
    EXPECT_EQ(reinterpret_cast<void*>(RealScale), reinterpret_cast<void*>(&Scale));
    EXPECT_EQ(Scale(4), 40);
    EXPECT_EQ(g_detourCalls, 1);
  }
}

TEST_F(DetoursTest, RefusalsAndAbort) {
  sim::ProcessScope scope(game_);
  // Without an open transaction the state is refused before the arguments are looked at, so even a
  // valid attach fails.
  EXPECT_EQ(DetourAttach(Target(), Detour()), LONG(ERROR_INVALID_OPERATION));
  EXPECT_EQ(DetourTransactionCommit(), LONG(ERROR_INVALID_OPERATION));
  EXPECT_EQ(DetourTransactionAbort(), LONG(ERROR_INVALID_OPERATION));
  ASSERT_EQ(DetourTransactionBegin(), LONG(NO_ERROR));
  EXPECT_EQ(DetourTransactionBegin(), LONG(ERROR_INVALID_OPERATION));
  ScaleFunction notEntry = &NotAnEntry;
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&notEntry), Detour()), LONG(ERROR_INVALID_BLOCK));
  EXPECT_EQ(DetourAttach(nullptr, Detour()), LONG(ERROR_INVALID_BLOCK));
  ASSERT_EQ(DetourAttach(Target(), Detour()), LONG(NO_ERROR));
  {
    // Another process has a transaction of its own.
    sim::ProcessScope otherScope(other_);
    // Succeeds although the first process's transaction is still open, and aborting it must leave
    // that one's queue alone.
    EXPECT_EQ(DetourTransactionBegin(), LONG(NO_ERROR));
    EXPECT_EQ(DetourTransactionAbort(), LONG(NO_ERROR));
  }
  ASSERT_EQ(DetourTransactionAbort(), LONG(NO_ERROR));
  EXPECT_EQ(reinterpret_cast<void*>(RealScale), reinterpret_cast<void*>(&Scale));
  // The queued attach was dropped, so the call goes straight to the implementation.
  EXPECT_EQ(Scale(2), 20);
  EXPECT_EQ(g_detourCalls, 0);
  EXPECT_EQ(DetourTransactionBegin(), LONG(NO_ERROR));  // the abort ended it
  EXPECT_EQ(DetourTransactionAbort(), LONG(NO_ERROR));
}

TEST_F(DetoursTest, EndingProcessDropsItsDetours) {
  {
    sim::ProcessScope scope(game_);
    DetourTransactionBegin();
    DetourAttach(Target(), Detour());
    DetourTransactionCommit();
  }
  // Asked from outside any scope, so the process is named explicitly.
  EXPECT_NE(sim::ProcessDetour(game_, reinterpret_cast<void*>(&Scale)), nullptr);
  sim::EndUserProcess(game_);
  EXPECT_EQ(sim::ProcessDetour(game_, reinterpret_cast<void*>(&Scale)), nullptr);
  // Keeps TearDown from ending the same process a second time.
  game_ = nullptr;
}

}  // namespace
