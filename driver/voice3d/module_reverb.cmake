# The echo reverb of the engine's effect modules, made through the maker the renderer registers.
target_sources(rv_driver_voice3d PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_env_reverb_core.cpp)
