# The official BLAKE3 C implementation ships with Debian's librust-blake3-dev.
file(GLOB blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(LENGTH blake3_dirs blake3_dir_count)
if(NOT blake3_dir_count EQUAL 1)
  message(FATAL_ERROR "expected exactly one BLAKE3 C source folder, found ${blake3_dir_count}: ${blake3_dirs}")
endif()
set(BLAKE3_DIR "${blake3_dirs}")

add_library(blake3 STATIC
  ${BLAKE3_DIR}/blake3.c
  ${BLAKE3_DIR}/blake3_dispatch.c
  ${BLAKE3_DIR}/blake3_portable.c
  ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Third-party code: keep our warning policy off it.
target_compile_options(blake3 PRIVATE -w)
