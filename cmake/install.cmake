# Installation.
#
# `cmake --install <build> --prefix <dir>` (and `make install PREFIX=<dir>`) puts
# the programs in <dir>/bin and their manual pages in <dir>/share/man/man1;
# DESTDIR in the environment stages the whole tree below it. The Debian package
# (`make package`) is built by debian/rules, which runs this same install.

include(GNUInstallDirs)

install(TARGETS ${TAV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every program has its page, man/<program>.1.
set(TAV_MAN_PAGES)
foreach(program ${TAV_PROGRAMS})
  list(APPEND TAV_MAN_PAGES ${CMAKE_SOURCE_DIR}/man/${program}.1)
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
