# Compiles through ccache when it is installed; without it the build is the
# same, only slower. The cache is keyed on paths relative to the checkout
# (base_dir) and not on the build folder (hash_dir off), so a fresh clone in
# another folder, or another build folder with the same flags, reuses what an
# earlier one compiled. Each tree's own flags stay part of every key, so the
# Release, sanitizer and ThreadSanitizer trees never share an object.
option(KORVANE_CCACHE "Compile through ccache when it is installed" ON)
find_program(KORVANE_CCACHE_PROGRAM ccache)
if(KORVANE_CCACHE AND KORVANE_CCACHE_PROGRAM)
  set(launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${KORVANE_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
