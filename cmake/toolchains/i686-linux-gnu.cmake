# 32-bit x86 (i686) Linux, its tests run under qemu-i386: many of today's
# kernels refuse 32-bit programs, and qemu runs them anyway. Where the
# machine has its own 32-bit C library (wine32 brings one), the cross tree's
# loader would find that one through /etc/ld.so.cache, and a program that
# starts a thread then spins for ever under qemu: the library path keeps the
# cross tree's own libraries.
set(cross_triplet i686-linux-gnu)
set(qemu_program qemu-i386)
set(qemu_options -E LD_LIBRARY_PATH=/usr/${cross_triplet}/lib)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
