# Run by CPack on its staging tree before it builds the package: strips every
# ELF file as Debian's dh_strip strips a program: all symbols, and the
# .comment and .note sections, which only name the tools that built it.
if(NOT CPACK_Z9_STRIP)
  message(FATAL_ERROR "no strip program: CMAKE_STRIP is not set")
endif()
file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(
    COMMAND ${CPACK_Z9_STRIP} --remove-section=.comment --remove-section=.note "${file}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${file} failed: ${status}")
  endif()
endforeach()
