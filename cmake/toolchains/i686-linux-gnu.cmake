# 32-bit x86 (i686) Linux, its tests run under qemu-i386: many of today's
# kernels refuse 32-bit programs, and qemu runs them anyway.
set(cross_triplet i686-linux-gnu)
set(qemu_program qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
