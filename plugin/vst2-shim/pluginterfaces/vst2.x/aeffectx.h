#pragma once

// The VST2 interface as JUCE's VST2 wrapper includes it, served by the free
// headers of Debian's fst-dev package. Those deprecate the names whose origin
// they could not document, which says nothing about this plug-in.

#ifndef FST_DONT_DEPRECATE_UNKNOWN
#define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

#include <pluginterfaces/fst/aeffectx.h>
