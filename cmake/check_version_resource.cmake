# Fails unless EXECUTABLE carries a version resource that gives VERSION
# (major.minor.patch) as its file and product version, both as numbers and as
# strings, and FILE_NAME as its original file name.
# Usage: cmake -DWINDRES=<windres> -DEXECUTABLE=<file.exe> -DVERSION=1.1.0
#              -DFILE_NAME=textdump.exe -P check_version_resource.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT WINDRES OR NOT EXECUTABLE OR NOT VERSION OR NOT FILE_NAME)
    message(FATAL_ERROR "WINDRES, EXECUTABLE, VERSION and FILE_NAME must all be given")
endif()

# windres reads the resources of an executable back as resource script.
execute_process(COMMAND ${WINDRES} --input=${EXECUTABLE} --output-format=rc
    OUTPUT_VARIABLE script
    ERROR_VARIABLE errors
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${WINDRES} cannot read the resources of ${EXECUTABLE}: ${errors}")
endif()

string(REGEX MATCH "[0-9]+ VERSIONINFO[^\n]*\n[ ]*FILEVERSION[^\n]*\n[ ]*PRODUCTVERSION[^\n]*"
    header "${script}")
if(NOT header)
    message(FATAL_ERROR "${EXECUTABLE} has no version resource:\n${script}")
endif()
message(STATUS "${header}")

string(REPLACE "." ", " numbers "${VERSION}")
set(expected
    "FILEVERSION ${numbers}, 0"
    "PRODUCTVERSION ${numbers}, 0"
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"OriginalFilename\", \"${FILE_NAME}\"")
foreach(line IN LISTS expected)
    string(FIND "${script}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the version resource of ${EXECUTABLE} lacks ${line}:\n${script}")
    endif()
endforeach()
