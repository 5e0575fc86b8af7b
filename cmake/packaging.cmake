# What is installed and how it is packed.
#
# Linux: the program, its manual page, and in the documentation folder the
# user's README, Debian's copyright file and changelog, and LICENSE: the
# tarball holds them all, the tree as `cmake --install` installs it, with
# the program linked statically (cmake/static_program.cmake); the Debian
# package leaves out LICENSE (its copyright file holds the licence), and
# the RPM Debian's files, with the licence under /usr/share/licenses as
# its %license and the changelog in its header. A cross build packs all
# three for its own processor (but the RPM where no RPM distribution runs).
# Windows: the executable beside LICENSE and a README.txt for its user, with
# CR LF line ends; packed as a zip named after its preset.
include(GNUInstallDirs)
include(cmake/processors.cmake)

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

# The packages' time stamps: noon (UTC) of the day of the changelog's latest
# entry, as Debian's changelog made from it dates that release: the same
# from a clone, a tarball, a tree without history or one with a file
# changed since, as dpkg and rpm date a package from its changelog.
string(REGEX MATCH "\n%changelog\n\\* [A-Z][a-z][a-z] ([A-Z][a-z][a-z]) +([0-9]+) ([0-9]+) "
       fibonacci_match "${fibonacci_spec}")
if(NOT fibonacci_match)
  message(FATAL_ERROR "packaging/fibonacci.spec: no dated entry begins the changelog")
endif()
set(fibonacci_day ${CMAKE_MATCH_2})
set(fibonacci_year ${CMAKE_MATCH_3})
set(fibonacci_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND fibonacci_months ${CMAKE_MATCH_1} fibonacci_month)
if(fibonacci_month LESS 0)
  message(FATAL_ERROR "packaging/fibonacci.spec: the changelog's latest entry is dated in no "
                      "month that RPM knows (${CMAKE_MATCH_1}; one of ${fibonacci_months})")
endif()
# Days since 1970-01-01 (H. Hinnant's days_from_civil, for years from 1970
# on): years that begin in March, so that the leap day ends one; the month
# counted from 0 for March.
if(fibonacci_month LESS 2)
  math(EXPR fibonacci_year "${fibonacci_year} - 1")
  math(EXPR fibonacci_month "${fibonacci_month} + 10")
else()
  math(EXPR fibonacci_month "${fibonacci_month} - 2")
endif()
math(EXPR fibonacci_era "${fibonacci_year} / 400")
math(EXPR fibonacci_year_of_era "${fibonacci_year} - ${fibonacci_era} * 400")
math(EXPR fibonacci_day_of_era "${fibonacci_year_of_era} * 365 + ${fibonacci_year_of_era} / 4 \
  - ${fibonacci_year_of_era} / 100 + (153 * ${fibonacci_month} + 2) / 5 + ${fibonacci_day} - 1")
math(EXPR fibonacci_changelog_time
     "(${fibonacci_era} * 146097 + ${fibonacci_day_of_era} - 719468) * 86400 + 12 * 3600")

set(CPACK_PACKAGE_VENDOR "fibonacci")
set(CPACK_PACKAGE_CONTACT "fibonacci developers <dev@fibonacci.invalid>")
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/packaging/README.installed.md)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# Says that no `kind` of package is packed for want of `missing` (tools,
# libraries); where every check must run (FIBONACCI_STRICT_CHECKS), the
# configuration fails, once it has said what else is missing.
function(fibonacci_packs_no kind missing)
  list(JOIN missing ", " missing)
  if(FIBONACCI_STRICT_CHECKS)
    message(SEND_ERROR "${missing} not found: no ${kind} can be packed")
    return()
  endif()
  message(STATUS "${missing} not found: the package workflow packs no ${kind}")
endfunction()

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
    if(FIBONACCI_STRICT_CHECKS)
      message(FATAL_ERROR "zip not found: the zip would not be the same from every packer")
    endif()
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
  # its manual page, which the tarball holds in place of `program`; and
  # `rpm_licence`, LICENSE where the RPM's %license puts it. Each kind of
  # package takes its list of them (cmake/package_settings.cmake.in).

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
  # 0644 whatever the checkout made of it; for the RPM, only when named,
  # where its %license is.
  set(fibonacci_licence_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence
          PERMISSIONS ${fibonacci_licence_permissions})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}
          COMPONENT rpm_licence EXCLUDE_FROM_ALL PERMISSIONS ${fibonacci_licence_permissions})

  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  # A Debian package where its dependencies can be read off the program
  # (dpkg-shlibdeps) and it can be packed the same by any packer (dpkg-deb:
  # cmake/deb_repack.cmake).
  find_program(FIBONACCI_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(FIBONACCI_DPKG_DEB dpkg-deb)
  set(fibonacci_debian_missing)
  foreach(tool IN ITEMS DPKG_SHLIBDEPS DPKG_DEB)
    if(NOT FIBONACCI_${tool})
      string(TOLOWER ${tool} tool)
      string(REPLACE "_" "-" tool ${tool})
      list(APPEND fibonacci_debian_missing ${tool})
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    # The target's architecture as Debian names it for the compiler's
    # target, and as RPM names it: cmake/processors.txt's name for the
    # triplet (none where no RPM distribution runs there), the processor's
    # own for a triplet that the list does not have.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE fibonacci_triplet
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    find_program(FIBONACCI_DPKG_ARCHITECTURE dpkg-architecture)
    if(FIBONACCI_DPKG_ARCHITECTURE)
      execute_process(COMMAND ${FIBONACCI_DPKG_ARCHITECTURE} -t${fibonacci_triplet} -qDEB_HOST_ARCH
                      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${FIBONACCI_DPKG_ARCHITECTURE} -t${fibonacci_triplet}
                              -qDEB_HOST_MULTIARCH
                      OUTPUT_VARIABLE fibonacci_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
    endif()
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
    fibonacci_processor(triplet ${fibonacci_triplet})
    if(fibonacci_processor_rpm STREQUAL "-")
      set(fibonacci_no_rpm ON)
    elseif(fibonacci_processor_rpm)
      set(CPACK_RPM_PACKAGE_ARCHITECTURE ${fibonacci_processor_rpm})
    endif()
    # dpkg-shlibdeps reads the dependencies off the libraries that the
    # program links as the target's own packages hold them, with their
    # symbols files (not off the cross compiler's copies, which no package
    # of the target provides): cmake/fetch-target-libraries puts them into
    # FIBONACCI_TARGET_LIBRARIES, whose folders dpkg-shlibdeps searches
    # first.
    set(FIBONACCI_TARGET_LIBRARIES ${PROJECT_SOURCE_DIR}/build/target-libraries CACHE PATH
        "Where cmake/fetch-target-libraries put the cross builds' target libraries")
    set(fibonacci_target_libraries
        ${FIBONACCI_TARGET_LIBRARIES}/${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
    if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE OR NOT fibonacci_multiarch)
      list(APPEND fibonacci_debian_missing "dpkg-architecture's name for ${fibonacci_triplet}")
    elseif(NOT EXISTS ${fibonacci_target_libraries}/libc6/DEBIAN/symbols)
      list(APPEND fibonacci_debian_missing
           "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}'s libraries in ${FIBONACCI_TARGET_LIBRARIES} "
           "(cmake/fetch-target-libraries ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})")
    else()
      file(GLOB CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS LIST_DIRECTORIES true
           ${fibonacci_target_libraries}/*/lib/${fibonacci_multiarch}
           ${fibonacci_target_libraries}/*/usr/lib/${fibonacci_multiarch})
    endif()
  endif()
  if(fibonacci_debian_missing)
    fibonacci_packs_no("Debian package for ${CMAKE_SYSTEM_PROCESSOR}" "${fibonacci_debian_missing}")
  else()
    list(APPEND CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dependencies read off the binary
  endif()
  find_program(FIBONACCI_RPMBUILD rpmbuild)
  if(fibonacci_no_rpm)
    message(STATUS "No RPM for ${fibonacci_triplet}: no RPM distribution runs there")
  elseif(FIBONACCI_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
    include(cmake/rpm.cmake)
  else()
    fibonacci_packs_no(RPM rpmbuild)
  endif()
endif()

# Read by cpack when it starts each package: which components it takes,
# and the time stamps of what it packs.
configure_file(cmake/package_settings.cmake.in package_settings.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_settings.cmake)
# The kinds of package, for the tests: include(CPack) leaves the source
# packages' in CPACK_GENERATOR.
set(fibonacci_package_generators ${CPACK_GENERATOR})
include(CPack)
