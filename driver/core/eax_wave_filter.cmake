# A game's EAX requests from user mode on a render stream's 3D node, heard at the speaker jack.
rv_test(rv_eax_wave_filter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/eax_wave_filter_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client)
