# The programs linked statically, C library included, for the release tarballs:
# they then run on any Linux of their processor, an older C library or none of
# Debian's. Given as -DCMAKE_PROJECT_INCLUDE=<this file>, so that it comes after
# project() has set the platform's library suffixes.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
add_link_options(-static -s)
# The static ncursesw needs the terminfo library beside it (a shared one names
# it itself); FindCurses looks only for a "tinfow", which Debian does not have.
find_library(CURSES_EXTRA_LIBRARY tinfo)
