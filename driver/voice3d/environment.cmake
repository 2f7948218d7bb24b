# The listener's environment: preset tables, listener and per-voice environment parameters and the
# environment reverb, with the graph's environment step run on them.
target_sources(rv_driver_voice3d PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_environment_presets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_listener_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_env_reverb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_environment_makers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_voice3d_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_voice_env_params.cpp)

rv_test(rv_driver_voice3d_environment_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/environment_presets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/listener_params_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/env_reverb_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/voice_env_params_test.cpp
  DEPS rv_driver_voice3d)

rv_test(rv_driver_voice3d_environment_graph_tests
  SOURCES ${CMAKE_SOURCE_DIR}/driver/engine/tests/graph_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/environment_graph_test.cpp
  DEPS rv_driver_voice3d)
