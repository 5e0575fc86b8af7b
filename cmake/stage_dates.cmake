# Run by cpack once it has installed what it packs, before it packs it:
# dates every file and folder of CPack's own tree SOURCE_DATE_EPOCH. dpkg-deb
# and rpm only clamp to it the times that are later, and an installed copy
# keeps its source's time: a file checked out before the changelog's day
# would keep its own.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
execute_process(COMMAND touch --no-dereference "--date=@$ENV{SOURCE_DATE_EPOCH}"
                        "${CPACK_TEMPORARY_DIRECTORY}" ${entries}
                COMMAND_ERROR_IS_FATAL ANY)
