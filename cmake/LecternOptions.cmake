# Build options shared by every target: warnings, sanitizers and the fuzzing engine.

option(LECTERN_BUILD_TESTS "Build the unit and integration tests" ON)
option(LECTERN_BUILD_FUZZERS "Build the fuzz targets (libFuzzer with clang, a replay main otherwise)" ON)
option(LECTERN_BUILD_BENCHMARKS "Build the Google Benchmark programs" ON)
option(LECTERN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LECTERN_LIBFUZZER "Link fuzz targets against libFuzzer (needs clang)" OFF)

add_compile_options(-Wall -Wextra -Werror)

# lld links the many test executables several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LECTERN_HAVE_LLD)
if(LECTERN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(LECTERN_SANITIZE)
  # GCC leaves an out-of-range conversion of a floating-point value to an integer out of
  # "undefined" (clang has it there): named, so that both compilers catch it.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
endif()

if(LECTERN_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LECTERN_LIBFUZZER needs clang")
  endif()
  # Coverage instrumentation everywhere; only the fuzz targets link the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
