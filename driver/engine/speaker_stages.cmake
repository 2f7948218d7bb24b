# Stages of the render chain that place and time the speakers and shift the karaoke pitch: the virtual
# speaker panner, bass management with speaker compensation (on the phase splitter), and the
# pitch shifter.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_speaker_pan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_virtual_speaker_panner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_bass_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_pitch_shifter.cpp)
target_link_libraries(rv_driver_engine PUBLIC rv_driver_phase_splitter)

rv_test(rv_driver_engine_speaker_stage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/virtual_speaker_panner_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/bass_manager_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/pitch_shifter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/render_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/speaker_stages_render_test.cpp
  DEPS rv_driver_engine)

# Bass management's block loops (low-band sums, large-speaker feeds, gains) are left scalar at -O2 by
# g++ 12's cost model; -O3 vectorises them. Debug trees stay unoptimised.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fx_bass_manager.cpp
  PROPERTIES COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O3>)
