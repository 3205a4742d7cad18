// ovelle_reference_render: renders a WAV file through the plug-in's own
// KestroUpmixAudioProcessor, built into this program from the plug-in's
// shared code, with the same blocks, transport and parameter handling as the
// test host's render command. What a module produces for the same input and
// options must equal this.

#include "PluginProcessor.h"
#include "ProcessorRendering.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    juce::String error;
    const auto command = ovelle::testtools::parseRenderCommand (args, error);
    if (!command.has_value())
    {
        std::cerr << "error: " << error << "\nusage: ovelle_reference_render "
                  << ovelle::testtools::renderOptionsUsage;
        return 2;
    }

    KestroUpmixAudioProcessor processor;
    return ovelle::testtools::runRenderCommand (processor, *command);
}
