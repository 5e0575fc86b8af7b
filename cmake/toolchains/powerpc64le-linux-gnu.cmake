# 64-bit POWER, little-endian (Debian's ppc64el), Linux, its tests run under
# qemu-ppc64le. The processor is named as `uname -m` names it there.
set(cross_triplet powerpc64le-linux-gnu)
set(qemu_program qemu-ppc64le)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
