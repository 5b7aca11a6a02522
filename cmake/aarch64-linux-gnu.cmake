# Cross build for linux-arm64 with Debian's cross compiler. Libraries and
# their headers come only from NORVO_ARM64_SYSROOT (Debian's arm64 packages
# unpacked there by engine/cmd/tovrel-keeper/arm64_sysroot.sh), never from
# this machine's own folders; the C library is the cross compiler's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH ${NORVO_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the unpacked packages' files and prefixes their paths.
set(ENV{PKG_CONFIG_LIBDIR} "${NORVO_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${NORVO_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${NORVO_ARM64_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")
# The test projects CMake compiles while configuring read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVO_ARM64_SYSROOT)
# Headers of the unpacked packages (OpenSSL's are partly per architecture),
# and their archives for libraries linked by name (-lcrypto, -lre2).
set(norvo_arm64_flags "-isystem ${NORVO_ARM64_SYSROOT}/usr/include/aarch64-linux-gnu -isystem ${NORVO_ARM64_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${norvo_arm64_flags}")
set(CMAKE_CXX_FLAGS_INIT "${norvo_arm64_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${NORVO_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")
