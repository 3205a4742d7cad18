#pragma once

// The VST2 declarations as the test host's JUCE sees them: the shim's
// pluginterfaces/vst2.x headers inside namespace Vst2, as JUCE includes them,
// so that our code and JUCE's hosting code agree on every type.

namespace Vst2
{
struct AEffect;
#include <pluginterfaces/vst2.x/aeffect.h>
#include <pluginterfaces/vst2.x/aeffectx.h>
} // namespace Vst2
