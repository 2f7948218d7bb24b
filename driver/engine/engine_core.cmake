# Engine core: the engine object and its interfaces, the parameter block, the event set and the voice
# contract. The graph comes from graph.cmake.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_unknown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_db_gain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_engine_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_effect_interfaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_voice.cpp)

rv_test(rv_driver_engine_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/engine_params_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/engine_db_gain_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/engine_object_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/engine_interfaces_test.cpp
  DEPS rv_driver_engine)
