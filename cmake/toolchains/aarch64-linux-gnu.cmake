# 64-bit ARM (AArch64) Linux, its tests run under qemu-aarch64.
set(cross_triplet aarch64-linux-gnu)
set(qemu_program qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
