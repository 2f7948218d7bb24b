# Mode 3 of the voice engine: the spectral gain and noise estimators and the single-channel noise reducer.
target_sources(rv_driver_voice PRIVATE ${CMAKE_CURRENT_LIST_DIR}/voip_gain_estimator.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/voip_noise_reducer.cpp)

rv_test(rv_driver_voice_noise_reducer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/gain_estimator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/noise_reducer_test.cpp
  DEPS rv_driver_voice rv_hw)
