# The hardening that Debian builds its own packages with, for GCC and Clang
# on Linux: a stack protector, stack clash protection, fortified C library
# calls (where optimised), control-flow protection on x86, position
# independent executables, and relocations made read-only at start.
option(FIBONACCI_HARDENING "Build with Debian's hardening flags (GCC and Clang on Linux)" ON)

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

add_library(fibonacci_hardening INTERFACE)
if(FIBONACCI_HARDENING AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(fibonacci_hardening_flags -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86|x86)$")
    list(APPEND fibonacci_hardening_flags -fcf-protection)
  endif()
  foreach(flag IN LISTS fibonacci_hardening_flags)
    string(MAKE_C_IDENTIFIER "FIBONACCI_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      target_compile_options(fibonacci_hardening INTERFACE ${flag})
    endif()
  endforeach()
  # Fortified calls need the optimiser; a compiler that defines the macro
  # itself is overruled rather than warned about.
  target_compile_options(fibonacci_hardening INTERFACE
                         $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  target_link_options(fibonacci_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# Reproducible builds: the sources' and the build's own paths stay out of
# what is built, and a Windows executable carries no link time.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
endif()
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
