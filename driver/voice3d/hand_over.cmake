# Parameters handed from request threads to the audio period: every place, preempted on the virtual clock
# and under a real second thread.
rv_test(rv_driver_hand_over_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/hand_over_test.cpp
          ${PROJECT_SOURCE_DIR}/driver/engine/tests/engine_test_support.cpp
          ${PROJECT_SOURCE_DIR}/driver/engine/tests/module_test_support.cpp
  DEPS rv_driver_voice3d rv_preempted_writes)
