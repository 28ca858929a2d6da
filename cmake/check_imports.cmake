# Fails unless EXECUTABLE imports only DLLs that every Windows ships.
# Usage: cmake -DOBJDUMP=<objdump> -DEXECUTABLE=<file.exe> -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE}
    OUTPUT_VARIABLE dump
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${EXECUTABLE} failed: ${failed}")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
    message(FATAL_ERROR "${EXECUTABLE} shows no imported DLL; is it a Windows executable?")
endif()

set(system_dlls
    "kernel32.dll" "msvcrt.dll" "shell32.dll" "user32.dll" "advapi32.dll" "ntdll.dll"
    "ucrtbase.dll")
set(foreign "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" name)
    message(STATUS "imports ${dll}")
    if(NOT name IN_LIST system_dlls AND NOT name MATCHES "^api-ms-win-crt-.*\\.dll$")
        list(APPEND foreign "${dll}")
    endif()
endforeach()
if(foreign)
    message(FATAL_ERROR "${EXECUTABLE} needs DLLs that Windows does not ship: ${foreign}\n"
        "(libstdc++, libgcc and libwinpthread must be linked in statically)")
endif()
