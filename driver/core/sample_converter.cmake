# Sample-format converters of the capture paths, with their coefficient tables. The tables are designed at
# build time: make_converter_tables runs the design and writes them out as source the driver compiles.
rv_library(rv_converter_design
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_converter_design.cpp
  DEPS rv_dsp)
add_executable(make_converter_tables ${CMAKE_CURRENT_LIST_DIR}/make_converter_tables.cpp)
target_link_libraries(make_converter_tables PRIVATE rv_converter_design)
set(converter_tables_source ${CMAKE_CURRENT_BINARY_DIR}/sample_converter_tables.cpp)
add_custom_command(OUTPUT ${converter_tables_source}
  COMMAND make_converter_tables ${converter_tables_source}
  DEPENDS make_converter_tables)
target_sources(rv_driver_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sample_converter.cpp
  ${converter_tables_source})

rv_test(rv_sample_converter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sample_converter_test.cpp
  DEPS rv_driver_core rv_kernel rv_converter_design)
