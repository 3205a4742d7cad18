// Paints the plug-in's editor headless into PNG files, for looking at the
// layout and palette without a host or a display:
//   editor_snapshot [output folder]
// writes editor_1.0.png, editor_1.5.png, editor_bypass.png,
// editor_channel_alert.png and editor_levels.png. HOME points at a temporary
// folder while it runs, so the user's preferences file stays untouched.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

using namespace juce;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Lets the editor's timers poll the processor's levels.
void pumpMessages (int milliseconds)
{
    MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool writePng (Component& component, const File& file)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    FileOutputStream stream (file);
    PNGImageFormat png;
    const auto written = stream.openedOk() && png.writeImageToStream (image, stream);
    std::cout << (written ? "wrote " : "failed to write ") << file.getFullPathName() << "\n";
    return written;
}

std::unique_ptr<KestroUpmixAudioProcessorEditor> openEditor (KestroUpmixAudioProcessor& processor)
{
    std::unique_ptr<KestroUpmixAudioProcessorEditor> editor (
        dynamic_cast<KestroUpmixAudioProcessorEditor*> (processor.createEditor()));
    editor->setSize (MainEditor::designWidth, MainEditor::designHeight);
    return editor;
}

// Runs two seconds of a 440 Hz sine panned left through the processor while
// the editor polls its levels, as a host would: the left input at -6 dBFS,
// the right input at -12 dBFS.
void runAudio (KestroUpmixAudioProcessor& processor)
{
    AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    MidiBuffer midi;
    const float amplitudes[] = { 0.5f, 0.25f };
    const double frequencies[] = { 440.0, 440.0 };
    int64 position = 0;

    for (int block = 0; block < 2 * (int)sampleRate / blockSize; ++block)
    {
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (
                    channel, i,
                    amplitudes[channel] *
                        (float)std::sin (MathConstants<double>::twoPi * frequencies[channel] *
                                         (double)(position + i) / sampleRate));
        processor.processBlock (buffer, midi);
        position += blockSize;
        pumpMessages (10);
    }
}

bool snapshot (const File& folder)
{
    auto ok = true;
    {
        KestroUpmixAudioProcessor processor;
        auto editor = openEditor (processor);
        pumpMessages (100);
        ok &= writePng (*editor, folder.getChildFile ("editor_1.0.png"));

        editor->setSize (1425, 933);
        ok &= writePng (*editor, folder.getChildFile ("editor_1.5.png"));
        editor->setSize (MainEditor::designWidth, MainEditor::designHeight);

        processor.apvts.getParameter ("Bypass")->setValueNotifyingHost (1.0f);
        pumpMessages (50);
        ok &= writePng (*editor, folder.getChildFile ("editor_bypass.png"));
    }
    {
        KestroUpmixAudioProcessor processor;
        processor.setChannelLayoutOfBus (false, 0, AudioChannelSet::stereo());
        auto editor = openEditor (processor);
        ok &= writePng (*editor, folder.getChildFile ("editor_channel_alert.png"));
    }
    {
        KestroUpmixAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        auto editor = openEditor (processor);
        runAudio (processor);
        pumpMessages (100);
        ok &= writePng (*editor, folder.getChildFile ("editor_levels.png"));
    }
    return ok;
}
} // namespace

int main (int argc, char* argv[])
{
    const auto folder = argc > 1 ? File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : File::getCurrentWorkingDirectory();
    folder.createDirectory();

    std::string home = "/tmp/ovelle-snapshot-XXXXXX";
    if (mkdtemp (home.data()) == nullptr || setenv ("HOME", home.c_str(), 1) != 0)
        return 1;

    auto ok = false;
    {
        ScopedJuceInitialiser_GUI gui;
        ok = snapshot (folder);
    }
    File (home).deleteRecursively();
    return ok ? 0 : 1;
}
