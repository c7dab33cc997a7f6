# 32-bit Arm with hardware floating point (armhf), as on 32-bit Raspberry Pi OS.
set(TAV_CROSS_TRIPLE arm-linux-gnueabihf)
set(TAV_CROSS_PROCESSOR arm)
set(TAV_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
