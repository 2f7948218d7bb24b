# The echo reverb of the engine's effect modules, made through the maker the renderer registers.
target_sources(rv_driver_voice3d PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_env_reverb_core.cpp)

rv_test(rv_driver_voice3d_module_reverb_tests
  SOURCES ${CMAKE_SOURCE_DIR}/driver/engine/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/env_reverb_core_test.cpp
  DEPS rv_driver_voice3d)
