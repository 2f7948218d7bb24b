# Program images, processes started from them, per-process module instances and ShellExecuteW.
target_sources(rv_win32 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/install_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_instances.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_images.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell.cpp)

# The test program in its three builds: plain, 32-bit, asking for administrator rights.
foreach(variant "RvTestProgram;0;0" "RvTestProgram32;1;0" "RvTestAdmin;0;1")
  list(GET variant 0 program)
  list(GET variant 1 is32Bit)
  list(GET variant 2 admin)
  rv_program(${program} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_program.cpp)
  target_compile_definitions(${program} PRIVATE RV_TEST_PROGRAM_32BIT=${is32Bit} RV_TEST_PROGRAM_ADMIN=${admin})
endforeach()

rv_test(rv_win32_program_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/program_test.cpp)
rv_module_host(rv_win32_program_tests LIBRARIES rv_win32)
add_dependencies(rv_win32_program_tests RvTestProgram RvTestProgram32 RvTestAdmin)
target_compile_definitions(rv_win32_program_tests PRIVATE
  RV_TEST_PROGRAM_DIR="$<TARGET_FILE_DIR:RvTestProgram>")
