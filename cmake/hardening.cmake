# The hardening that Debian builds its own packages with, for GCC and Clang
# on Linux: a stack protector, stack clash protection, fortified C library
# calls (where optimised), control-flow protection on x86, position
# independent executables, and relocations made read-only at start.
#
# Only what the builder's own flags leave out is added: a distribution that
# passes its policy in CXXFLAGS and LDFLAGS (dpkg-buildflags) gets exactly
# that policy, a stronger or a weaker one alike, and a plain build is
# hardened all the same.
option(FIBONACCI_HARDENING "Build with Debian's hardening flags (GCC and Clang on Linux)" ON)

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

add_library(fibonacci_hardening INTERFACE)
if(FIBONACCI_HARDENING AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" fibonacci_build_type)
  set(fibonacci_builder_compile_flags
      " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${fibonacci_build_type}} ")
  set(fibonacci_builder_link_flags
      " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${fibonacci_build_type}} ")

  # Each compiler flag, with what in the builder's flags shows that the
  # builder chose that protection (on, off, or at another level) already.
  set(fibonacci_hardening_flags
      "-fstack-protector-strong=-f(no-)?stack-protector"
      "-fstack-clash-protection=-f(no-)?stack-clash-protection")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86|x86)$")
    list(APPEND fibonacci_hardening_flags "-fcf-protection=-f(no-)?cf-protection")
  endif()
  foreach(entry IN LISTS fibonacci_hardening_flags)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 flag)
    list(GET entry 1 chosen)
    if(fibonacci_builder_compile_flags MATCHES "${chosen}")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "FIBONACCI_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      target_compile_options(fibonacci_hardening INTERFACE ${flag})
    endif()
  endforeach()

  # Fortified calls need the optimiser. A compiler that fortifies by itself
  # (as Ubuntu's does) keeps its own level.
  if(NOT fibonacci_builder_compile_flags MATCHES "_FORTIFY_SOURCE")
    set(CMAKE_REQUIRED_FLAGS -O2)
    check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE
                               #error fortified by the compiler
                               #endif
                               int main() { return 0; }" FIBONACCI_COMPILER_LEAVES_FORTIFY)
    unset(CMAKE_REQUIRED_FLAGS)
    if(FIBONACCI_COMPILER_LEAVES_FORTIFY)
      target_compile_options(fibonacci_hardening INTERFACE
                             $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
  endif()

  if(NOT fibonacci_builder_link_flags MATCHES "relro")
    target_link_options(fibonacci_hardening INTERFACE LINKER:-z,relro)
  endif()
  if(NOT fibonacci_builder_link_flags MATCHES "-z[ ,]?(now|lazy)")
    target_link_options(fibonacci_hardening INTERFACE LINKER:-z,now)
  endif()
  if(NOT "${fibonacci_builder_compile_flags}${fibonacci_builder_link_flags}"
     MATCHES " -(f(no-)?(pie|PIE)|(no-)?pie|static-pie) ")
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()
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
