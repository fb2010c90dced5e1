# glimora_draw_pictures(<tool> <folder> <comment> <outputs variable> <file>...)
# Runs one of the build's drawing tools to draw the files (named relative to the folder) into the
# folder; their full paths are left in the outputs variable, for a target to depend on.
function(glimora_draw_pictures tool folder comment outputs_var)
    set(outputs)
    foreach(f ${ARGN})
        list(APPEND outputs ${folder}/${f})
    endforeach()
    # Qt's offscreen platform leaves a few objects at exit, which a sanitizer build would count as
    # leaks of the tool.
    add_custom_command(OUTPUT ${outputs}
                       COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
                               $<TARGET_FILE:${tool}> ${folder} ${ARGN}
                       DEPENDS ${tool}
                       COMMENT "${comment}")
    set(${outputs_var} ${outputs} PARENT_SCOPE)
endfunction()
