# The system's version, settings and own modules, and the texts of its error codes.
target_sources(rv_win32 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_info.cpp)

rv_test(rv_win32_system_info_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/system_info_test.cpp
  DEPS rv_win32)
