# The coefficient file reader and the headphone room stage that renders its rooms.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_coefficient_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_headphone_room_stage.cpp)
# The stage's spectral products run on every block; let the compiler vectorise them.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fx_headphone_room_stage.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")

rv_test(rv_driver_engine_headphone_room_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/coefficient_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/coefficient_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/headphone_room_stage_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/render_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/headphone_room_render_test.cpp
  DEPS rv_driver_engine rv_rvifltr rv_machine rv_preempted_writes)
add_dependencies(rv_driver_engine_headphone_room_tests rvifltr_file)
target_compile_definitions(rv_driver_engine_headphone_room_tests PRIVATE
  RV_RVIFLTR_FILE="${PROJECT_BINARY_DIR}/outside/rvifltr/RviFltr.dll")
