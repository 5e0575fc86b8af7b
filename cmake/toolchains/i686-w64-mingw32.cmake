# The 32-bit Windows console program. These machines cannot run 32-bit code,
# so there is no emulator for its tests.
set(mingw_triplet i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
