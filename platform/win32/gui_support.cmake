# What the window manager needs of the user-mode API: thread and process end listeners, critical
# sections, global memory blocks and multimedia timers.
target_sources(rv_win32 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/user_lifetime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/critical_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/global_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multimedia_timer.cpp)

rv_test(rv_win32_gui_support_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/gui_support_test.cpp
  DEPS rv_win32)
