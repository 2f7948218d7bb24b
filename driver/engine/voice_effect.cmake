# The engine's effect modules: the voice-effect module of the capture side's microphone effects and the
# environment-reverb module, with their echo reverb's contract.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_module_reverb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_voice_effect_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_module.cpp)

# The modules run with the voice renderer's echo reverb.
rv_test(rv_driver_engine_voice_effect_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/module_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/voice_effect_module_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/effect_module_test.cpp
  DEPS rv_driver_voice3d)
