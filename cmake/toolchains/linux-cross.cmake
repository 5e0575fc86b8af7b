# Cross-compiles for Linux on another processor with Debian's cross compilers
# named by `cross_triplet`, and runs the target's programs (the tests) under
# qemu-user with the cross tree's libraries, where qemu is installed and
# FIBONACCI_USE_EMULATOR is not OFF. Where the machine also has the
# target's own C library (Debian's multiarch: wine32 brings i386's), the
# cross tree's loader would find that one through /etc/ld.so.cache, and a
# program that starts a thread then spins for ever under qemu: the library
# path keeps the cross tree's own libraries. Set by the toolchain file that
# includes this one: `cross_triplet` and `qemu_program` (and
# `qemu_options`, such as the processor to emulate).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(fibonacci_qemu ${qemu_program})
if(fibonacci_qemu AND (NOT DEFINED FIBONACCI_USE_EMULATOR OR FIBONACCI_USE_EMULATOR))
  set(CMAKE_CROSSCOMPILING_EMULATOR ${fibonacci_qemu} ${qemu_options} -L /usr/${cross_triplet}
                                    -E LD_LIBRARY_PATH=/usr/${cross_triplet}/lib)
endif()
