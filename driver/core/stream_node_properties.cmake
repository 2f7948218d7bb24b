# Node property requests that come on a render pin and reach its stream.
rv_test(rv_stream_node_property_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/stream_node_properties_test.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client)
