# Run by cpack before it packs a Debian package or an RPM, on the tree
# installed for it (the tarball's): a Debian package holds the licence in
# its copyright file, not as LICENSE; an RPM holds neither of Debian's own
# files (copyright, changelog.gz: its changelog is in its header), and the
# licence where %license puts it.
set(documents "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/fibonacci")
if(CPACK_GENERATOR STREQUAL "DEB")
  file(REMOVE "${documents}/LICENSE")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  file(REMOVE "${documents}/copyright" "${documents}/changelog.gz")
  set(licences "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/licenses")
  file(MAKE_DIRECTORY "${licences}/fibonacci")
  # 0755 whatever the packer's umask, as every folder installed.
  file(CHMOD "${licences}" "${licences}/fibonacci"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
  file(RENAME "${documents}/LICENSE" "${licences}/fibonacci/LICENSE")
endif()
