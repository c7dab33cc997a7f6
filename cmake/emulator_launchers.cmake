# Launchers for the programs of a cross build whose tests run under an emulator
# (qemu-user). A program that an emulated program starts (tavindex its sortf)
# would run natively: the tests start the programs through launchers that put
# the emulator in front, and give the launchers' directory as PATH.
#
#   tav_emulator_launchers(DIR PROGRAM...)
# writes DIR/PROGRAM for each PROGRAM and sets TAV_EMULATOR_TEXT, the emulator's
# words separated by blanks, for the tests that start an installed copy.
function(tav_emulator_launchers dir)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" words)
  foreach(program ${ARGN})
    file(GENERATE OUTPUT ${dir}/${program}
         CONTENT "#!/bin/sh\nexec '${words}' -0 \"$0\" '$<TARGET_FILE:${program}>' \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  endforeach()
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " text)
  set(TAV_EMULATOR_TEXT "${text}" PARENT_SCOPE)
endfunction()
