# 32-bit ARM with software floating-point calls (Debian's armel: ARMv5TE and
# newer), Linux, its tests run as on the ARM1176 of the first Raspberry Pi
# boards (1, Zero, Zero W). Its static program runs on any of them, whatever
# floating-point convention their system has (32-bit Raspberry Pi OS is
# ARMv6 with hardware floating point).
set(cross_triplet arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
