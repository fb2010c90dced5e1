# glimora_compile_in_units(<target> [ALONE <sources...>])
# The target's sources are compiled a few at a time in one unit. Most of a source's compile time
# goes to the Qt headers it includes, and a run of the tests on a small machine builds the
# program's code three times (the main tree, the sanitizer tree with g++ and no precompiled
# headers, the fuzz tree). ALONE: sources with a declaration that clashes with one of another
# source in their unit (a file-local name, `environ`, a local named like Qt's `emit` keyword),
# each compiled on its own; paths relative to the folder that calls this.
function(glimora_compile_in_units target)
    cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ takes every source included into a unit for a header, and warns of each type in an
        # anonymous namespace that a class of another source in the unit holds.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(ARG_ALONE)
        set_source_files_properties(${ARG_ALONE} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()
