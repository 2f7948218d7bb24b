# The environment blocks by property id, for the 3D property handler's EAX sets.
target_sources(rv_driver_voice3d PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_eax_block_access.cpp)

rv_test(rv_driver_voice3d_eax_property_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/voice_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/eax_property_handler_test.cpp
          ${CMAKE_SOURCE_DIR}/driver/engine/tests/graph_test_support.cpp
  DEPS rv_driver_voice3d)
