# A Linux target built with one of Debian's cross compilers (the packages
# g++-<triple>), its libraries from Debian's multiarch packages (<name>:<arch>),
# and its programs run under user-mode QEMU.
# Included by the toolchain file of each target, which sets TAV_CROSS_TRIPLE,
# TAV_CROSS_PROCESSOR and TAV_CROSS_QEMU first.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TAV_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${TAV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TAV_CROSS_TRIPLE}-g++)
# find_library and find_package look in /usr/lib/<triple>, where multiarch puts
# the target's libraries.
set(CMAKE_LIBRARY_ARCHITECTURE ${TAV_CROSS_TRIPLE})

# The programs run on the multiarch libraries, the C library and its loader
# included (libc6:<arch>, libstdc++6:<arch>, libncursesw6:<arch>), not on the
# cross sysroot in /usr/<triple>: ncurses comes from multiarch alone, the
# sysroot's loader would take multiarch's C library through the host's
# ld.so.cache, and a loader and a C library of two builds make fork() hang.
find_program(TAV_CROSS_QEMU_PATH ${TAV_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAV_CROSS_QEMU_PATH} -L /)
