#pragma once

// The test host's VST2 interface: fst-dev's declarations with the fixed array
// sizes that JUCE's VST2 hosting code relies on (generated at build time).
#define FST2VST 1
#include "ovelle_host_fst.h"
