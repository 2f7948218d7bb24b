# The C run-time's file streams.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/crt_stdio.cpp)

rv_test(rv_win32_crt_stdio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/crt_stdio_test.cpp
  DEPS rv_win32)
