# Fails when a C++ source of the project differs from what clang-format makes
# of it under the project's .clang-format.
#
#   cmake -DCLANG_FORMAT=clang-format -DSOURCE_DIR=... -P cmake/check_format.cmake
file(GLOB_RECURSE sources
    ${SOURCE_DIR}/format/*.cpp ${SOURCE_DIR}/format/*.h
    ${SOURCE_DIR}/conversion/*.cpp ${SOURCE_DIR}/conversion/*.h
    ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h
    ${SOURCE_DIR}/texts/*.cpp ${SOURCE_DIR}/texts/*.h
    ${SOURCE_DIR}/dump/*.cpp ${SOURCE_DIR}/dump/*.h
    ${SOURCE_DIR}/insert/*.cpp ${SOURCE_DIR}/insert/*.h
    ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h
    ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h
    ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.h
    ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/fuzz/*.h)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "clang-format would change the files above; run clang-format -i on them")
endif()
