# The 64-bit Windows console program; its tests run under 64-bit Wine.
set(mingw_triplet x86_64-w64-mingw32)
set(wine_program /usr/lib/wine/wine64)
# Started without address randomisation, which now and then makes a start
# fail (doc/building.md says why).
set(wine_command setarch -R ${wine_program})
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
