# Effect base class and handles, and the DSP toolkit (cached FFT objects, band filters).
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_effect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_dsp_toolkit.cpp)

rv_test(rv_driver_engine_base_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/effect_base_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/effect_handle_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/toolkit_fft_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/toolkit_band_filter_test.cpp
  DEPS rv_driver_engine)
