# Writes a copy of fst-dev's VST2 header in which three structs have the full
# size of the original interface.
#
# JUCE 7.0.5's VST2 hosting code sizes its speaker arrangements and event
# lists with sizeof() on these structs, counting on room for 8 speakers and
# 2 events inside them. With fst-dev's flexible array members that room is
# missing and the host writes past its allocations.
#
# The host also hands plug-ins pin properties on its stack, and JUCE's VST2
# wrapper writes a short label of kVstMaxShortLabelLen + 1 bytes (9) into the
# 8-byte shortLabel. The original struct has 48 reserved bytes after it (128
# in all) that take the ninth byte; fst-dev's ends at shortLabel.
#
# Each fix only adds room at the end of its struct and keeps every field at
# its offset, so the plug-in side (built on plain fst-dev) still agrees with
# the host on the layout.
#
# Usage: cmake -DINPUT=<fst.h> -DOUTPUT=<header> -P GenerateFixedVst2Header.cmake

if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "GenerateFixedVst2Header: INPUT and OUTPUT must be set")
endif()

file(READ "${INPUT}" header)

function(replace_declaration text_var declaration replacement)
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

replace_declaration(header "t_fstEvent*events[];" "t_fstEvent*events[2];")
replace_declaration(header "t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];")
# On the same line: fst-dev numbers some constants by their line (see below).
replace_declaration(header "char shortLabel[8];" "char shortLabel[8]; char _reserved[48];")

# fst-dev's "#warning document origin of ..." notes are for its own authors;
# as comments they keep the host's warning-free build quiet (GCC offers no
# pragma for #warning). Each stays on its line.
string(REGEX REPLACE "\n#[ \t]*warning ([^\n]*)" "\n/* fst-dev: \\1 */" header "${header}")

# The note goes last: fst-dev numbers the constants it has not identified by
# their line (100000 + __LINE__), so every line must stay where it was for the
# host and the plug-in to agree on them.
set(note "/* Generated from ${INPUT} by GenerateFixedVst2Header.cmake: fstEvents::events has 2 entries, fstSpeakerArrangement::speakers 8 and fstPinProperties ends in 48 reserved bytes, as in the original interface. */\n")
file(WRITE "${OUTPUT}.tmp" "${header}${note}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
