# The RPM that the package workflow packs (CPack's RPM generator), as
# Fedora's and openSUSE's guidelines ask of a package: named
# NAME-VERSION-RELEASE.ARCH.rpm, not relocatable, owning no folder that the
# system owns, the licence marked %license and the README %doc, the header's
# changelog the project's only one, at the end of packaging/fibonacci.spec,
# which makes the same package in a distribution's own build from the
# tarball.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# The header's fields are the spec file's (cmake/packaging.cmake reads them).
set(CPACK_RPM_PACKAGE_LICENSE "${fibonacci_spec_License}")
set(CPACK_RPM_PACKAGE_GROUP "${fibonacci_spec_Group}")
set(CPACK_RPM_PACKAGE_URL "${fibonacci_spec_URL}")
set(CPACK_RPM_PACKAGE_SUMMARY "${fibonacci_spec_Summary}")
# CMake 3.25's RPM generator does not read CPACK_PACKAGE_DESCRIPTION.
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_AUTOREQ ON)  # the libraries it needs, read off the binary
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses /usr/share/doc)
set(CPACK_RPM_USER_FILELIST
    "%license /usr/share/licenses/${PROJECT_NAME}/LICENSE"
    "%doc /usr/share/doc/${PROJECT_NAME}/README.md")

# The changelog at the end of the spec file, the project's only one.
string(FIND "${fibonacci_spec}" "\n%changelog\n" fibonacci_changelog_start)
math(EXPR fibonacci_changelog_start "${fibonacci_changelog_start} + 12")
string(SUBSTRING "${fibonacci_spec}" ${fibonacci_changelog_start} -1 fibonacci_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${fibonacci_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)

# The same bytes from the same commit: the build time and every file's time
# from SOURCE_DATE_EPOCH (package_settings.cmake sets it), a fixed build
# host, no build-id links (the binary carries its build ID already), and
# nothing done to the files after they are installed.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
       "%define use_source_date_epoch_as_buildtime 1\n"
       "%define clamp_mtime_to_source_date_epoch 1\n"
       "%define _buildhost reproducible\n"
       "%define _build_id_links none\n"
       "%define __spec_install_post /bin/true\n")
