# The service control manager: kernel-driver services and the loading of their images.
target_sources(rv_win32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/services.cpp)
