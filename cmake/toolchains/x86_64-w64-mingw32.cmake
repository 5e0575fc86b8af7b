# The 64-bit Windows console program; its tests run under 64-bit Wine.
set(mingw_triplet x86_64-w64-mingw32)
set(wine_program /usr/lib/wine/wine64)
# Debian's 64-bit Wine loader sits at a fixed address without Wine's
# preloader, and the kernel places its heap anywhere in the gigabyte after
# it: now and then on the pages where Wine maps its shared user data, and
# that start fails ("failed to map the shared user data", status 1). Without
# address randomisation the heap follows the loader directly, every time.
set(wine_command setarch -R ${wine_program})
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
