# Fails when a source of a layer includes a header of a layer above it. The
# link checks catch upward calls; this catches upward includes that only use
# types or inline code. Run as: cmake -DROOT=<tree> -P layer_includes.cmake

# Lowest first; a folder may include its own headers and those of the folders
# before it in its chain.
set(engine_chain platform common byteio containers volumefs imagemodel optical media qcli)
# Marlow's folders are layers of their own: the readers over the storage
# model, the device manager over the readers, the windows over it all.
set(marlow_chain platform common byteio marlow/storage marlow/fs marlow/devices marlow/app)

set(failures "")
function(check_chain)
  set(below "")
  foreach(folder ${ARGN})
    list(APPEND below ${folder})
    file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
    foreach(source ${sources})
      file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
      foreach(line ${includes})
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
        if(target STREQUAL "marlow")
          string(REGEX REPLACE "^#include \"(marlow/[a-z_]+)/.*" "\\1" target "${line}")
        endif()
        list(FIND below ${target} at)
        if(at EQUAL -1)
          file(RELATIVE_PATH shown ${ROOT} ${source})
          set(failures "${failures}\n  ${shown}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_chain(${engine_chain})
check_chain(${marlow_chain})
if(failures)
  message(FATAL_ERROR "Includes that point to a higher layer:${failures}")
endif()
