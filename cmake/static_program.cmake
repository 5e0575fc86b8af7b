# The program linked statically, from the same objects: it needs
# nothing from the system it runs on, neither a C library nor a loader, so
# the release tarball's program runs on any Linux of its processor whose
# kernel the build's C library supports, whatever the distribution or its
# own C library. A static position-independent executable (-static-pie)
# where the C library allows it (`fibonacci_static_program` is then `pie`),
# else one at a fixed address (`fixed`). It is packed into the tarball
# alone; `cmake --install`, the Debian package and the RPM keep the program
# linked dynamically, as distributions want. Built where the build is
# hardened (position independent), the static C and C++ libraries are
# installed and the link gives no warning (a sanitizer's runtime makes it
# warn).
option(FIBONACCI_STATIC_TARBALL
       "Pack the tarball with the program linked statically, where it can be" ON)

set(fibonacci_static_program OFF)
if(FIBONACCI_STATIC_TARBALL AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_POSITION_INDEPENDENT_CODE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  # The linker's warnings are errors here: glibc warns of each function
  # that a static program cannot take from itself (name services through
  # NSS, dlopen), and a sanitizer's runtime uses them.
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie LINKER:--fatal-warnings)
  check_cxx_source_compiles("#include <iostream>
                             int main() { std::cout << 1; }" FIBONACCI_LINKS_STATIC_PIE)
  # Where the C library has no start file for a static position-independent
  # program (Debian's armhf), a static one at a fixed address, with the
  # rest of the hardening all the same.
  set(CMAKE_REQUIRED_LINK_OPTIONS -static LINKER:--fatal-warnings)
  if(NOT FIBONACCI_LINKS_STATIC_PIE)
    check_cxx_source_compiles("#include <iostream>
                               int main() { std::cout << 1; }" FIBONACCI_LINKS_STATIC)
  endif()
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(FIBONACCI_LINKS_STATIC_PIE)
    set(fibonacci_static_program pie)
    set(fibonacci_static_link_options -static-pie LINKER:--fatal-warnings)
  elseif(FIBONACCI_LINKS_STATIC)
    set(fibonacci_static_program fixed)
    set(fibonacci_static_link_options -static LINKER:--fatal-warnings)
    message(STATUS "No static position-independent program links here (no rcrt1.o): the "
                   "tarball's program is static at a fixed address")
  else()
    message(STATUS "No static program links here (no static C or C++ library, or the linker "
                   "warns, as of a sanitizer's runtime): the tarball's program is linked "
                   "dynamically")
  endif()
  if(fibonacci_static_program)
    # The program's objects; CMake's -pie beside -static-pie would make GCC
    # link the C library dynamically, so the executable is not marked
    # position independent, as its objects already are.
    add_executable(fibonacci_static)
    target_link_libraries(fibonacci_static PRIVATE fibonacci_program_objects)
    set_property(TARGET fibonacci_static PROPERTY POSITION_INDEPENDENT_CODE)
    target_link_options(fibonacci_static PRIVATE ${fibonacci_static_link_options})
    set_target_properties(fibonacci_static PROPERTIES OUTPUT_NAME fibonacci
                                                      RUNTIME_OUTPUT_DIRECTORY static)
  endif()
endif()
