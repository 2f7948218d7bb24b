# The multichannel voice splitter between a multichannel voice and its stereo and multichannel nodes, and
# the stereo modules that bring a second stereo stream into the render node.
target_sources(rv_driver_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_voice_splitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_stereo_module.cpp)
rv_test(rv_driver_engine_splitter_stereo_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/voice_splitter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/stereo_module_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/graph_test_support.cpp
  DEPS rv_driver_engine)
