# Kernel services: pool, callback objects, files, debug output, C run-time, version.
target_sources(rv_kernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version.cpp)

rv_test(rv_kernel_services_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/pool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/callback_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime_test.cpp
  DEPS rv_kernel)
