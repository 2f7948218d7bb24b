# Render node and render pass: the rate stages and the dither, the fold-downs, the switched stages with
# their cross-fades.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_render_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_output_stages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_dither.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_fold_downs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_cross_fade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_render_effects.cpp)

rv_test(rv_driver_engine_render_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/render_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/render_node_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/output_stages_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/fold_down_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/cross_fade_test.cpp
  DEPS rv_driver_engine)
