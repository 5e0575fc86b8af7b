# Cross-compiles for Linux on another processor with Debian's cross compilers
# named by `cross_triplet`, and runs the target's programs (the tests) under
# qemu-user with the target's libraries, where qemu is installed and
# FIBONACCI_USE_EMULATOR is not OFF. Set by the toolchain file that includes
# this one: `cross_triplet`, `qemu_program`, and `qemu_options` when qemu
# needs more.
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
  set(CMAKE_CROSSCOMPILING_EMULATOR ${fibonacci_qemu} -L /usr/${cross_triplet} ${qemu_options})
endif()
