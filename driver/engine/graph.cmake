# Processing graph: mix nodes with their multirate stages, node links, the matrix decoder modules and
# the environment reverb node. The render node comes from render.cmake.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_graph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_node_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_rate_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_mix_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_mix_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_environment_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_decoder_module.cpp)

rv_test(rv_driver_engine_graph_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/graph_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/graph_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/mix_stage_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/frame_bounds_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/decoder_module_test.cpp
  DEPS rv_driver_engine)
