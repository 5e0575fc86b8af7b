# 64-bit RISC-V (RV64GC), Linux, its tests run under qemu-riscv64.
set(cross_triplet riscv64-linux-gnu)
set(qemu_program qemu-riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
