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

# tessaline_folder(<folder> [DEPENDS <folders>...] [LIBS <targets>...] [SOURCES <extra sources>...]
#                  [HIDE <sub-folders>...])
# A HIDE sub-folder is left out of the folder's include root: only a target that is given it
# through tessaline_private_subfolder reaches its headers.
function(tessaline_folder folder)
  cmake_parse_arguments(F "" "" "DEPENDS;LIBS;SOURCES;HIDE" ${ARGN})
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
  # The folder's own include root holds only a link to the folder itself, or, with hidden
  # sub-folders, a folder of links to each of its other entries.
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  if(F_HIDE)
    tessaline_link_entries(${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} "${F_HIDE}")
  elseif(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(tessaline_${folder} ${scope} ${root})
  target_link_libraries(tessaline_${folder} ${scope} ${targets} ${F_LIBS})
endfunction()

# Fills <links> with one link per entry of <source> but the <hidden> ones; links whose entry is
# gone are removed. A new entry is linked at the next configure, which the glob triggers.
function(tessaline_link_entries source links hidden)
  if(IS_SYMLINK ${links})
    file(REMOVE ${links})
  endif()
  file(MAKE_DIRECTORY ${links})
  file(GLOB stale LIST_DIRECTORIES true ${links}/*)
  foreach(link IN LISTS stale)
    if(IS_SYMLINK ${link} AND NOT EXISTS ${link})
      file(REMOVE ${link})
    endif()
  endforeach()
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${source} ${source}/*)
  foreach(entry IN LISTS entries)
    if(entry IN_LIST hidden)
      file(REMOVE ${links}/${entry})
    elseif(NOT EXISTS ${links}/${entry})
      file(CREATE_LINK ${source}/${entry} ${links}/${entry} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# tessaline_private_subfolder(<target> <folder>/<sub-folder>): gives <target> alone the headers
# of a sub-folder that its folder hides, under their usual "<folder>/<sub-folder>/..." names.
function(tessaline_private_subfolder target subfolder)
  set(root ${CMAKE_BINARY_DIR}/include/private/${target})
  get_filename_component(parent ${root}/${subfolder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${subfolder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${subfolder} ${root}/${subfolder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
