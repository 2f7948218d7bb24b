# 3D voices on the engine side: the 3D math, the listener and the voice's 3D state, the 3D property handler.
target_sources(rv_driver_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fx_3d_math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_listener3d.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_property_handler.cpp)

rv_test(rv_driver_engine_listener3d_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/listener3d_test.cpp
  DEPS rv_driver_engine)
