#pragma once

// What the copies of the framework's plug-in wrappers tell the plug-in beyond
// the framework's own calls (see WrapperBlocks.h).

#include <juce_audio_processors/juce_audio_processors.h>

namespace ovelle
{
// The block the plug-in processes next continues the host's block that the
// previous one started: a slice of a block longer than the prepared size.
// Audio thread only; allocates nothing.
void continueHostBlock (juce::AudioProcessor& processor) noexcept;
} // namespace ovelle
