# 32-bit ARM with hardware floating point (Debian's armhf: ARMv7 and newer),
# Linux.
set(cross_triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
