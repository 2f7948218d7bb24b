# Modes 1 and 0 of the voice engine: the echo canceller with its delay estimation, and the echo-cancelling
# array processor that beamforms the two echo-free microphones.
target_sources(rv_driver_voice PRIVATE ${CMAKE_CURRENT_LIST_DIR}/voip_echo_canceller.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/voip_aec_array.cpp)

rv_test(rv_driver_voice_echo_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/echo_canceller_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/aec_array_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/echo_engine_test.cpp
  DEPS rv_driver_voice rv_hw
  TIMEOUT 900)
