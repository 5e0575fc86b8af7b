# The 32-bit Windows console program; its tests run under 32-bit Wine.
set(mingw_triplet i686-w64-mingw32)
set(wine_program /usr/lib/wine/wine)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
