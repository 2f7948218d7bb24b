# The surround and decoder chain driven through the wave filter on the simulated PC.
rv_test(rv_surround_driver_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/surround_driver_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client)
