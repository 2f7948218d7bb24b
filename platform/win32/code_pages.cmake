# Code-page conversions of 8-bit texts.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/code_pages.cpp)

rv_test(rv_win32_code_pages_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/code_pages_test.cpp
  DEPS rv_win32)
