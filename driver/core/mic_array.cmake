# The microphone-array setting of capture filters, which runs the voice engine over the microphone pair.
target_sources(rv_driver_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mic_array_setting.cpp)
target_link_libraries(rv_driver_core PUBLIC rv_driver_voice)
