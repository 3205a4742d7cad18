# Writes a copy of fst-dev's VST2 header in which the two open-ended arrays
# have the fixed sizes of the original interface.
#
# JUCE 7.0.5's VST2 hosting code sizes its speaker arrangements and event
# lists with sizeof() on these structs, counting on room for 8 speakers and
# 2 events inside them. With fst-dev's flexible array members that room is
# missing and the host writes past its allocations. Fixing the two sizes keeps
# every field at its offset, so the plug-in side (built on plain fst-dev)
# still agrees with the host on the layout.
#
# Usage: cmake -DINPUT=<fst.h> -DOUTPUT=<header> -P GenerateFixedVst2Header.cmake

if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "GenerateFixedVst2Header: INPUT and OUTPUT must be set")
endif()

file(READ "${INPUT}" header)

function(fix_array_size text_var declaration replacement)
    set(text "${${text_var}}")
    string(FIND "${text}" "${declaration}" first)
    string(FIND "${text}" "${declaration}" last REVERSE)
    if(first EQUAL -1)
        message(FATAL_ERROR "GenerateFixedVst2Header: '${declaration}' not found in ${INPUT}; "
                            "the fst-dev header has changed and the host's VST2 shim needs a look")
    endif()
    if(NOT first EQUAL last)
        message(FATAL_ERROR "GenerateFixedVst2Header: '${declaration}' appears more than once in ${INPUT}")
    endif()
    string(REPLACE "${declaration}" "${replacement}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

fix_array_size(header "t_fstEvent*events[];" "t_fstEvent*events[2];")
fix_array_size(header "t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];")

# fst-dev's "#warning document origin of ..." notes are for its own authors;
# as comments they keep the host's warning-free build quiet (GCC offers no
# pragma for #warning). Each stays on its line.
string(REGEX REPLACE "\n#[ \t]*warning ([^\n]*)" "\n/* fst-dev: \\1 */" header "${header}")

# The note goes last: fst-dev numbers the constants it has not identified by
# their line (100000 + __LINE__), so every line must stay where it was for the
# host and the plug-in to agree on them.
set(note "/* Generated from ${INPUT} by GenerateFixedVst2Header.cmake: fstEvents::events has 2 entries and fstSpeakerArrangement::speakers 8, as JUCE's VST2 host expects. */\n")
file(WRITE "${OUTPUT}.tmp" "${header}${note}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
