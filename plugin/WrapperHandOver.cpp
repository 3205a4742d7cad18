#include "WrapperHandOver.h"

#include "PluginProcessor.h"

namespace ovelle
{
void continueHostBlock (juce::AudioProcessor& processor) noexcept
{
    if (auto* upmixer = dynamic_cast<KestroUpmixAudioProcessor*> (&processor))
        upmixer->continueHostBlock();
}
} // namespace ovelle
