# Cross-compiles for 64-bit ARM Linux (a Raspberry Pi 4 or 5 on a 64-bit
# system; a Pi 3's GPU has no OpenGL ES 3) with Debian's g++-aarch64-linux-gnu. Headers and libraries come
# from an arm64 Debian 12 root made by scripts/build-arm64-deps, used as the
# sysroot, and from the prefix beside it that holds GLFW and SDL3; nothing
# of the build machine's own is linked in.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(KETTLEMOOR_ARM64_ROOT /opt/kettlemoor-arm64-root CACHE PATH "The arm64 Debian root the build takes headers and libraries from")
set(KETTLEMOOR_ARM64_DEPS /opt/kettlemoor-arm64 CACHE PATH "Where the arm64 builds of GLFW and SDL3 live")
set(CMAKE_SYSROOT ${KETTLEMOOR_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH ${KETTLEMOOR_ARM64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers from the root's .pc files, with the root's path put
# before the directories they name.
set(ENV{PKG_CONFIG_LIBDIR}
    "${KETTLEMOOR_ARM64_DEPS}/lib/pkgconfig:${KETTLEMOOR_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${KETTLEMOOR_ARM64_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KETTLEMOOR_ARM64_ROOT})
set(KETTLEMOOR_GLFW_DIR ${KETTLEMOOR_ARM64_DEPS} CACHE PATH "Where the static arm64 build of GLFW lives")
