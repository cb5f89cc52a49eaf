# Fails when a source of a layer includes a header of a layer above it. The
# link checks catch upward calls; this catches upward includes that only use
# types or inline code. Every build runs it (the layer_includes target), and so
# does the LayerIncludes test: cmake -DROOT=<tree> -P layer_includes.cmake

# Lowest first; a folder may include its own headers and those of the folders
# before it in its chain.
set(engine_chain platform common byteio containers volumefs imagemodel boot optical media document qcli)
# Marlow's folders are layers of their own: the storage model over the base
# (settings, log, texts, records), the readers over the storage model, the
# device manager over the readers, the windows over it all.
set(marlow_chain platform common byteio marlow/base marlow/storage marlow/fs marlow/devices marlow/app)
# Quarnell's windows over the engine: the translation engine, the dialogs, the
# main window.
set(ui_chain platform common byteio containers volumefs imagemodel boot optical media document ui/language ui/dialogs ui/main)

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
        if(target STREQUAL "marlow" OR target STREQUAL "ui")
          string(REGEX REPLACE "^#include \"((marlow|ui)/[a-z_]+)/.*" "\\1" target "${line}")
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
check_chain(${ui_chain})

# Qt is for the windows only: the engine, qcli and Marlow's lower layers
# include none of it.
foreach(folder ${engine_chain} document qvdd marlow/base marlow/storage marlow/fs marlow/devices)
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} qt_includes REGEX "^#include <Q")
    if(qt_includes)
      file(RELATIVE_PATH shown ${ROOT} ${source})
      set(failures "${failures}\n  ${shown}: Qt outside the windows")
    endif()
  endforeach()
endforeach()

# The image control is the engine's own: the layers that build and lay out
# images (and the derived documents of boot/ and media/) include its header,
# and every front end reaches it through document/.
set(control_header "imagemodel/quarnell_control.h")
set(control_allowed "^(imagemodel|volumefs|document|boot|media)/|^optical/(stream_layout|stream_sources|cd_output_control|burn_compilation)\\.(h|cpp)$")
file(GLOB top_entries RELATIVE ${ROOT} ${ROOT}/*)
foreach(entry ${top_entries})
  if(NOT IS_DIRECTORY ${ROOT}/${entry} OR entry MATCHES "^(tests|bench|scripts|build.*|\\..*)$")
    continue()
  endif()
  file(GLOB_RECURSE sources ${ROOT}/${entry}/*.h ${ROOT}/${entry}/*.cpp)
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${ROOT} ${source})
    if(shown MATCHES "${control_allowed}")
      continue()
    endif()
    file(STRINGS ${source} includes REGEX "^#include \"${control_header}\"")
    if(includes)
      set(failures "${failures}\n  ${shown}: ${includes} (reach the control through document/)")
    endif()
  endforeach()
endforeach()
# qcli is a front end: it reaches the engine only through document/, besides
# the result codes and sector sizes it prints and the platform's helpers.
set(qcli_allowed "^#include \"(qcli/|document/|platform/|byteio/engine_error\\.h|byteio/sector_geometry\\.h)")
file(GLOB_RECURSE qcli_sources ${ROOT}/qcli/*.h ${ROOT}/qcli/*.cpp)
foreach(source ${qcli_sources})
  file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
  foreach(line ${includes})
    if(NOT line MATCHES "${qcli_allowed}")
      file(RELATIVE_PATH shown ${ROOT} ${source})
      set(failures "${failures}\n  ${shown}: ${line} (qcli reaches the engine through document/)")
    endif()
  endforeach()
endforeach()
# The front ends' floors. Quarnell's windows reach the image engine through
# document/ only, never imagemodel/, boot/, media/ or containers/ headers;
# Marlow's windows reach disks and readers through marlow/devices only, never
# marlow/storage or marlow/fs headers.
set(ui_floor_banned "^#include \"(imagemodel|boot|media|containers)/")
set(marlow_floor_banned "^#include \"marlow/(storage|fs)/")
function(check_floor folder banned)
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${ROOT} ${source})
    file(STRINGS ${source} includes REGEX "${banned}")
    foreach(line ${includes})
      set(failures "${failures}\n  ${shown}: ${line} (below the front end's floor)")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
check_floor(ui "${ui_floor_banned}")
check_floor(marlow/app "${marlow_floor_banned}")

if(failures)
  message(FATAL_ERROR "Includes that point to a higher layer:${failures}")
endif()
