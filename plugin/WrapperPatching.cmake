# What the scripts that write patched copies of JUCE's plug-in wrappers share
# (PatchVst3Wrapper.cmake, PatchVst2Wrapper.cmake). Each replacement must
# match exactly once, so a JUCE whose wrapper has changed stops the build
# instead of producing a copy that silently lacks a mend.

if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: INPUT and OUTPUT must be set")
endif()

file(READ "${INPUT}" source)

# replace_once(text_var original replacement [file]): file names where the
# text came from, for the error; INPUT when not given.
function(replace_once text_var original replacement)
    set(text "${${text_var}}")
    set(origin "${INPUT}")
    if(ARGC GREATER 3)
        set(origin "${ARGV3}")
    endif()
    string(FIND "${text}" "${original}" first)
    string(FIND "${text}" "${original}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "'${original}' is not in ${origin} exactly once; "
                            "JUCE's wrapper has changed and the patch needs a look")
    endif()
    string(REPLACE "${original}" "${replacement}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# Writes the copy. It lives outside the module folder: its relative includes
# become includes through the module path.
function(write_wrapper_copy text script)
    string(REPLACE "#include \"../utility/" "#include <juce_audio_plugin_client/utility/" text "${text}")
    string(REGEX REPLACE "(#include <juce_audio_plugin_client/utility/[^\"\n]*)\"" "\\1>" text "${text}")
    if(text MATCHES "#include \"\\.\\./")
        message(FATAL_ERROR "${script}: a relative include is left in the copy")
    endif()

    file(WRITE "${OUTPUT}.tmp" "/* Generated from ${INPUT} by ${script}. */\n${text}")
    file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
endfunction()
