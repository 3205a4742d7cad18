/*
 * Passes a slice's offset on only when the processor is the upmixer; any other processor never
 * sees it.
 */
#include "WrapperHandOver.h"

#include "PluginProcessor.h"

namespace ovelle
{
void markHostBlockSlice (juce::AudioProcessor& processor, int offsetInHostBlock) noexcept
{
    if (auto* upmixer = dynamic_cast<KestroUpmixAudioProcessor*> (&processor))
        upmixer->markHostBlockSlice (offsetInHostBlock);
}
} // namespace ovelle
