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

# A build of everything, JUCE included, under AddressSanitizer and
# UndefinedBehaviorSanitizer, for the test suite (./scripts/test --sanitize).
# Any finding stops the program, so a test cannot pass over one; -g gives the
# reports file and line. The floating-point flags below stay as they are.
option(OVELLE_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(OVELLE_SANITIZE)
    set(OVELLE_SANITIZER_FLAGS
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${OVELLE_SANITIZER_FLAGS} -g)
    add_link_options(${OVELLE_SANITIZER_FLAGS})
endif()

# A build for coverage-guided fuzzing with clang's libFuzzer (scripts/fuzz),
# never run by CI: everything is instrumented for coverage and built under
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets link
# libFuzzer's driver (-fsanitize=fuzzer). Undefined behaviour stops the
# program so that the fuzzer keeps the input.
option(OVELLE_FUZZ "Add the fuzz targets and instrument everything for libFuzzer (clang only)" OFF)
if(OVELLE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "OVELLE_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
    endif()
    if(OVELLE_SANITIZE)
        message(FATAL_ERROR "OVELLE_FUZZ already includes the sanitizers; leave OVELLE_SANITIZE off")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()

# Results of the upmix model must not depend on whether the compiler fuses
# multiplies and adds, nor on any relaxed floating-point rules.
set(OVELLE_STRICT_FP_FLAGS -ffp-contract=off -fno-fast-math)

# Hot loops of the upmix model are compiled once per instruction set and the
# path is chosen at run time, so the modules still load on any x86-64 CPU.
# Each copy is built with the strict floating-point flags and a namespace of
# its own (OVELLE_ISA_NAMESPACE: isa_sse2, isa_avx2, isa_avx512). None of
# them enables FMA: a fused multiply-add rounds differently.
set(OVELLE_ISA_NAMES sse2 avx2 avx512)
set(OVELLE_ISA_FLAGS_sse2 "")
set(OVELLE_ISA_FLAGS_avx2 -mavx2)
set(OVELLE_ISA_FLAGS_avx512 -mavx512f)

# ovelle_add_isa_sources(<target> <source>...): compiles the sources once per
# instruction set and links the objects into the target.
function(ovelle_add_isa_sources target)
    foreach(isa IN LISTS OVELLE_ISA_NAMES)
        set(objects ${target}_isa_${isa})
        if(NOT TARGET ${objects})
            add_library(${objects} OBJECT)
            target_compile_options(${objects} PRIVATE
                ${OVELLE_STRICT_FP_FLAGS} ${OVELLE_ISA_FLAGS_${isa}})
            target_compile_definitions(${objects} PRIVATE OVELLE_ISA_NAMESPACE=isa_${isa})
            target_include_directories(${objects} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
            set_target_properties(${objects} PROPERTIES
                CXX_VISIBILITY_PRESET hidden
                VISIBILITY_INLINES_HIDDEN ON)
            ovelle_target_warnings(${objects})
            target_link_libraries(${target} PRIVATE ${objects})
        endif()
        target_sources(${objects} PRIVATE ${ARGN})
    endforeach()
endfunction()
