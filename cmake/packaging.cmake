# What is installed and how it is packed.
#
# Linux: the program, its manual page, and in the documentation folder the
# user's README, Debian's copyright file and changelog, and LICENSE: the
# tarball holds them all, the tree as `cmake --install` installs it, with
# the program linked statically (cmake/static_program.cmake); the Debian
# package leaves out LICENSE (its copyright file holds the licence), and
# the RPM Debian's files, with the licence under /usr/share/licenses as
# its %license and the changelog in its header. A cross build packs all
# three for its own processor.
# Windows: the executable beside LICENSE and a README.txt for its user, with
# CR LF line ends; packed as a zip named after its preset.
include(GNUInstallDirs)

# Folders are packed 0755 whatever the packer's umask (files have their
# modes from install()), and so installed.
set(fibonacci_directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${fibonacci_directory_permissions})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${fibonacci_directory_permissions})

configure_file(doc/fibonacci.1.in fibonacci.1 @ONLY)

# The package's summary, description, licence, group and address have one
# source, the header of packaging/fibonacci.spec, from which a
# distribution's RPM build takes them too; its changelog is the project's.
file(READ ${PROJECT_SOURCE_DIR}/packaging/fibonacci.spec fibonacci_spec)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/fibonacci.spec)
foreach(field IN ITEMS Summary License Group URL)
  string(REGEX MATCH "\n${field}:[ ]*([^\n]+)" fibonacci_match "${fibonacci_spec}")
  set(fibonacci_spec_${field} "${CMAKE_MATCH_1}")
endforeach()
string(REGEX MATCH "\n%description\n([^\n]+(\n[^\n]+)*)" fibonacci_match "${fibonacci_spec}")
set(CPACK_PACKAGE_DESCRIPTION "${CMAKE_MATCH_1}")
# Debian's synopsis begins in lower case.
string(SUBSTRING "${fibonacci_spec_Summary}" 0 1 fibonacci_first)
string(SUBSTRING "${fibonacci_spec_Summary}" 1 -1 fibonacci_rest)
string(TOLOWER "${fibonacci_first}" fibonacci_first)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${fibonacci_first}${fibonacci_rest}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${fibonacci_spec_URL}")

set(CPACK_PACKAGE_VENDOR "fibonacci")
set(CPACK_PACKAGE_CONTACT "fibonacci developers <dev@fibonacci.invalid>")
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/packaging/README.installed.md)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  configure_file(packaging/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS fibonacci RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME windows-x86)
  else()
    set(CPACK_SYSTEM_NAME windows-x64)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  find_program(FIBONACCI_ZIP zip)
  if(NOT FIBONACCI_ZIP)
    message(STATUS "zip not found: the zip is CPack's own, whose bytes depend on the packer's "
                   "user, time zone and file system")
  endif()
else()
  # Debian's changelog, made from the project's only one, at the end of
  # packaging/fibonacci.spec; compressed as Debian wants it and the manual page: the
  # most, without name or time stamp.
  find_program(FIBONACCI_AWK NAMES awk gawk mawk REQUIRED)
  execute_process(COMMAND ${FIBONACCI_AWK} -f ${PROJECT_SOURCE_DIR}/packaging/debian-changelog.awk
                          ${PROJECT_SOURCE_DIR}/packaging/fibonacci.spec
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/debian-changelog.awk)
  find_program(FIBONACCI_GZIP gzip REQUIRED)
  find_program(FIBONACCI_TAR tar REQUIRED)
  foreach(document IN ITEMS fibonacci.1 changelog)
    add_custom_command(OUTPUT ${document}.gz
                       COMMAND ${FIBONACCI_GZIP} -9nkf ${document}
                       DEPENDS ${PROJECT_BINARY_DIR}/${document}
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                       VERBATIM)
  endforeach()
  add_custom_target(compressed_documents ALL DEPENDS fibonacci.1.gz changelog.gz)

  # Components, for a distribution's build that installs some alone (as
  # packaging/fibonacci.spec installs `program`): `program`, the program and
  # its manual page; `documents`, the user's README; `debian`, Debian's
  # copyright file and changelog; `licence`, LICENSE beside them. Only when
  # asked for by name, `static_program`: the program linked statically, and
  # its manual page, which the tarball holds in place of `program`.

  # The manual page beside the program, and a stripped program (as packed)
  # keeps no compiler's notes either: for `component` (and its options).
  function(fibonacci_install_program_extras component)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/fibonacci\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${component} ${ARGN})
    install(FILES ${PROJECT_BINARY_DIR}/fibonacci.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component} ${ARGN})
  endfunction()
  install(TARGETS fibonacci RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  fibonacci_install_program_extras(program)
  if(fibonacci_static_program)
    install(TARGETS fibonacci_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT static_program EXCLUDE_FROM_ALL)
    fibonacci_install_program_extras(static_program EXCLUDE_FROM_ALL)
  endif()
  # The user's README, whose every link leads somewhere from where it is
  # installed (the source tree's README is for the source tree).
  install(FILES packaging/README.installed.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME README.md COMPONENT documents)
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian)
  # 0644 whatever the checkout made of it.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  find_program(FIBONACCI_DPKG_SHLIBDEPS dpkg-shlibdeps)
  set(fibonacci_debian_package ON)
  if(CMAKE_CROSSCOMPILING)
    # The target's architecture as Debian names it for the compiler's
    # target, and as RPM names it: the processor's own name, but for 32-bit
    # ARM with hardware floating point, which Fedora calls armv7hl.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE fibonacci_triplet
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    find_program(FIBONACCI_DPKG_ARCHITECTURE dpkg-architecture)
    if(FIBONACCI_DPKG_ARCHITECTURE)
      execute_process(COMMAND ${FIBONACCI_DPKG_ARCHITECTURE} -t${fibonacci_triplet} -qDEB_HOST_ARCH
                      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv7l" AND fibonacci_triplet MATCHES "gnueabihf$")
      set(CPACK_RPM_PACKAGE_ARCHITECTURE armv7hl)
    endif()
    # dpkg-shlibdeps reads the dependencies off the libraries that the
    # program links, as installed for the target's architecture (Debian's
    # multiarch), not off the cross compiler's copies, which no package of
    # the target provides.
    set(fibonacci_target_libraries libc6 libstdc++6 libgcc-s1)
    list(TRANSFORM fibonacci_target_libraries APPEND ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
    if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE AND FIBONACCI_DPKG_SHLIBDEPS)
      execute_process(COMMAND dpkg-query -W -f=\${db:Status-Status}\n ${fibonacci_target_libraries}
                      OUTPUT_VARIABLE fibonacci_library_states ERROR_QUIET)
    endif()
    string(REGEX MATCHALL "installed\n" fibonacci_library_states "${fibonacci_library_states}")
    list(LENGTH fibonacci_library_states fibonacci_installed_libraries)
    list(LENGTH fibonacci_target_libraries fibonacci_needed_libraries)
    if(NOT fibonacci_installed_libraries EQUAL fibonacci_needed_libraries)
      list(JOIN fibonacci_target_libraries " " fibonacci_target_libraries)
      message(STATUS "dpkg-architecture, dpkg-shlibdeps or ${fibonacci_target_libraries} not "
                     "installed: the package workflow packs no Debian package for "
                     "${CMAKE_SYSTEM_PROCESSOR}")
      set(fibonacci_debian_package OFF)
    endif()
  endif()
  if(fibonacci_debian_package)
    list(APPEND CPACK_GENERATOR DEB)
    if(FIBONACCI_DPKG_SHLIBDEPS)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dependencies read off the binary
    endif()
  endif()
  find_program(FIBONACCI_RPMBUILD rpmbuild)
  if(FIBONACCI_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
    include(cmake/rpm.cmake)
  else()
    message(STATUS "rpmbuild not found: the package workflow packs no RPM")
  endif()
endif()

find_program(FIBONACCI_DPKG_DEB dpkg-deb)

# Read by cpack when it starts each package: which components it takes,
# and the time stamps of what it packs: from the last commit, unless
# SOURCE_DATE_EPOCH says otherwise, so that the same commit packs into the
# same bytes anywhere.
configure_file(cmake/package_settings.cmake.in package_settings.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_settings.cmake)
# The kinds of package, for the tests: include(CPack) leaves the source
# packages' in CPACK_GENERATOR.
set(fibonacci_package_generators ${CPACK_GENERATOR})
include(CPack)
