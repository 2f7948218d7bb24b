# The all-pass crossover of bass management and the matrix decoders, a primitive beside the engine's other
# signal blocks. It stands alone so that the decoders can link it without the engine: it needs nothing but
# the engine's allocator header.
rv_library(rv_driver_phase_splitter SOURCES ${CMAKE_CURRENT_LIST_DIR}/fx_phase_splitter.cpp)
rv_test(rv_driver_phase_splitter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/phase_splitter_test.cpp DEPS rv_driver_phase_splitter)
# The crossovers' four- and eight-lane groups use the kit's interleaving and lane checks; their
# eight-lane form is built for processors that have fused multiply-add, and no operation may fuse.
target_link_libraries(rv_driver_phase_splitter PUBLIC rv_dsp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fx_phase_splitter.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
