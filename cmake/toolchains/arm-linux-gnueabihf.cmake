# 32-bit ARM with hardware floating point (Debian's armhf: ARMv7 and newer),
# Linux, its tests run under qemu-arm. The processor is named as `uname -m`
# names it there (a 32-bit Raspberry Pi OS on a Raspberry Pi 2 or newer).
set(cross_triplet arm-linux-gnueabihf)
set(qemu_program qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
