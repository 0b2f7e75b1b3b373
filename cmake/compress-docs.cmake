# Run by CPack on its staging tree before it builds the package: compresses
# documentation as Debian does (gzip -9n: no name, no time stamp): every
# manual page, and every file under /usr/share/doc larger than 4 KiB except
# the copyright file, which must stay readable as it is.
file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER files EXCLUDE REGEX "\\.gz$")
set(pages ${files})
list(FILTER pages INCLUDE REGEX "/share/man/man[^/]*/[^/]+$")
set(docs ${files})
list(FILTER docs INCLUDE REGEX "/share/doc/[^/]+/.+$")
list(FILTER docs EXCLUDE REGEX "/share/doc/[^/]+/copyright$")
foreach(doc IN LISTS docs)
  file(SIZE "${doc}" size)
  if(size GREATER 4096)
    list(APPEND pages "${doc}")
  endif()
endforeach()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
endforeach()
