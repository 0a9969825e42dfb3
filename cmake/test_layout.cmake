# The tests' layout: a folder of tests/ holds the test files of the folder it is named after, and
# what tests share (fixtures, peers, helper scripts) lives in tests/test_support/; tests/ui/ holds
# the browser tests at its top and their steps and fixtures in tests/ui/support/.
set(TESSALINE_TEST_FILE "_test\\.cpp$")
set(TESSALINE_PAGE_TEST_FILE "\\.test\\.mjs$")

# tessaline_check_test_folder(<dir> <pattern>): refuses a file directly in <dir> whose name does not
# match <pattern>.
function(tessaline_check_test_folder dir pattern)
  file(GLOB entries LIST_DIRECTORIES false ${dir}/*)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(NOT name MATCHES "${pattern}")
      message(FATAL_ERROR "${entry} is not a test file: what tests share goes in tests/test_support/ "
                          "(the browser tests' steps in tests/ui/support/)")
    endif()
  endforeach()
endfunction()

# As a script (cmake -DCHECK_FOLDER=<dir> -P test_layout.cmake), checks one folder of C++ tests.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED CHECK_FOLDER)
  tessaline_check_test_folder(${CHECK_FOLDER} "${TESSALINE_TEST_FILE}")
endif()
