# Run by cpack once it has made the Debian package: packs it again with
# dpkg-deb from CPack's own tree. CMake 3.25's DEB generator gives the three
# ar members (debian-binary, control.tar.gz, data.tar.gz) no mode of its
# own: each takes the packer's umask from a temporary file, and no CPack
# option changes that. dpkg-deb writes them as Debian's own packages have
# them, owned by root, with its time stamps from SOURCE_DATE_EPOCH: the same
# bytes whatever the packer's umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TEMPORARY_DIRECTORY}")
  set(staged "${tree}-dpkg-deb")
  file(REMOVE_RECURSE "${staged}")
  file(MAKE_DIRECTORY "${staged}/DEBIAN")
  file(GLOB contents LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS contents)
    if(IS_DIRECTORY "${entry}")
      file(COPY "${entry}" DESTINATION "${staged}")  # as installed: 0755 and 0644
    endif()
  endforeach()
  file(COPY "${tree}/control" "${tree}/md5sums" DESTINATION "${staged}/DEBIAN"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # The two folders made here are packed too, as "./".
  file(CHMOD "${staged}" "${staged}/DEBIAN"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND "${FIBONACCI_DPKG_DEB}" --root-owner-group -Zxz --build "${staged}"
                          "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${staged}")
endforeach()
