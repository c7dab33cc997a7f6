# Installation and the Debian package.
#
# `cmake --install <build> --prefix <dir>` (and `make install PREFIX=<dir>`) puts
# the programs in <dir>/bin and their manual pages in <dir>/share/man/man1;
# DESTDIR in the environment stages the whole tree below it. `cpack -G DEB` in the
# build directory (`make package`) builds tavindex_<version>_<arch>.deb for /usr.

include(GNUInstallDirs)

install(TARGETS ${TAV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every program has its page; a page goes in only with its program.
set(TAV_MAN_PAGES)
foreach(program ${TAV_PROGRAMS})
  set(page ${CMAKE_SOURCE_DIR}/man/${program}.1)
  if(EXISTS ${page})
    list(APPEND TAV_MAN_PAGES ${page})
  else()
    message(WARNING "No manual page man/${program}.1 for ${program}")
  endif()
endforeach()

# Pages are installed compressed, as Debian keeps them (gzip -9n: no name and no
# time stamp in the header, so that two builds give the same bytes). The pages
# are compressed at install time, straight into the (DESTDIR-staged) prefix, so
# that installing needs nothing built beyond the programs.
find_program(TAV_GZIP gzip)
option(TAV_COMPRESS_MAN_PAGES "Install the manual pages gzip-compressed" ON)
if(TAV_COMPRESS_MAN_PAGES AND TAV_GZIP)
  set(TAV_MAN_INSTALL_DIR ${CMAKE_INSTALL_MANDIR}/man1)
  foreach(page ${TAV_MAN_PAGES})
    get_filename_component(page_name ${page} NAME)
    install(CODE "
      set(dest_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TAV_MAN_INSTALL_DIR}\")
      file(MAKE_DIRECTORY \"\${dest_dir}\")
      message(STATUS \"Installing: \${dest_dir}/${page_name}.gz\")
      execute_process(COMMAND \"${TAV_GZIP}\" -9 -n -c \"${page}\"
                      OUTPUT_FILE \"\${dest_dir}/${page_name}.gz\"
                      RESULT_VARIABLE gzip_status)
      if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR \"gzip failed on ${page}: \${gzip_status}\")
      endif()
      file(CHMOD \"\${dest_dir}/${page_name}.gz\"
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dest_dir}/${page_name}.gz\")
    ")
  endforeach()
else()
  install(FILES ${TAV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package.
set(TAV_PACKAGE_MAINTAINER "TAVINDEX developers <tavindex@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavindex)
set(CPACK_PACKAGE_VENDOR "TAVINDEX developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file index builder for the listings of a BBS host")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tavindex)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(TARGET tavfind)
  set(TAV_PACKAGE_FIND_TEXT ", and tavfind, which looks file names up in the index\nand prints their listing lines.")
else()
  set(TAV_PACKAGE_FIND_TEXT ".")
endif()
# The extended description; CPack puts the summary line before it, starts every
# line with a blank and turns the empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tavindex reads the conference file and the conference directory lists of a
BBS host kept in its DOS form, writes the directory list file tavxh.dat and
builds xh.xdb, one sorted index of 13-byte records over every file entry of
every file listing; on request also the name list xh.txt and the batch files
go.bat and 4go.bat. DOS drive letters are mapped to host directories by the
TAVDRIVE_X variables, and every file is written in its DOS form.

The package holds tavindex and sortf, the fixed-length record sort that
tavindex runs${TAV_PACKAGE_FIND_TEXT}")

find_program(TAV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncurses6, libtinfo6")
endif()

include(CPack)
