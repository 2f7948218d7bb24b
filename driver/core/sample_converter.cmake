# Sample-format converters of the capture paths, with their coefficient tables.
target_sources(rv_driver_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sample_converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_converter_tables.cpp)

rv_test(rv_sample_converter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sample_converter_test.cpp
  DEPS rv_driver_core rv_kernel)
