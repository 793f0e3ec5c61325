# Compiler switches of TROVANIX_SANITIZE and TROVANIX_FUZZ (see the top
# CMakeLists.txt), and the sanitizers' run-time options that every test and
# fuzz run gets (trovanix_sanitizer_env). Processes the tests start, such as
# the trovanix binary, inherit them.

set(TROVANIX_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp)
set(TROVANIX_ASAN_OPTIONS
  "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1")
set(TROVANIX_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
set(TROVANIX_LSAN_OPTIONS "suppressions=${TROVANIX_LSAN_SUPPRESSIONS}:print_suppressions=0")

if(TROVANIX_SANITIZE)
  # -fno-sanitize-recover: an undefined-behaviour finding ends the process
  # like an AddressSanitizer one, so it fails the test instead of only
  # printing a line.
  set(TROVANIX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${TROVANIX_SANITIZE_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${TROVANIX_SANITIZE_FLAGS})
endif()

# trovanix_sanitizer_env(<test> [<ASan option>...]): gives a CTest test the
# sanitizer run-time options (nothing without TROVANIX_SANITIZE), with extra
# ASan options appended.
function(trovanix_sanitizer_env test)
  trovanix_sanitizer_environment(environment ${ARGN})
  if(environment)
    set_property(TEST ${test} PROPERTY ENVIRONMENT ${environment})
  endif()
endfunction()

# trovanix_sanitizer_environment(<variable> [<ASan option>...]): the same
# options as a list of NAME=VALUE (empty without TROVANIX_SANITIZE).
function(trovanix_sanitizer_environment variable)
  set(${variable} "" PARENT_SCOPE)
  if(NOT TROVANIX_SANITIZE)
    return()
  endif()
  set(asan "${TROVANIX_ASAN_OPTIONS}")
  foreach(option ${ARGN})
    string(APPEND asan ":${option}")
  endforeach()
  set(${variable} "ASAN_OPTIONS=${asan}" "UBSAN_OPTIONS=${TROVANIX_UBSAN_OPTIONS}"
    "LSAN_OPTIONS=${TROVANIX_LSAN_OPTIONS}" PARENT_SCOPE)
endfunction()

if(TROVANIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TROVANIX_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  if(NOT TROVANIX_SANITIZE)
    message(FATAL_ERROR "TROVANIX_FUZZ goes with TROVANIX_SANITIZE: a fuzz run looks for what the sanitizers report")
  endif()
  # Coverage for the fuzzer in every library; the fuzz targets alone link
  # libFuzzer's main (-fsanitize=fuzzer in tests/fuzz). The sanitizer
  # run-time satisfies the coverage hooks of the other programs.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
