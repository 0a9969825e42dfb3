# The C++ of src/ and app/ is kept as the root .clang-format lays it out.
#
#   cmake -DCLANG_FORMAT=<program> -DSOURCE_ROOTS="<dir>;<dir>" -P source_format.cmake
#
# Fails naming every file that clang-format would change.
set(unformatted "")
foreach(root IN LISTS SOURCE_ROOTS)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*.cpp ${root}/*.hpp)
  foreach(file IN LISTS files)
    execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${file}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      list(APPEND unformatted ${file})
    endif()
  endforeach()
endforeach()
if(unformatted)
  list(JOIN unformatted "\n  " listed)
  message(FATAL_ERROR "not laid out as .clang-format says (run clang-format -i on them):\n  ${listed}")
endif()
