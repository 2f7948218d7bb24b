# The audio endpoints user mode lists (with the endpoint registry) and the waveOut device messages.
target_sources(rv_win32 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_endpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waveout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_states.cpp)
