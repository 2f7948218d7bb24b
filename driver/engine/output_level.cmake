# The render chain's ten-band equaliser with its band meters, and the smart-volume stage (output limiter
# and loudness leveller) with its weighting tables (fx_loudness_weighting_taps.inc, made by
# tools/fx_loudness_weighting_design.cpp).
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_equalizer_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_smart_volume.cpp)

rv_test(rv_driver_engine_output_level_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/render_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/equalizer_stage_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/smart_volume_test.cpp
  DEPS rv_driver_engine rv_signal_measure)

# The speaker chain's stages against the hashes of their output before they were vectorised.
rv_test(rv_driver_engine_stage_hash_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/render_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/stage_output_hash_test.cpp
  DEPS rv_driver_engine
  TIMEOUT 900)

# The sixteen-lane paths are built for processors that have fused multiply-add: no operation may fuse, so
# that every lane keeps the arithmetic of the scalar forms.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fx_equalizer_stage.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
