# The voice-effect module of the capture side's microphone effects.
target_sources(rv_driver_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_voice_effect_module.cpp)
