# The RPC run-time's UUID conversion.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rpc.cpp)

rv_test(rv_win32_rpc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/rpc_test.cpp
  DEPS rv_win32)
