/*
 * Installs fault capture before running the GoogleTest tests.
 */
#include <gtest/gtest.h>

#include "platform/testing/fault_capture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  sim::testing::InstallFaultCapture();
  return RUN_ALL_TESTS();
}
