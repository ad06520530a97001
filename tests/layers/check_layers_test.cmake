cmake_minimum_required(VERSION 3.25)
# Runs the layer check on the fixture tree beside this file: it must fail and name exactly the
# sideways include and the one that climbs out, and pass the allowed ones.
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_LIST_DIR}/src "-DRULES=core:|frame:core|display:core"
            -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
    message(FATAL_ERROR "the layer check passed a tree with a sideways include:\n${out}")
endif()
foreach(expected IN ITEMS
        "layer check: 2 include(s)"
        "src/frame/frame_part.cpp: #include \"display/display_part.h\" (frame may include only frame, core)"
        "src/frame/frame_part.cpp: #include \"../display/display_part.h\" climbs out of its folder")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the layer check's output lacks: ${expected}\n${out}")
    endif()
endforeach()
foreach(allowed IN ITEMS "core/core_part.h" "frame_local.h" "<vector>")
    string(FIND "${out}" "${allowed}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "the layer check refused an allowed include ${allowed}:\n${out}")
    endif()
endforeach()
