# Writes the VST2 interface that both the plug-in's VST2 wrapper and the test
# host compile against: Debian's fst-dev header, corrected to the original
# VST 2.4 binary interface on x86-64.
#
# fst-dev gives every name it has not confirmed a placeholder value (100000
# plus its line in fst.h, or 0 for a flag) and lays out some structs in its
# own way. Compiled against it, JUCE's VST2 wrapper reports a 5.1 output as
# an unknown arrangement with unknown speakers, ignores the host's soft
# bypass and reads the host's time info past its end. Here every placeholder
# that JUCE's wrapper or its VST2 hosting code uses gets its original value,
# written on the line where fst-dev declares it, and the structs get the
# original sizes and offsets:
#
# - VstTimeInfo: smpteOffset and smpteFrameRate take the two ints after the
#   time signature (bytes 72 and 76), where fst-dev has two made-up fields,
#   and the struct ends at 88 bytes with the flags.
# - VstEvents and VstSpeakerArrangement: room for 2 events and 8 speakers
#   inside the struct (JUCE sizes both with sizeof).
# - VstPinProperties: 48 reserved bytes after shortLabel (128 in all), which
#   take the terminating zero of a full short label.
#
# Names fst-dev already confirms stay as they are; Vst2InterfaceCheck.h
# asserts every value, size and offset at compile time. Each replacement must
# match exactly once, so a changed fst-dev stops the build here.
#
# Usage: cmake -DINPUT=<fst.h> -DOUTPUT=<header> -P GenerateVst2Header.cmake

if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "GenerateVst2Header: INPUT and OUTPUT must be set")
endif()

file(READ "${INPUT}" header)

function(replace_declaration text_var declaration replacement)
    set(text "${${text_var}}")
    string(FIND "${text}" "${declaration}" first)
    string(FIND "${text}" "${declaration}" last REVERSE)
    if(first EQUAL -1)
        message(FATAL_ERROR "GenerateVst2Header: '${declaration}' not found in ${INPUT}; "
                            "the fst-dev header has changed and the VST2 interface needs a look")
    endif()
    if(NOT first EQUAL last)
        message(FATAL_ERROR "GenerateVst2Header: '${declaration}' appears more than once in ${INPUT}")
    endif()
    string(REPLACE "${declaration}" "${replacement}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# Gives each placeholder NAME=VALUE in the list its value, keeping the kind of
# declaration fst-dev uses for its confirmed names of the same family.
function(give_values text_var unknown_macro known_macro)
    set(text "${${text_var}}")
    foreach(assignment IN LISTS ARGN)
        string(REPLACE "=" ";" parts "${assignment}")
        list(GET parts 0 name)
        list(GET parts 1 value)
        replace_declaration(text "${unknown_macro}(${name})" "${known_macro}(${name}, ${value})")
    endforeach()
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

give_values(header FST_SPEAKER_UNKNOWN FST_SPEAKER
    ArrStereoSurround=2 ArrStereoCenter=3 ArrStereoSide=4 ArrStereoCLfe=5
    Arr30Cine=6 Arr30Music=7 Arr31Cine=8 Arr31Music=9 Arr40Cine=10 Arr40Music=11
    Arr41Cine=12 Arr41Music=13 Arr50=14 Arr51=15 Arr60Cine=16 Arr60Music=17
    Arr61Cine=18 Arr61Music=19 Arr70Cine=20 Arr70Music=21 Arr71Cine=22 Arr71Music=23
    Arr80Cine=24 Arr80Music=25 Arr81Cine=26 Arr81Music=27
    C=3 Lfe=4 Ls=5 Rs=6 Lc=7 Rc=8 S=9 Sl=10 Sr=11 Tm=12 Tfl=13 Tfc=14 Tfr=15
    Trl=16 Trc=17 Trr=18 Lfe2=19 Undefined=0x7fffffff)

# Flags are written as bit numbers: IsActive 1, IsStereo 2, UseSpeaker 4;
# automation writing 64 and reading 128 in the time info's flags.
give_values(header FST_FLAG_UNKNOWN FST_FLAG
    PinIsActive=0 PinIsStereo=1 PinUseSpeaker=2
    AutomationWriting=6 AutomationReading=7)

give_values(header FST_CONSTANT_UNKNOWN FST_CONSTANT
    Smpte24fps=0 Smpte25fps=1 Smpte2997fps=2 Smpte30fps=3 Smpte2997dfps=4 Smpte30dfps=5
    SmpteFilm16mm=6 SmpteFilm35mm=7 Smpte239fps=10 Smpte249fps=11 Smpte599fps=12 Smpte60fps=13)

give_values(header FST_EFFECT_OPCODE_UNKNOWN FST_EFFECT_OPCODE
    EditDraw=16 EditMouse=17 EditTop=20 EditSleep=21 ConnectInput=31 ConnectOutput=32
    SetBypass=44 GetTailSize=52 Idle=53 KeysRequired=57 BeginSetProgram=67 EndSetProgram=68
    GetNumMidiInputChannels=78 GetNumMidiOutputChannels=79)

give_values(header FST_HOST_OPCODE_UNKNOWN FST_HOST_OPCODE
    Idle=3 PinConnected=4 SetTime=9 GetNumAutomatableParameters=11
    GetParameterQuantization=12 IOChanged=13 NeedIdle=14 GetInputLatency=18
    GetOutputLatency=19 GetPreviousPlug=20 GetNextPlug=21 WillReplaceOrAccumulate=22
    GetAutomationState=24 OfflineStart=25 OfflineRead=26 OfflineWrite=27
    OfflineGetCurrentPass=28 OfflineGetCurrentMetaPass=29 SetOutputSampleRate=30
    GetOutputSpeakerArrangement=31 VendorSpecific=35 SetIcon=36 GetLanguage=38
    OpenWindow=39 CloseWindow=40 GetDirectory=41 UpdateDisplay=42)

# The time info's SMPTE fields where the original has them; their old lines
# stay, empty, so that the lines after them keep their numbers.
replace_declaration(header "int FST_UNKNOWN(currentBar), FST_UNKNOWN(magic); /* we just made these fields up, as their values seem to be neither flags nor smtp* */"
                    "int smpteOffset, smpteFrameRate;")
replace_declaration(header "FST_UNKNOWN(int) smpteFrameRate; /* int32 // ? */" "")
replace_declaration(header "FST_UNKNOWN(int) smpteOffset; /* int32 // ? */" "")

replace_declaration(header "t_fstEvent*events[];" "t_fstEvent*events[2];")
replace_declaration(header "t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];")
replace_declaration(header "char shortLabel[8];" "char shortLabel[8]; char _reserved[48];")

# fst-dev's "#warning document origin of ..." notes are for its own authors;
# as comments they keep our warning-free builds quiet (GCC offers no pragma
# for #warning). Each stays on its line.
string(REGEX REPLACE "\n#[ \t]*warning ([^\n]*)" "\n/* fst-dev: \\1 */" header "${header}")

# The note goes last: the names fst-dev still numbers by their line
# (100000 + __LINE__) keep the numbers they have in fst-dev's own header.
set(note "/* Generated from ${INPUT} by GenerateVst2Header.cmake: the VST 2.4 values, sizes and offsets on x86-64. */\n")
file(WRITE "${OUTPUT}.tmp" "${header}${note}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
