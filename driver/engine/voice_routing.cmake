# Voice routing and voice slots: the mix a voice's node joins, the slot tables, and the 3D property
# handler's information record.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_voice_routing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_info_record.cpp)
