# The headphone room stage's room swap once more under ThreadSanitizer: a thread requests rooms while
# periods run. Only the stage and its test are instrumented (the swap's synchronisation lives in the stage);
# the rest of the engine links as it is. Not in the address-sanitizer tree, which cannot carry both.
if(NOT RV_SANITIZE)
  add_executable(rv_driver_engine_headphone_room_tsan_tests
    ${CMAKE_CURRENT_LIST_DIR}/fx_headphone_room_stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/coefficient_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/headphone_room_stage_test.cpp)
  target_link_libraries(rv_driver_engine_headphone_room_tsan_tests PRIVATE
    rv_flags rv_testing rv_driver_engine rv_rvifltr rv_machine GTest::gtest GTest::gmock)
  target_compile_options(rv_driver_engine_headphone_room_tsan_tests PRIVATE -fsanitize=thread)
  target_link_options(rv_driver_engine_headphone_room_tsan_tests PRIVATE -fsanitize=thread)
  add_dependencies(rv_driver_engine_headphone_room_tsan_tests rvifltr_file)
  target_compile_definitions(rv_driver_engine_headphone_room_tsan_tests PRIVATE
    RV_RVIFLTR_FILE="${PROJECT_BINARY_DIR}/outside/rvifltr/RviFltr.dll")
  gtest_discover_tests(rv_driver_engine_headphone_room_tsan_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*RoomRequestsWhilePeriodsRun*" TEST_PREFIX "tsan."
    PROPERTIES TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
