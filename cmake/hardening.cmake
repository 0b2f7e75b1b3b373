# The Release configuration, the one that is packaged, is built with Debian's
# hardening flags: those `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives (fortify, stack protector, format security, relro
# and bind-now), plus stack clash and control-flow protection, which Debian
# 12's dpkg does not add yet. A caller who passes compiler or linker flags of
# its own (the sanitizer and fuzz builds, CXXFLAGS or LDFLAGS in the
# environment) keeps exactly those.

if(NOT CMAKE_BUILD_TYPE STREQUAL "Release"
   OR NOT CMAKE_CXX_FLAGS STREQUAL ""
   OR NOT CMAKE_EXE_LINKER_FLAGS STREQUAL "")
  return()
endif()

include(CheckCXXCompilerFlag)

# Without dpkg-buildflags (not a Debian system), the flags it gives on Debian 12.
set(z9_hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
set(z9_hardening_link -Wl,-z,relro -Wl,-z,now)

find_program(Z9_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(Z9_DPKG_BUILDFLAGS)
if(Z9_DPKG_BUILDFLAGS)
  # -g and -O2 are stripped: the Release configuration chooses its own
  # optimization and carries no debug information. Run from the source
  # directory so that its file-prefix map names paths relative to it.
  set(z9_buildflags_env
    DEB_BUILD_MAINT_OPTIONS=hardening=+all
    "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ${z9_buildflags_env} ${Z9_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(z9_dpkg_${kind} ${flags})
  endforeach()
  set(z9_hardening_compile ${z9_dpkg_CPPFLAGS} ${z9_dpkg_CXXFLAGS})
  set(z9_hardening_link ${z9_dpkg_LDFLAGS})
endif()

# What a newer dpkg adds on amd64, where the compiler takes it.
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "Z9_CXX_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported} AND NOT flag IN_LIST z9_hardening_compile)
    list(APPEND z9_hardening_compile ${flag})
  endif()
endforeach()

# Debian 12's C start-up files (Scrt1.o, crti.o, crtn.o) carry no CET
# property, so the linker drops the IBT and SHSTK marks from the programs
# although every object of the tool is built with -fcf-protection; these
# set them. No kernel enforces IBT in user space, and the start-up code is
# plain calls and returns, which the shadow stack accepts.
if(Z9_CXX_HAS_fcf_protection)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,ibt,-z,shstk" Z9_LINKER_HAS_CET_MARKS)
  if(Z9_LINKER_HAS_CET_MARKS)
    list(APPEND z9_hardening_link -Wl,-z,ibt -Wl,-z,shstk)
  endif()
endif()

list(JOIN z9_hardening_compile " " compile_text)
list(JOIN z9_hardening_link " " link_text)
message(STATUS "Release hardening: ${compile_text}; linker: ${link_text}")
add_compile_options(${z9_hardening_compile})
add_link_options(${z9_hardening_link})
