# The wave filter's effect-setting objects, its format, environment and global reverb values, and the
# private property set that reaches them.
target_sources(rv_driver_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/effect_setting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effect_settings_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effect_settings_surround.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effect_settings_microphone.cpp
  ${CMAKE_CURRENT_LIST_DIR}/global_reverb_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_environment_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_effect_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_filter_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_filter_properties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_node_properties.cpp)

rv_test(rv_effect_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/effect_settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/global_reverb_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/mic_effect_setting_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client)
