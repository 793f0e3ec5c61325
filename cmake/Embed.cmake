# trovanix_embed(<target> <symbol> <file>): compiles <file> into <target> as
# `extern const char <symbol>[]; extern const unsigned long <symbol>_size;`.
function(trovanix_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS "${file}" ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# trovanix_library(<name> <sources...>): a static library that may still be
# empty while its subsystem is being built.
function(trovanix_library name)
  set(srcs ${ARGN})
  if(NOT srcs)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// empty\n")
    endif()
    set(srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()
