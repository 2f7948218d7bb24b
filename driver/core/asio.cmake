# The ASIO private interface: the adapter's sessions, settings and rings, and the dispatch of its files.
target_sources(rv_driver_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asio_private.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asio_dispatch.cpp)

rv_test(rv_asio_private_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_test_machine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/asio_test_client.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/asio_private_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/asio_fuzz_test.cpp
  DEPS rv_driver_core rv_asiohost rv_win32)
