# Cross-building for 64-bit Windows with MinGW-w64 (the POSIX threads
# variant, for std::thread and std::mutex), on Debian's toolchain.
#
# Every program links its C and C++ runtimes and the threads library
# statically, so that an .exe runs with nothing beside it but the system's
# DLLs. Test programs run under Wine (cmake/wine-run.sh), in the prefix that
# the test run makes for itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LANTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LANTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LANTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LANTREL_MINGW_TRIPLE}-windres)

# Libraries and headers come from the toolchain's own tree and from the
# OpenSSL built for it (scripts/build-openssl-mingw.sh), never from the
# build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${LANTREL_MINGW_TRIPLE})
if(DEFINED OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH "${OPENSSL_ROOT_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
