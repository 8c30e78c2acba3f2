# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and Debian's arm64 multiarch packages
# (libgtest-dev:arm64, android-liblog-dev:arm64), installed side by side with
# the host's by scripts/install-arm64-deps.sh. There is no separate sysroot:
# arm64 libraries live under /usr/lib/aarch64-linux-gnu, headers under the
# shared /usr/include.
#
# Programs run under user-mode emulation: qemu-aarch64 finds the multiarch
# loader without -L. binfmt is not relied on.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELTOCUST_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELTOCUST_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELTOCUST_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELTOCUST_TARGET_TRIPLET})

# With the library architecture set, find_library and find_package look in
# /usr/lib/aarch64-linux-gnu; the host's amd64 folders are kept out so that a
# host copy can never be picked up instead. Programs are the build machine's.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

find_program(VELTOCUST_QEMU_AARCH64 qemu-aarch64)
if(VELTOCUST_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTOCUST_QEMU_AARCH64})
endif()

# pkg-config must read the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELTOCUST_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
