# Writes a copy of JUCE's VST3 wrapper in which the state a host hands back
# is read with bounds.
#
# The wrapper looks for its own private section at the end of the state: a
# 64-bit size and the text "JUCEPrivateData". It trusts that size, so a state
# that ends in the text after a huge size makes it read far outside the data,
# and it decodes the section with ValueTree::readFromData, which allocates
# whatever counts the bytes name. A hostile project file could end the host
# either way. In the copy, the section is used only when it lies wholly
# inside the data, and it is read only when its bytes are exactly those the
# wrapper writes (Guarded.h beside this script); anything else goes to the
# plug-in's own reader like any other data.
#
# Usage: cmake -DINPUT=<juce_VST3_Wrapper.cpp> -DOUTPUT=<copy> -P PatchVst3Wrapper.cmake

if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "PatchVst3Wrapper: INPUT and OUTPUT must be set")
endif()

file(READ "${INPUT}" source)

function(replace_once text_var original replacement)
    set(text "${${text_var}}")
    string(FIND "${text}" "${original}" first)
    string(FIND "${text}" "${original}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "PatchVst3Wrapper: '${original}' is not in ${INPUT} exactly once; "
                            "JUCE's VST3 wrapper has changed and the patch needs a look")
    endif()
    string(REPLACE "${original}" "${replacement}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

replace_once(source
"            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)"
"            if (ovelle::hasWholeWrapperSection (buffer, (size_t) size))")

replace_once(source
"auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));"
"auto privateData = ovelle::readWrapperSection (data, static_cast<size_t> (sizeInBytes));")

replace_once(source
"#include <juce_audio_processors/format_types/juce_VST3Common.h>"
"#include <juce_audio_processors/format_types/juce_VST3Common.h>
#include \"Vst3WrapperGuards.h\"")

# The copy lives outside the module folder: its relative includes become
# includes through the module path.
string(REPLACE "#include \"../utility/" "#include <juce_audio_plugin_client/utility/" source "${source}")
string(REGEX REPLACE "(#include <juce_audio_plugin_client/utility/[^\"\n]*)\"" "\\1>" source "${source}")
if(source MATCHES "#include \"\\.\\./")
    message(FATAL_ERROR "PatchVst3Wrapper: a relative include is left in the copy")
endif()

file(WRITE "${OUTPUT}.tmp" "/* Generated from ${INPUT} by PatchVst3Wrapper.cmake. */\n${source}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
