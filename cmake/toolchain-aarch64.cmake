# Cross-building for linux-arm64 on an x86-64 Debian machine, with Debian's
# aarch64-linux-gnu compilers and arm64 libraries installed through
# multiarch (scripts/setup-arm64.sh sets both up):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip)
# find_library and find_package look in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The host's x86-64 libraries are never taken for arm64 ones.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# Programs built here (tests, helpers) run through qemu; try_run too.
find_program(KESTROW_QEMU_AARCH64 qemu-aarch64-static)
if(KESTROW_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KESTROW_QEMU_AARCH64}")
endif()
# pkg-config, where a find module asks it, answers for arm64.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
