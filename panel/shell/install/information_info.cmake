# Writes "Information.info" for the installed modules: one line a module with its version and the date of
# this build. Usage: cmake -DOUT=<file> -P information_info.cmake
string(TIMESTAMP today "%Y/%m/%d")
# The driver's version as its resource gives it.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../../../driver/core/driver_version.h" parts REGEX "kDriverVersionParts\\[4\\] = ")
string(REGEX MATCH "([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)" parts "${parts}")
if(NOT parts)
  message(FATAL_ERROR "no driver version in driver/core/driver_version.h")
endif()
set(driver_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
set(modules
  "Tessary.exe|3.0.0.6"
  "Setwright.dll|1.0.0.1"
  "Asiolink.dll|1.0.0.1"
  "RvAudio.sys|${driver_version}")
set(text "")
foreach(row IN LISTS modules)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 version)
  string(APPEND text "<Module Name=\"${name}\" Version=\"${version}\" ModifiedDate=\"${today}\"/>\n")
endforeach()
# Written beside the target and moved over it, so a reader never sees half a file.
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
