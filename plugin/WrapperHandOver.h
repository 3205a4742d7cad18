#pragma once

// What the copies of the framework's plug-in wrappers tell the plug-in beyond
// the framework's own calls (see WrapperBlocks.h).

#include <juce_audio_processors/juce_audio_processors.h>

namespace ovelle
{
// The block the plug-in processes next is the slice of the host's block that
// starts offsetInHostBlock samples into it: told before every slice, so that
// a slice after the first counts as the rest of the host's block. Audio
// thread only; allocates nothing.
void markHostBlockSlice (juce::AudioProcessor& processor, int offsetInHostBlock) noexcept;
} // namespace ovelle
