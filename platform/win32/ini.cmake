# Private-profile (INI) files.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ini.cpp)

rv_test(rv_win32_ini_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ini_test.cpp
  DEPS rv_win32)
