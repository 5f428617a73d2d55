# The C++ tests and the fuzz targets. Neither is built by default: ask for `tests`, `fuzzers`, or one of them.

add_custom_target(tests)
add_custom_target(fuzzers)

# tests/AREA/**/*_test.cpp become the program tests/AREA_tests. The other C++ files of an area are its helpers,
# and those of tests/support/ are shared by all areas.
find_package(GTest CONFIG QUIET)
if(GTest_FOUND)
  file(GLOB support CONFIGURE_DEPENDS tests/support/*.cpp)
  add_library(test_support OBJECT EXCLUDE_FROM_ALL ${support})
  target_include_directories(test_support PUBLIC src tests)
  target_compile_definitions(test_support PUBLIC GTEST_HAS_PTHREAD=1)
  target_compile_options(test_support PUBLIC -O0 -U_FORTIFY_SOURCE)
  target_precompile_headers(test_support PRIVATE <gtest/gtest.h> <mutex> <optional> <span>)

  # Each src/**/*_avx512.cpp once more, with the instructions emulated: the tests run those kernels on any
  # processor, and against their native build where it has the instructions.
  file(GLOB_RECURSE avx512_sources CONFIGURE_DEPENDS src/*_avx512.cpp)
  add_library(avx512_emulated OBJECT EXCLUDE_FROM_ALL ${avx512_sources})
  target_include_directories(avx512_emulated PRIVATE src tests)
  # The kernels' own vector types then pass through plain registers, which GCC warns of.
  target_compile_options(avx512_emulated PRIVATE
    -include ${PROJECT_SOURCE_DIR}/tests/support/avx512_emulated_build.h -Wno-psabi)

  file(GLOB areas CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests tests/*)
  list(REMOVE_ITEM areas support)
  foreach(area IN LISTS areas)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS tests/${area}/*.cpp)
    if(sources)
      add_executable(${area}_tests EXCLUDE_FROM_ALL ${sources})
      target_link_libraries(${area}_tests PRIVATE test_support avx512_emulated quorvan_library GTest::gtest)
      target_precompile_headers(${area}_tests REUSE_FROM test_support)
      set_target_properties(${area}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY tests)
      add_dependencies(tests ${area}_tests)
    endif()
  endforeach()
endif()

# fuzz/NAME_fuzz.cpp becomes the program fuzz/NAME_fuzz. The asan preset has no coverage, but replays seeds.
if(QUORVAN_SANITIZERS MATCHES address)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS fuzz/*_fuzz.cpp)
  foreach(source IN LISTS fuzz_sources)
    cmake_path(GET source STEM name)
    add_executable(${name} EXCLUDE_FROM_ALL ${source})
    quorvan_configure(${name})
    target_link_libraries(${name} PRIVATE quorvan_library)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY fuzz)
    add_dependencies(fuzzers ${name})
  endforeach()
endif()

# bench/NAME_bench.cpp becomes the program bench/NAME_bench, which a benchmark script drives.
file(GLOB bench_sources CONFIGURE_DEPENDS bench/*_bench.cpp)
foreach(source IN LISTS bench_sources)
  cmake_path(GET source STEM name)
  add_executable(${name} ${source})
  quorvan_configure(${name})
  target_link_libraries(${name} PRIVATE quorvan_library)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY bench)
endforeach()

# bench/bare.node: the methods of a few of ours with no frame around them, which bench/binding.bench.js times
# against ours. Like the programs above, it is not in the package.
add_library(bare MODULE bench/bare_module.cpp)
target_include_directories(bare SYSTEM PRIVATE ${NODE_API_HEADERS})
set_target_properties(bare PROPERTIES PREFIX "" SUFFIX .node LIBRARY_OUTPUT_DIRECTORY bench)
