# The driver's global reverb from user mode to the speaker jack.
rv_test(rv_global_reverb_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/global_reverb_path_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client)
