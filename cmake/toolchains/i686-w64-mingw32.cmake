# The 32-bit Windows console program; its tests run under 32-bit Wine: natively
# where the kernel runs 32-bit code, elsewhere under the qemu-i386 of the
# Debian release that cmake/fetched-release names, which
# cmake/wine32/fetch-qemu-i386 puts into build/qemu-i386 (see
# cmake/wine32/wine32).
set(mingw_triplet i686-w64-mingw32)
set(wine_program /usr/lib/wine/wine)
get_filename_component(fibonacci_source_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(wine_command ${fibonacci_source_root}/cmake/wine32/wine32
                 ${fibonacci_source_root}/build/qemu-i386/qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
