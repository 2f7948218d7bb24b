# User-mode threads with priorities, the multimedia clock, debugger output, message boxes, modules on
# dlopen and the COM runtime.
target_sources(rv_win32 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mmsystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detour_table.cpp)
target_link_libraries(rv_win32 PUBLIC ${CMAKE_DL_LIBS})

# A small in-process server that the module and COM tests load by name.
rv_module(RvComTestServer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/com_test_server.cpp)

rv_test(rv_win32_user_runtime_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/user_runtime_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/com_test.cpp)
rv_module_host(rv_win32_user_runtime_tests LIBRARIES rv_win32)
add_dependencies(rv_win32_user_runtime_tests RvComTestServer)
target_compile_definitions(rv_win32_user_runtime_tests PRIVATE
  RV_TEST_MODULE_DIR="$<TARGET_FILE_DIR:RvComTestServer>")
