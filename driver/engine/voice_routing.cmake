# Voice routing and voice slots: the mix a voice's node joins and the slot tables.
target_sources(rv_driver_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fx_voice_routing.cpp)
