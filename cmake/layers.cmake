# One static library per src/ folder. The folders stand in layers, from the ground up; a folder
# may link only folders of a lower layer (or, within a layer, the peer its line names), and a
# folder's headers are reachable only through its own target. An include of a folder that a target
# does not link, directly or through the folders below it, therefore fails to compile.
set(TESSALINE_LAYERS
  "lib"
  "platform"
  "vault"
  "cloud"
  "sync"
  "ssh_manager"
  "inventory;file_manager;tunnel;monitor;admin"
  "mirror;docker"
  "about")
# Peers that ride on another feature subsystem of the line below theirs.
set(TESSALINE_ALLOWED_PEERS "mirror:file_manager" "docker:admin")

function(tessaline_layer_of folder out)
  set(level 0)
  foreach(line IN LISTS TESSALINE_LAYERS)
    string(REPLACE ";" "|" members "${line}")
    if("|${members}|" MATCHES "\\|${folder}\\|")
      set(${out} ${level} PARENT_SCOPE)
      return()
    endif()
    math(EXPR level "${level} + 1")
  endforeach()
  message(FATAL_ERROR "src/${folder} has no place in TESSALINE_LAYERS (cmake/layers.cmake)")
endfunction()

# tessaline_folder(<folder> [DEPENDS <folders>...] [LIBS <targets>...] [SOURCES <extra sources>...])
function(tessaline_folder folder)
  cmake_parse_arguments(F "" "" "DEPENDS;LIBS;SOURCES" ${ARGN})
  tessaline_layer_of(${folder} own)
  set(targets)
  foreach(dep IN LISTS F_DEPENDS)
    tessaline_layer_of(${dep} theirs)
    if(NOT theirs LESS own AND NOT "${folder}:${dep}" IN_LIST TESSALINE_ALLOWED_PEERS)
      message(FATAL_ERROR "src/${folder} may not depend on src/${dep}: it is not below it (cmake/layers.cmake)")
    endif()
    list(APPEND targets tessaline_${dep})
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  # A folder of headers alone (a subsystem that so far holds only its state) is an interface target.
  if(sources OR F_SOURCES)
    add_library(tessaline_${folder} STATIC ${sources} ${F_SOURCES})
    tessaline_use_pch(tessaline_${folder})
    set(scope PUBLIC)
  else()
    add_library(tessaline_${folder} INTERFACE)
    set(scope INTERFACE)
  endif()
  # The folder's own include root holds only a link to the folder itself.
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(tessaline_${folder} ${scope} ${root})
  target_link_libraries(tessaline_${folder} ${scope} ${targets} ${F_LIBS})
endfunction()
