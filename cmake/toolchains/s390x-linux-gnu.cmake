# IBM Z (s390x) Linux, big-endian, its tests run under qemu-s390x.
set(cross_triplet s390x-linux-gnu)
set(qemu_program qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
