# Asio, the JSON library and the standard headers make up most of the compile time of every
# translation unit here. They are compiled once into a precompiled header that every library and
# program of the tree shares, and once more with GoogleTest for the test programs.
option(TESSALINE_PCH "Share one precompiled header of Asio, JSON and the standard library" ON)
# Even precompiled, loading those headers costs every translation unit seconds, and each unit
# compiles again the inline code of Asio and JSON it uses. Our targets therefore compile their
# sources in batches of a few files each; an editor's single-file rebuild can switch this off.
option(TESSALINE_UNITY "Compile each target's sources in batches" ON)
set(TESSALINE_UNITY_BATCH 8)

# Every target that reuses the header must see the same definitions as the one that built it.
set(TESSALINE_ASIO_DEFINITIONS ASIO_NO_DEPRECATED ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE)

set(TESSALINE_PCH_HEADERS
  <asio.hpp>
  <asio/experimental/as_tuple.hpp>
  <asio/experimental/awaitable_operators.hpp>
  <asio/experimental/concurrent_channel.hpp>
  <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
  <unordered_map> <unordered_set> <utility> <variant> <vector>)

if(TESSALINE_PCH)
  add_library(tessaline_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(tessaline_pch PUBLIC nlohmann_json::nlohmann_json)
  target_compile_definitions(tessaline_pch PUBLIC ${TESSALINE_ASIO_DEFINITIONS})
  target_precompile_headers(tessaline_pch PRIVATE ${TESSALINE_PCH_HEADERS})
endif()

# tessaline_use_pch(<target> [TESTS]): the target compiles with the shared header (the test
# programs' variant when TESTS is given), its sources in batches.
function(tessaline_use_pch target)
  if(TESSALINE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSALINE_UNITY_BATCH})
  endif()
  if(NOT TESSALINE_PCH)
    return()
  endif()
  if("TESTS" IN_LIST ARGN)
    if(NOT TARGET tessaline_test_pch)
      add_library(tessaline_test_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
      target_link_libraries(tessaline_test_pch PUBLIC nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
      target_compile_definitions(tessaline_test_pch PUBLIC ${TESSALINE_ASIO_DEFINITIONS})
      target_precompile_headers(tessaline_test_pch PRIVATE ${TESSALINE_PCH_HEADERS}
        <gtest/gtest.h> <gmock/gmock.h>)
      target_compile_options(tessaline_test_pch PRIVATE ${TESSALINE_TEST_CODE_FLAGS})
    endif()
    target_precompile_headers(${target} REUSE_FROM tessaline_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM tessaline_pch)
  endif()
endfunction()
