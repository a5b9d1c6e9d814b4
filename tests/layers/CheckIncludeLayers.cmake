# Fails when a file under ROOT (the source folder src/) includes a header of
# a layer above its own. Run as: cmake -DROOT=<src> -P CheckIncludeLayers.cmake
#
# The order, lowest first: platform < core < net < http < bench < app, cli.
# A file may include its own layer and those below it; app and cli are
# siblings and do not include each other. demo stands alone: it may use the
# library but nothing of bench, app or cli, and only app and cli start it.
# Outside app, nothing includes Qt, and no include climbs out with "..".

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "CHECK-LAYERS: pass -DROOT=<source folder>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(rank_platform 0)
set(rank_core 1)
set(rank_net 2)
set(rank_http 3)
set(rank_bench 4)
set(rank_app 5)
set(rank_cli 5)
set(rank_demo 4)  # above the library, below the programs that start it

# Sets ${out} to a reason when a file of layer `from` may not include a
# header of layer `to`, else to "".
function(layer_violation from to out)
  set(reason "")
  if(NOT DEFINED rank_${to})
    # Not one of our folders (a system or third-party path): not ours to judge.
  elseif(from STREQUAL "demo" AND to MATCHES "^(bench|app|cli)$")
    set(reason "demo stands alone")
  elseif(to STREQUAL "demo" AND NOT from MATCHES "^(demo|app|cli)$")
    set(reason "only the programs start the demo sites")
  elseif(NOT from STREQUAL to AND rank_${from} EQUAL rank_${to} AND NOT to STREQUAL "demo")
    set(reason "${from} and ${to} are siblings")
  elseif(rank_${to} GREATER rank_${from} AND NOT to STREQUAL "demo")
    set(reason "${to} is above ${from}")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
if(NOT files)
  message(FATAL_ERROR "CHECK-LAYERS: no sources under ${ROOT}")
endif()
list(SORT files)
set(count 0)
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" from "${file}")
  if(NOT DEFINED rank_${from})
    message(SEND_ERROR "CHECK-LAYERS: ${file}: folder ${from} has no place in the layer order")
    math(EXPR count "${count} + 1")
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
    set(reason "")
    if(header MATCHES "(^|/)\\.\\.(/|$)")
      set(reason "a path with .. hides its layer")
    elseif(NOT from STREQUAL "app" AND header MATCHES "^Q[A-Za-z]*(/|$)")
      set(reason "only the window uses Qt")
    elseif(header MATCHES "/")
      string(REGEX MATCH "^[^/]+" to "${header}")
      layer_violation(${from} ${to} reason)
    endif()
    if(reason)
      message(SEND_ERROR "CHECK-LAYERS: ${file} includes \"${header}\": ${reason}")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
endforeach()

if(count GREATER 0)
  message(FATAL_ERROR "CHECK-LAYERS: ${count} includes point against the layer order")
endif()
list(LENGTH files checked)
message(STATUS "CHECK-LAYERS: ${checked} files, every include points down the layer order")
