# Cross build for 64-bit Windows with Debian's mingw-w64, posix thread model
# (g++-mingw-w64-x86-64-posix). The executables are linked statically, so they
# need no DLL beyond those Windows itself ships, and the tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TEXTDUMP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TEXTDUMP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TEXTDUMP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TEXTDUMP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TEXTDUMP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++, libgcc or libwinpthread DLL next to the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every test executable, GoogleTest's test discovery and the build's commands
# that run a built program go through wine-run.sh, which quiets wine's own
# diagnostics (they would land in the standard error that the end-to-end tests
# compare byte for byte), sets the wine prefix up once and keeps one wineserver
# and wine's services running, off the tests' pipes.
find_program(TEXTDUMP_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TEXTDUMP_WINE)
    set(TEXTDUMP_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TEXTDUMP_WINE_RUN} ${TEXTDUMP_WINE})
endif()
