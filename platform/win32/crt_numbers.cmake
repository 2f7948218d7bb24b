# The C run-time's number parsing of wide texts.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/crt_numbers.cpp)

rv_test(rv_win32_crt_numbers_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/crt_numbers_test.cpp
  DEPS rv_win32)
