# Run by cpack once it has made a tarball or a zip: packs it again from
# CPack's own tree, the same bytes from any packer. CMake 3.25's archive
# generator packs the entries in the order the file system lists them
# (ext4's order comes from a hash seeded per file system), owned by the
# packer's user and group, and dates a zip's entries in the packer's time
# zone; no CPack option changes that.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    # GNU tar: in name order, owned by root, dated SOURCE_DATE_EPOCH, writable
    # by the owner alone; gzip keeps no name or time.
    cmake_path(GET tree FILENAME top)
    cmake_path(GET tree PARENT_PATH parent)
    execute_process(COMMAND "${FIBONACCI_TAR}" --create --format=gnu --sort=name --owner=root:0
                            --group=root:0 "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --mode=go-w
                            --directory "${parent}" "${top}"
                    COMMAND "${FIBONACCI_GZIP}" -9n
                    OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.zip$")
    # Info-ZIP's zip without Unix extras (-X: no owner, no exact times): in
    # name order, each file dated as staged (SOURCE_DATE_EPOCH), read as UTC.
    file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
    list(SORT entries)
    file(REMOVE "${package}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 "${FIBONACCI_ZIP}" -X -D -9 -q
                            "${package}" ${entries}
                    WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
