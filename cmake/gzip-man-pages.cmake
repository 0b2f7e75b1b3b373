# Run by CPack on its staging tree before it builds the package: compresses
# every manual page as Debian does (gzip -9n: no name, no time stamp).
file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*")
set(pages ${files})
list(FILTER pages INCLUDE REGEX "/share/man/man[^/]*/[^/]+$")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
endforeach()
