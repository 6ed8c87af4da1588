# What the Windows build (cmake/mingw-w64-x86_64.cmake) needs besides the
# toolchain: every program linked statically (a Windows machine has no
# mingw-w64 runtime DLLs; what is left are the system's own), and the
# header-only libraries and GoogleTest sources of the host's Debian
# packages, which the cross-compiler must see without the rest of the
# host's /usr/include.
add_link_options(-static)
# mingw-w64's own printf family rather than msvcrt's: C99 conversions (%zu)
# and the same text as on Linux for infinities and NaNs ("inf", not
# "1.#INF00").
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# The Windows x64 ABI keeps the stack 16-byte aligned and GCC does not
# realign it for the 32- and 64-byte vector spills of the AVX2 and AVX-512
# runs (GCC bug 54412), so aligned vector moves to the stack could fault:
# the assembler writes every vector move in its unaligned form, which is as
# fast on aligned data.
add_compile_options(-Wa,-muse-unaligned-vector-move)

# CLI11 and nlohmann-json: only their own folders, through a staging
# directory in the build tree.
set(KESTREL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KESTREL_HOST_HEADERS})
foreach(folder IN ITEMS CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install the Debian packages "
                        "(scripts/deps.sh)")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${KESTREL_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${KESTREL_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${KESTREL_HOST_HEADERS})

# GoogleTest from Debian's sources (libgtest-dev), built by the
# cross-compiler.
if(KESTREL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # (It names them GTest::gtest and GTest::gtest_main, as find_package does.)
endif()
