# The version resource of the Windows executable, installing, and the packages
# a user downloads. Included at the end of the top-level CMakeLists.txt.

if(WIN32)
    # Compiled by windres (CMAKE_RC_COMPILER of the mingw-w64 toolchain).
    enable_language(RC)
    set(PROGRAM textdump)
    set(PROGRAM_DESCRIPTION "${PROJECT_DESCRIPTION}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in textdump.rc @ONLY)
    target_sources(textdump PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/textdump.rc)
    set(PROGRAM textinsert)
    set(PROGRAM_DESCRIPTION "Edited texts put back into a game data file")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in textinsert.rc @ONLY)
    target_sources(textinsert PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/textinsert.rc)
endif()

# cmake --install build --prefix P: the two programs and the output viewer
# into P/bin, the README into P/share/doc/textdump.
include(GNUInstallDirs)
install(TARGETS textdump textinsert show_utf16 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The same files as an archive that unpacks into one folder, named for the
# version and the system: textdump-1.1.0-win64.zip from the Windows build,
# textdump-1.1.0-Linux-x86_64.tar.gz from the Linux one. The executables in it
# are stripped of their debugging information.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
