# Branch, commit and build date of the program, fixed when the tree is configured.
find_package(Git QUIET)
set(GLIMORA_GIT_BRANCH "unknown")
set(GLIMORA_GIT_COMMIT "unknown")
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _branch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
    if(_rc EQUAL 0 AND _branch)
        set(GLIMORA_GIT_BRANCH "${_branch}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _commit
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
    if(_rc EQUAL 0 AND _commit)
        set(GLIMORA_GIT_COMMIT "${_commit}")
    endif()
endif()
string(TIMESTAMP GLIMORA_BUILD_DATE "%Y-%m-%d %H:%M:%S")
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildInfo.h.in ${CMAKE_BINARY_DIR}/generated/BuildInfo.h @ONLY)
