# Hardware access: ports, mapped device registers, a process's direct port access.
target_sources(rv_kernel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hal.cpp)
