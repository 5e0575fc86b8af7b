# Cross-compiles for Linux on another processor with Debian's cross compilers
# named by `cross_triplet`, and runs the target's programs (the tests) under
# qemu-user with the cross tree's libraries, where qemu is installed and
# FIBONACCI_USE_EMULATOR is not OFF. Where the machine also has the
# target's own C library (Debian's multiarch: wine32 brings i386's), the
# cross tree's loader would find that one through /etc/ld.so.cache, and a
# program that starts a thread then spins for ever under qemu: the library
# path keeps the cross tree's own libraries. Set by the toolchain file that
# includes this one: `cross_triplet`, whose line in cmake/processors.txt
# gives the processor's name and the qemu-user command (with its options,
# such as the processor to emulate).
include(${CMAKE_CURRENT_LIST_DIR}/../processors.cmake)
fibonacci_processor(triplet ${cross_triplet})
if(NOT fibonacci_processor_triplet)
  message(FATAL_ERROR "cmake/processors.txt has no line for ${cross_triplet}")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${fibonacci_processor_processor})
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

list(POP_FRONT fibonacci_processor_qemu fibonacci_qemu_program)
find_program(fibonacci_qemu ${fibonacci_qemu_program})
if(fibonacci_qemu AND (NOT DEFINED FIBONACCI_USE_EMULATOR OR FIBONACCI_USE_EMULATOR))
  set(CMAKE_CROSSCOMPILING_EMULATOR ${fibonacci_qemu} ${fibonacci_processor_qemu}
                                    -L /usr/${cross_triplet}
                                    -E LD_LIBRARY_PATH=/usr/${cross_triplet}/lib)
endif()
