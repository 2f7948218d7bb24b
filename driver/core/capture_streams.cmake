# The capture path and the pass-through path: the physical capture stream, the capture and pass-through
# wave streams and the DMA-channel emulation the wave streams share.
target_sources(rv_driver_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/phys_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_stream_dma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_stream_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_stream_exclusive.cpp)

rv_test(rv_capture_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/phys_capture_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/capture_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wave_test_support.cpp
  DEPS rv_driver_core rv_win32 rv_audio_client)
