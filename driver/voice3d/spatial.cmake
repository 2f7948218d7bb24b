# The spatial side of voices: the 3D node's spatial path and the environment send node.
target_sources(rv_driver_voice3d PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_voice_send_node.cpp)

rv_test(rv_driver_voice3d_spatial_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/voice_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/spatial_node_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/send_node_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/voice3d_audible_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/voice_environment_test.cpp
          ${CMAKE_SOURCE_DIR}/driver/engine/tests/graph_test_support.cpp
  DEPS rv_driver_voice3d rv_signal_measure)
