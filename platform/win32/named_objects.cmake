# Named objects across processes.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/named_objects.cpp)

rv_test(rv_win32_named_objects_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/named_objects_test.cpp
  DEPS rv_win32)
