# Common flags and small helpers for the project's libraries, programs and tests.

add_library(rv_flags INTERFACE)
target_include_directories(rv_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(rv_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(RV_WERROR)
  target_compile_options(rv_flags INTERFACE -Werror)
endif()
if(RV_SANITIZE)
  target_compile_options(rv_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(rv_flags INTERFACE -fsanitize=address,undefined)
endif()
if(RV_TSAN)
  if(RV_SANITIZE)
    message(FATAL_ERROR "RV_TSAN and RV_SANITIZE cannot be combined in one tree")
  endif()
  target_compile_options(rv_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(rv_flags INTERFACE -fsanitize=thread)
endif()
target_link_libraries(rv_flags INTERFACE Threads::Threads)
# Every test program links the simulated PC whole; compressed debug sections keep the trees a few GB each.
target_link_options(rv_flags INTERFACE "LINKER:--compress-debug-sections=zlib")

# rv_library(<name> [SOURCES ...] [DEPS ...]): a static library of the project.
function(rv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC rv_flags ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE rv_flags ${ARG_DEPS})
  endif()
endfunction()

# rv_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds]): a GoogleTest program; every test case runs as its
# own CTest test, so process-wide state of the simulated PC starts fresh for each. TIMEOUT (default 300) is
# for programs whose cases take minutes in the unoptimised sanitizer tree.
function(rv_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rv_flags rv_testing ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# rv_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program under bench/.
function(rv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rv_flags ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# rv_module(<name> SOURCES ... [DEPS ...]): a DLL of the system, the shared library "<name>.dll" that
# LoadLibraryW finds by file name. It links no platform library: its platform calls resolve against the
# program that loads it, which is an rv_module_host.
function(rv_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rv_flags ${ARG_DEPS})
  # Each process loads its own instance of a module: no object may be shared between instances.
  target_compile_options(${name} PRIVATE -fno-gnu-unique)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll")
endfunction()

# rv_program(<name> SOURCES ... [DEPS ...]): a program image "<name>.exe" (RV_PROGRAM_IMAGE in
# platform/win32/process_images.h) that CreateProcessW starts once it is installed in a machine; like a
# module, its platform calls resolve against the program that runs it.
function(rv_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rv_flags ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fno-gnu-unique)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".exe")
endfunction()

# rv_own_cxx_runtime(<target> [PRIVATE]): the target carries its own C++ runtime, so that it starts without
# mapping and binding the shared one; PRIVATE keeps the runtime's symbols out of what a module exports. Not
# under the sanitizers, whose runtimes replace the C++ allocation calls.
function(rv_own_cxx_runtime target)
  cmake_parse_arguments(ARG "PRIVATE" "" "" ${ARGN})
  if(RV_SANITIZE OR RV_TSAN)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  if(ARG_PRIVATE)
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a")
  endif()
endfunction()

# rv_module_host(<target> LIBRARIES ...): lets <target> load modules: it exports its symbols and links the
# given platform libraries whole, so that every call a module makes finds the program's one copy.
function(rv_module_host target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  foreach(library ${ARG_LIBRARIES})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  endforeach()
endfunction()

# rv_kernel_driver(<name> OUTPUT <file name without .sys> SOURCES ... [DEPS ...]): a kernel-driver image
# "<file>.sys" that the service control manager (platform/win32/services.h) loads; the build adds its
# signature record. Like a module, its platform calls resolve against the program that runs it.
function(rv_kernel_driver name)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/platform/kernel/driver_signature.cpp)
  target_link_libraries(${name} PRIVATE rv_flags ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fno-gnu-unique)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT} SUFFIX ".sys")
endfunction()

# rv_driver_host(<target>): lets a module host (rv_module_host) load kernel drivers too: every call of the
# kernel's library is exported, whether the host itself uses it or not.
function(rv_driver_host target)
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:rv_kernel>"
                      "LINKER:--no-whole-archive")
  add_dependencies(${target} rv_kernel)
endfunction()

# rv_skin_art(<target> DESCRIPTION <file> OUTPUT_DIR <folder>): draws the images of a skin-art description
# (tools/skinart) into <folder> at build time; <target>, built by default, stands for them, and
# <folder>/<target>.list names them.
function(rv_skin_art target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;OUTPUT_DIR" "" ${ARGN})
  set(list_file ${ARG_OUTPUT_DIR}/${target}.list)
  add_custom_command(OUTPUT ${list_file}
    # The text engine's font set-up runs on a worker the race detector cannot follow (scripts/tsan.supp).
    COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp
            $<TARGET_FILE:skinart> ${ARG_DESCRIPTION} ${ARG_OUTPUT_DIR} --list ${list_file}
    DEPENDS skinart ${ARG_DESCRIPTION}
    COMMENT "Drawing the images of ${ARG_DESCRIPTION}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${list_file})
endfunction()
