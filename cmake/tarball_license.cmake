# Run by cpack before it packs the tarball: puts LICENSE into its
# documentation folder.
file(GLOB fibonacci_documentation LIST_DIRECTORIES true
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/share/doc/fibonacci"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/fibonacci")
foreach(directory IN LISTS fibonacci_documentation)
  file(COPY "${CMAKE_CURRENT_LIST_DIR}/../LICENSE" DESTINATION "${directory}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)  # whatever the checkout's
endforeach()
