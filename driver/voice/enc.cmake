# Two-microphone noise cancellation (mode 5) and its spectral post-filter.
target_sources(rv_driver_voice PRIVATE ${CMAKE_CURRENT_LIST_DIR}/voip_enc_postfilter.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/voip_enc.cpp)

rv_test(rv_driver_voice_enc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/enc_postfilter_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/enc_test.cpp
  DEPS rv_driver_voice rv_hw)
