// Cost of restoring and saving the plug-in's state and of loading the
// preferences file, for the largest and most hostile documents the tests
// use. Neither may take more than a few tens of milliseconds on the host's
// thread, whatever a chunk or a file holds. The plug-in's own fresh state is
// the reference, measured in the same run.

#include "PluginProcessor.h"
#include "Preferences.h"
#include "StateDocuments.h"
#include "UntrustedXml.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
using namespace UntrustedXmlLimits;
using StateDocuments::grownDocument;
using StateDocuments::repeated;

// A labelled document: the name and the text's size in bytes become the benchmark's label.
struct Input
{
    const char* name;
    std::string text;
};

// Built once on first use; the benchmark argument indexes this list, so RestoreState's DenseRange
// (0, 8) covers all nine entries and SaveState's (0, 6) only the first seven, and reordering or
// inserting entries changes what each index measures. The two 64 KB entries differ only in size,
// grown to maxBytes - 1024 and to exactly maxBytes. The two attribute entries differ by four added
// attributes.
const std::vector<Input>& stateInputs()
{
    static const std::vector<Input> inputs{
        { "own fresh state (reference)", grownDocument (0, 0) },
        { "64 KB, taken in", grownDocument (0, 0, maxBytes - 1024) },
        { "64 KB, refused after reading", grownDocument (0, 0, maxBytes) },
        { "256 elements", grownDocument (0, maxElements - StateDocuments::ownElements) },
        { "1020 attributes on the root",
          grownDocument (maxAttributes - StateDocuments::ownAttributes - 4, 0) },
        { "1024 attributes, refused after reading",
          grownDocument (maxAttributes - StateDocuments::ownAttributes, 0) },
        { "6000 references", R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters note=")" +
                                 repeated ("&#x263A;", 6000) + R"("/>)" },
        { "binary attribute of 2 GB", R"(<Parameters base64:x="2147483647."/>)" },
        { "processing instruction before text", "<Parameters><?pi?>x</Parameters>" },
    };
    return inputs;
}

// Labels the run as, for example, "6000 references, N bytes", taking the entry chosen by the first
// argument.
void nameAfterInput (benchmark::State& state, const std::vector<Input>& inputs)
{
    const auto& input = inputs[(size_t)state.range (0)];
    state.SetLabel (input.name + std::string (", ") + std::to_string (input.text.size()) +
                    " bytes");
}

// The chunk is built once, outside the timed loop, so only setStateInformation is measured; every
// iteration restores into the same processor, on top of whatever the previous restore left.
void RestoreState (benchmark::State& state)
{
    nameAfterInput (state, stateInputs());
    const auto chunk = StateDocuments::chunkWithBytes (stateInputs()[(size_t)state.range (0)].text);
    KestroUpmixAudioProcessor processor;
    for (auto _ : state)
        processor.setStateInformation (chunk.getData(), (int)chunk.getSize());
}

// Restores the input once, untimed, so that each save writes out whatever state that input
// produced.
void SaveState (benchmark::State& state)
{
    nameAfterInput (state, stateInputs());
    const auto chunk = StateDocuments::chunkWithBytes (stateInputs()[(size_t)state.range (0)].text);
    KestroUpmixAudioProcessor processor;
    processor.setStateInformation (chunk.getData(), (int)chunk.getSize());
    for (auto _ : state)
    {
        // A fresh block each iteration, so its allocation is part of the measured cost.
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }
}

// Four entries, matching LoadPreferencesFile's DenseRange (0, 3); they all share the same
// declaration and line endings, so only the body varies.
const std::vector<Input>& preferencesInputs()
{
    const std::string prefix = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    static const std::vector<Input> inputs{
        { "own file (reference)", prefix + "<PREFERENCES sizeRatio=\"1.0\"/>\r\n" },
        { "60 KB note",
          prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"" + std::string (60000, 'x') + "\"/>" },
        { "1000 attributes", prefix + "<PREFERENCES sizeRatio=\"0.5\"" +
                                 StateDocuments::numberedAttributes (1000) + "/>" },
        { "250 nested elements, refused after reading",
          prefix + "<PREFERENCES sizeRatio=\"0.5\">" + repeated ("<a>", 250) +
              repeated ("</a>", 250) + "</PREFERENCES>" },
    };
    return inputs;
}

// The text is written to a temporary file once, and each iteration loads that same file through
// loadValueTreeFromFile; the TemporaryFile deletes it when it goes out of scope.
void LoadPreferencesFile (benchmark::State& state)
{
    nameAfterInput (state, preferencesInputs());
    const auto& text = preferencesInputs()[(size_t)state.range (0)].text;
    const juce::TemporaryFile file (".xml");
    file.getFile().replaceWithData (text.data(), text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize (loadValueTreeFromFile (file.getFile()));
}
} // namespace

BENCHMARK (RestoreState)->DenseRange (0, 8)->Unit (benchmark::kMillisecond);
BENCHMARK (SaveState)->DenseRange (0, 6)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadPreferencesFile)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
