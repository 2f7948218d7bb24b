# The microphone effects on the capture path, from user mode to the application's capture buffer.
rv_test(rv_mic_effect_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/mic_effect_path_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client rv_hw)
add_dependencies(rv_mic_effect_path_tests rvifltr_file)
