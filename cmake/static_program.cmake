# The program linked statically, from the same objects: it needs
# nothing from the system it runs on, neither a C library nor a loader, so
# the release tarball's program runs on any Linux of its processor whose
# kernel the build's C library supports, whatever the distribution or its
# own C library. It is packed into the tarball alone; `cmake --install`, the
# Debian package and the RPM keep the program linked dynamically, as
# distributions want. Built where the build is hardened (position
# independent) and has no sanitizer (whose runtime cannot be linked so).
#
# Its kind is fixed by the processor (`fibonacci_static_kind`, which the
# package test checks the tarball's program against; the kind built is
# `fibonacci_static_program`, OFF where there is none), as
# cmake/processors.txt gives it: a static position-independent executable
# (`pie`, -static-pie) where Debian 12's C library has the start file for
# one (rcrt1.o), one at a fixed address (`fixed`, -static) elsewhere and
# on a processor that the list does not have, with the rest of the
# hardening all the same. Where that kind does not link (no static C or C++
# library, or the linker warns), the configuration fails where every check
# must run (FIBONACCI_STRICT_CHECKS); elsewhere the tarball holds the
# program linked dynamically, CMake warns, and the package test fails.
include(${CMAKE_CURRENT_LIST_DIR}/processors.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/processors.txt)
option(FIBONACCI_STATIC_TARBALL
       "Pack the tarball with the program linked statically, where it can be" ON)

set(fibonacci_static_kind OFF)
set(fibonacci_static_program OFF)
if(FIBONACCI_STATIC_TARBALL AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_POSITION_INDEPENDENT_CODE)
  if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize=")
    message(STATUS "A sanitizer's runtime cannot be linked statically: the tarball's program "
                   "is linked dynamically")
  else()
    # Every 32-bit x86 is one port of the C library, which the list names
    # i686.
    set(fibonacci_processor_name ${CMAKE_SYSTEM_PROCESSOR})
    if(fibonacci_processor_name MATCHES "^i[3-6]86$")
      set(fibonacci_processor_name i686)
    endif()
    fibonacci_processor(processor ${fibonacci_processor_name})
    if(fibonacci_processor_static STREQUAL "pie")
      set(fibonacci_static_kind pie)
      set(fibonacci_static_link_options -static-pie LINKER:--fatal-warnings)
    else()
      set(fibonacci_static_kind fixed)
      set(fibonacci_static_link_options -static LINKER:--fatal-warnings)
    endif()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    # The linker's warnings are errors here: glibc warns of each function
    # that a static program cannot take from itself (name services through
    # NSS, dlopen).
    set(CMAKE_REQUIRED_LINK_OPTIONS ${fibonacci_static_link_options})
    check_cxx_source_compiles("#include <iostream>
                               int main() { std::cout << 1; }" FIBONACCI_LINKS_STATIC)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(FIBONACCI_LINKS_STATIC)
      set(fibonacci_static_program ${fibonacci_static_kind})
    else()
      string(CONCAT fibonacci_why "No static program of its kind (${fibonacci_static_kind}) "
                    "links for ${CMAKE_SYSTEM_PROCESSOR} (a static C or C++ library missing, "
                    "or the linker warns): see CMakeFiles/CMakeError.log")
      if(FIBONACCI_STRICT_CHECKS)
        message(FATAL_ERROR "${fibonacci_why}")
      endif()
      message(WARNING "${fibonacci_why}; the tarball's program is linked dynamically, which the "
                      "package test does not pass")
    endif()
  endif()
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
