# 64-bit POWER, little-endian (Debian's ppc64el), Linux.
set(cross_triplet powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
