# Read by cpack as it makes the package (from PackageIdentity.cmake): the package's version. Built from a
# git checkout of the program it is the program's version, then the commit's time (UTC, to the second)
# and its short id, as Debian writes a snapshot of upstream's git: 1.0+git20261217071655.4f92c92. Each
# new commit so makes a newer version, which apt installs over the one before without --reinstall.
# Without git, as from a tarball, it is the program's version alone.
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
find_program(git git)
if(git)
  execute_process(COMMAND ${git} -C ${CPACK_FILOZOFOWIE_SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  file(REAL_PATH "${CPACK_FILOZOFOWIE_SOURCE_DIR}" source)
  if(NOT failed AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
  endif()
  # Only the program's own checkout: a tarball unpacked inside another repository is not one.
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${git} -C ${source} log -1 --format=%cd.%h
                            --date=format-local:%Y%m%d%H%M%S
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND commit MATCHES "^[0-9]+\\.[0-9a-f]+$")
      set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}+git${commit}")
    endif()
  endif()
endif()
message(STATUS "Package version: ${CPACK_DEBIAN_PACKAGE_VERSION}")
