# 32-bit ARM with software floating-point calls (Debian's armel: ARMv5TE and
# newer), Linux, its tests run under qemu-arm as the ARM1176 of the first
# Raspberry Pi boards (1, Zero, Zero W). Its static program runs on any of
# them, whatever floating-point convention their system has (32-bit
# Raspberry Pi OS is ARMv6 with hardware floating point): the processor is
# named as `uname -m` names it on those boards.
set(cross_triplet arm-linux-gnueabi)
set(qemu_program qemu-arm)
set(qemu_options -cpu arm1176)
set(CMAKE_SYSTEM_PROCESSOR armv6l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
