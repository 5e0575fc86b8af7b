# 32-bit x86 (i686) Linux, its tests run under qemu-user: many of today's
# kernels refuse 32-bit programs, and qemu runs them anyway.
set(cross_triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
