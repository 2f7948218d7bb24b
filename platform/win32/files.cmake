# Drives, paths, files, folders and their listing on the machine directory.
target_sources(rv_win32 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find.cpp)

rv_test(rv_win32_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/files_test.cpp
  DEPS rv_win32)
