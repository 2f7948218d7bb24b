# The microphone-array setting of capture filters, which runs the voice engine over the microphone pair.
target_sources(rv_driver_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mic_array_setting.cpp)
target_link_libraries(rv_driver_core PUBLIC rv_driver_voice)

rv_test(rv_mic_array_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/mic_array_setting_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client rv_hw
  TIMEOUT 900)
