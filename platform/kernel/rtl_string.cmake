target_sources(rv_kernel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rtl_string.cpp)
rv_test(rv_kernel_rtl_string_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/rtl_string_test.cpp DEPS rv_kernel)
