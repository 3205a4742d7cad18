# How our code meets JUCE.
#
# JUCE modules are compiled into whichever target makes a final binary (the
# plug-in's shared code, a test or tool executable). Our own libraries only
# see JUCE's headers, through ovelle_juce_settings, so that one library can be
# linked into several binaries without compiling JUCE twice into one of them.
# Every translation unit that sees JUCE must agree on these settings, since
# some of them change what JUCE's classes contain.

add_library(ovelle_juce_settings INTERFACE)
target_include_directories(ovelle_juce_settings SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(ovelle_juce_settings INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<$<CONFIG:Debug>:DEBUG=1>
    $<$<CONFIG:Debug>:_DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:_NDEBUG=1>
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# Libraries that Debian's JUCE leaves to the system instead of embedding them.
find_package(ZLIB REQUIRED)
