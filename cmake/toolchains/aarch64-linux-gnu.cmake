# 64-bit Arm (arm64), as on 64-bit Raspberry Pi OS.
set(TAV_CROSS_TRIPLE aarch64-linux-gnu)
set(TAV_CROSS_PROCESSOR aarch64)
set(TAV_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
