# Cross-compiles for Windows with the MinGW-w64 compilers named by
# `mingw_triplet`, linked statically so that the executable needs no DLL
# beside it, and runs its tests under the Wine loader `wine_program` where it
# is installed and FIBONACCI_USE_EMULATOR is not OFF (through `wine_command`
# when that is set); they are set by the toolchain file that includes this one.
# The compilers with POSIX threads are the ones whose library has std::mutex,
# which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(EXISTS ${wine_program} AND (NOT DEFINED FIBONACCI_USE_EMULATOR OR FIBONACCI_USE_EMULATOR))
  if(DEFINED wine_command)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_command})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_program})
  endif()
endif()
