# Mode 2 of the voice engine: the end-fire and broadside beamformers and their spectral post-filter.
target_sources(rv_driver_voice PRIVATE ${CMAKE_CURRENT_LIST_DIR}/voip_beam_postfilter.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/voip_endfire_beamformer.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/voip_broadside_beamformer.cpp)

rv_test(rv_driver_voice_beamformer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/beam_engine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/beam_postfilter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/broadside_beamformer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/endfire_beamformer_test.cpp
  DEPS rv_driver_voice rv_hw)
