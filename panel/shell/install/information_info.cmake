# Writes "Information.info" for the installed modules: one line a module with its version and the date of
# this build. Usage: cmake -DOUT=<file> -P information_info.cmake
string(TIMESTAMP today "%Y/%m/%d")
set(modules
  "Tessary.exe|3.0.0.6"
  "Setwright.dll|1.0.0.1"
  "Asiolink.dll|1.0.0.1"
  "RvAudio.sys|6.0.1.0")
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
