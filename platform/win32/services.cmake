# The service control manager: kernel-driver services and the loading of their images.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/services.cpp)

# A small kernel driver for the service tests, signed as the project's drivers are, and the same one
# built as a plain module (no signature record).
rv_kernel_driver(RvTestDriver OUTPUT RvTestDriver SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_driver.cpp)
rv_module(RvUnsignedDriver SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_driver.cpp)

rv_test(rv_win32_services_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/services_test.cpp)
rv_module_host(rv_win32_services_tests LIBRARIES rv_win32)
rv_driver_host(rv_win32_services_tests)
add_dependencies(rv_win32_services_tests RvTestDriver RvUnsignedDriver)
target_compile_definitions(rv_win32_services_tests PRIVATE
  RV_TEST_DRIVER_DIR="$<TARGET_FILE_DIR:RvTestDriver>")
