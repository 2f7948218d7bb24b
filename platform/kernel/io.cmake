# I/O manager, MDLs and user mappings, the registry.
target_sources(rv_kernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security.cpp)

rv_test(rv_kernel_io_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mdl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/registry_test.cpp
  DEPS rv_kernel)
