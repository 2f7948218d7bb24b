# The voice-effect module of the capture side's microphone effects.
target_sources(rv_driver_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_voice_effect_module.cpp)

rv_test(rv_driver_engine_voice_effect_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/voice_effect_module_test.cpp
  DEPS rv_driver_engine)
