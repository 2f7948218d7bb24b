# DirectSound 3D requests on render pins of the wave filter, heard at the jacks.
rv_test(rv_wave_filter_3d_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_filter_3d_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client)
add_dependencies(rv_wave_filter_3d_tests rvifltr_file)
