# The layer check: cmake -DSRC=<src folder> -P check_layers.cmake
#
# Each file under src/ belongs to the layer of its folder; an #include "..."
# may name a file of its own layer or of a lower one, never a higher one.
# Layers, lowest first (src/main.cpp counts as start-up):
#   base (src/base)  vm (src/vm)  toolkit (src/window/toolkit)
#   window (src/window)  objects (src/objects)  bifs (src/bifs)
#   startup (src/startup)
# Only the toolkit may include Qt's headers (<Q...>, <qt...>).
# Fails with one line per offending include.
if(NOT SRC)
  message(FATAL_ERROR "check_layers.cmake: pass -DSRC=<src folder>")
endif()

get_filename_component(SRC "${SRC}" ABSOLUTE)
set(layers base vm toolkit window objects bifs startup)

# The layer of a path relative to src/; empty when it is none of them.
function(layer_of path out)
  if(path MATCHES "^window/toolkit/")
    set(l toolkit)
  elseif(path MATCHES "^(base|vm|window|objects|bifs|startup)/")
    set(l ${CMAKE_MATCH_1})
  elseif(path STREQUAL "main.cpp")
    set(l startup)
  else()
    set(l "")
  endif()
  set(${out} ${l} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.def)
set(faults "")
foreach(f ${files})
  layer_of(${f} from)
  if(from STREQUAL "")
    continue()
  endif()
  list(FIND layers ${from} from_rank)
  file(STRINGS ${SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target ${CMAKE_MATCH_1})
      layer_of(${target} to)
      if(to STREQUAL "")
        continue()
      endif()
      list(FIND layers ${to} to_rank)
      if(to_rank GREATER from_rank)
        string(APPEND faults "  ${f} (${from}) includes ${target} (${to})\n")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]*|qt[^>]*)[/>]")
      if(NOT from STREQUAL "toolkit")
        string(APPEND faults "  ${f} (${from}) includes a Qt header: ${line}\n")
      endif()
    endif()
  endforeach()
endforeach()

if(NOT faults STREQUAL "")
  message(FATAL_ERROR "layer check: includes that run up the layers (base < vm < toolkit < window < objects < bifs < startup), or Qt outside the toolkit:\n${faults}")
endif()
