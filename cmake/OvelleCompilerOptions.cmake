# Compiler settings for the project's own code.
#
# JUCE's module sources are compiled inside some of our targets; they are not
# ours to keep warning-free, so warnings are attached either to whole targets
# that hold only our code (ovelle_target_warnings) or to our own source files
# inside a target that also compiles JUCE (ovelle_source_warnings).

option(OVELLE_WARNINGS_AS_ERRORS "Treat warnings in our own code as errors" ON)

set(OVELLE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(OVELLE_WARNINGS_AS_ERRORS)
    list(APPEND OVELLE_WARNING_FLAGS -Werror)
endif()

function(ovelle_target_warnings target)
    target_compile_options(${target} PRIVATE ${OVELLE_WARNING_FLAGS})
endfunction()

function(ovelle_source_warnings target)
    set_source_files_properties(${ARGN}
        TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "${OVELLE_WARNING_FLAGS}")
endfunction()

# Results of the upmix model must not depend on whether the compiler fuses
# multiplies and adds, nor on any relaxed floating-point rules.
set(OVELLE_STRICT_FP_FLAGS -ffp-contract=off -fno-fast-math)
