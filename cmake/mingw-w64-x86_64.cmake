# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the -posix
# flavour, whose C++ runtime has std::thread). Libraries, headers and CMake
# packages come only from the mingw sysroot and the prefix that
# scripts/build-windows-deps fills with GLFW and SDL3.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(KETTLEMOOR_WINDOWS_DEPS /opt/kettlemoor-windows CACHE PATH "Where the Windows builds of GLFW and SDL3 live")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KETTLEMOOR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
