#pragma once

// The VST2 interface as JUCE's VST2 wrapper and JUCE's VST2 hosting include
// it: Debian's fst-dev declarations with the original VST 2.4 values, sizes
// and offsets, generated at build time, and checked here as they compile.

#define FST2VST 1
#include "ovelle_vst2.h"

// After the declarations it checks.
#include "Vst2InterfaceCheck.h"
