# The multichannel voice splitter between a multichannel voice and its stereo and multichannel nodes.
target_sources(rv_driver_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_voice_splitter.cpp)
rv_test(rv_driver_engine_splitter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/voice_splitter_test.cpp
  DEPS rv_driver_engine)
