// Integration tests of the two built plug-in modules, run through the test
// host (ovelle_test_host) as separate processes, the way a DAW meets them:
// identity, parameters, latency, audio, saved state and the editor.
//
// Every host run gets a fresh HOME, so the modules read and write their
// preferences file there and never the user's.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#ifndef OVELLE_TEST_HOST
#error "OVELLE_TEST_HOST must name the test host executable"
#endif
#ifndef OVELLE_ADDRESS_SANITIZER
#error "OVELLE_ADDRESS_SANITIZER must say whether the host runs under AddressSanitizer"
#endif

namespace
{

const juce::File testHost (OVELLE_TEST_HOST);
const juce::File referenceRenderer (OVELLE_REFERENCE_RENDER);
// The VST3 build target is the library inside the bundle; hosts load the bundle.
const juce::File vst3Bundle =
    juce::File (OVELLE_VST3_LIBRARY).getParentDirectory().getParentDirectory().getParentDirectory();
const juce::File vst2Library (OVELLE_VST2_LIBRARY);

const juce::StringArray parameterTable{ "L In Gain", "R In Gain", "Lf Gain",  "Rf Gain", "C Gain",
                                        "LFE Gain",  "Ls Gain",   "Rs Gain",  "Lf Mute", "Rf Mute",
                                        "C Mute",    "LFE Mute",  "Ls Mute",  "Rs Mute", "Lf Solo",
                                        "Rf Solo",   "C Solo",    "LFE Solo", "Ls Solo", "Rs Solo",
                                        "Bypass" };
constexpr int numPluginParameters = 21;

enum class Format
{
    vst3,
    vst2
};

std::string formatLabel (const testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "VST2";
}

struct RunResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

juce::String shellQuote (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

// A test of one module, with a folder of its own. The parameter is the
// format, or a tuple of the format and a value of the test's own.
template <typename Param>
class ModuleTestWith : public testing::TestWithParam<Param>
{
protected:
    Format format() const
    {
        if constexpr (std::is_same_v<Param, Format>)
            return this->GetParam();
        else
            return std::get<Format> (this->GetParam());
    }

    void SetUp() override
    {
        ASSERT_TRUE (testHost.existsAsFile()) << testHost.getFullPathName();
        ASSERT_TRUE (module().exists()) << "module missing: " << module().getFullPathName();
    }

    const juce::File& module() const { return format() == Format::vst3 ? vst3Bundle : vst2Library; }

    // Runs a program with no standard input and HOME in this test's folder.
    RunResult run (const juce::StringArray& args) const
    {
        const auto out = folder.getFile().getNonexistentChildFile ("stdout", ".txt");
        const auto err = folder.getFile().getNonexistentChildFile ("stderr", ".txt");
        juce::String command = "HOME=" + shellQuote (home().getFullPathName());
        for (const auto& arg : args)
            command << " " << shellQuote (arg);
        command << " < /dev/null > " << shellQuote (out.getFullPathName()) << " 2> "
                << shellQuote (err.getFullPathName());

        const int status = std::system (command.toRawUTF8());
        return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, out.loadFileAsString(),
                 err.loadFileAsString() };
    }

    // Runs the test host on this test's module and reads its JSON report.
    juce::var runHost (const juce::String& command, const juce::StringArray& options = {}) const
    {
        juce::StringArray args{ testHost.getFullPathName(), command, module().getFullPathName() };
        args.addArray (options);
        return parseReport (run (args));
    }

    static juce::var parseReport (const RunResult& result)
    {
        EXPECT_EQ (result.exitCode, 0) << result.err;
        const auto report = juce::JSON::parse (result.out);
        EXPECT_TRUE (report.isObject()) << "no JSON report in: " << result.out << result.err;
        return report;
    }

    juce::File home() const { return folder.getFile().getChildFile ("home"); }
    juce::File file (const juce::String& name) const
    {
        return folder.getFile().getChildFile (name);
    }

    juce::TemporaryFile folder;
    [[maybe_unused]] const bool made = folder.getFile().createDirectory().wasOk();
};

using ModuleTest = ModuleTestWith<Format>;

juce::StringArray parameterNames (const juce::var& parameters)
{
    juce::StringArray names;
    for (const auto& parameter : *parameters.getArray())
        names.add (parameter["name"].toString());
    return names;
}

//==============================================================================
using ModuleIdentity = ModuleTest;

TEST_P (ModuleIdentity, IsOvelleByKestroAudioWithTwoInputsSixOutputsAndLatency8192)
{
    const auto info = runHost ("info");
    EXPECT_EQ (info["name"].toString(), "Ovelle");
    EXPECT_EQ (info["manufacturer"].toString(), "Kestro Audio");
    EXPECT_EQ (info["version"].toString(), "0.6.0");
    EXPECT_EQ (info["uniqueId"].toString(), "UPMI");
    EXPECT_EQ (static_cast<int> (info["inputs"]), 2);
    EXPECT_EQ (static_cast<int> (info["outputs"]), 6);
    EXPECT_EQ (static_cast<int> (info["latency"]), 8192);
    EXPECT_FALSE (static_cast<bool> (info["isInstrument"]));
    EXPECT_FALSE (static_cast<bool> (info["acceptsMidi"]));
    EXPECT_FALSE (static_cast<bool> (info["producesMidi"]));
    EXPECT_TRUE (static_cast<bool> (info["hasEditor"]));
    EXPECT_EQ (static_cast<double> (info["tailSeconds"]), 0.0);
}

TEST_P (ModuleIdentity, DeclaresItselfAtTheFormatsOwnLevel)
{
    const auto info = runHost ("info");

    if (GetParam() == Format::vst3)
    {
        const auto factory = info["vst3"];
        EXPECT_EQ (factory["vendor"].toString(), "Kestro Audio");
        EXPECT_EQ (factory["email"].toString(), "");
        ASSERT_TRUE (factory["classes"].isArray());
        ASSERT_EQ (factory["classes"].size(), 2);
        for (const auto& entry : *factory["classes"].getArray())
        {
            SCOPED_TRACE (entry["category"].toString().toStdString());
            // Both class IDs end with the bytes "KSTR" "UPMI".
            EXPECT_TRUE (entry["classId"].toString().endsWith ("4B53545255504D49"))
                << entry["classId"].toString();
            EXPECT_EQ (entry["name"].toString(), "Ovelle");
            EXPECT_EQ (entry["subCategories"].toString(), "Fx");
            EXPECT_EQ (entry["vendor"].toString(), "Kestro Audio");
            EXPECT_EQ (entry["version"].toString(), "0.6.0");
        }
    }
    else
    {
        const auto effect = info["vst2"];
        EXPECT_EQ (effect["uniqueId"].toString(), "UPMI");
        EXPECT_EQ (static_cast<int> (effect["version"]), 0x600);
        EXPECT_EQ (static_cast<int> (effect["numInputs"]), 2);
        EXPECT_EQ (static_cast<int> (effect["numOutputs"]), 6);
        EXPECT_EQ (static_cast<int> (effect["initialDelay"]), 8192);
        EXPECT_EQ (static_cast<int> (effect["category"]), 0);
        EXPECT_EQ (static_cast<int> (effect["numParams"]), numPluginParameters);
        EXPECT_EQ (static_cast<int> (effect["numPrograms"]), 1);
        EXPECT_EQ (effect["effectName"].toString(), "Ovelle");
        EXPECT_EQ (effect["vendor"].toString(), "Kestro Audio");
        EXPECT_TRUE (static_cast<bool> (effect["hasEditor"]));
        EXPECT_TRUE (static_cast<bool> (effect["programChunks"]));
        EXPECT_TRUE (static_cast<bool> (effect["noSoundInStop"]));
    }
}

TEST_P (ModuleIdentity, ListsTheParametersInTableOrderAtTheirDefaults)
{
    const auto parameters = runHost ("info")["parameters"];
    ASSERT_TRUE (parameters.isArray());

    auto expected = parameterTable;
    if (GetParam() == Format::vst3)
        expected.add ("Bypass"); // the host bypass the VST3 wrapper adds
    EXPECT_EQ (parameterNames (parameters), expected);

    for (int i = 0; i < juce::jmin (numPluginParameters, parameters.size()); ++i)
    {
        const auto& parameter = parameters[i];
        SCOPED_TRACE (parameter["name"].toString().toStdString());
        EXPECT_EQ (static_cast<int> (parameter["index"]), i);
        EXPECT_TRUE (static_cast<bool> (parameter["automatable"]));
        // 0 dB within -60..+12, or off.
        EXPECT_EQ (parameter["text"].toString(), i < 8 ? "0.0" : "Off");
        EXPECT_NEAR (static_cast<double> (parameter["value"]), i < 8 ? 60.0 / 72.0 : 0.0, 1.0e-6);

        // Automation in VST3 hosts is keyed by IDs derived from the parameter
        // IDs, so saved automation survives a rebuild.
        if (GetParam() == Format::vst3)
        {
            EXPECT_EQ (parameter["id"].toString(),
                       juce::String (juce::String (parameterTable[i]).hashCode() & 0x7fffffff));
        }
    }

    if (GetParam() == Format::vst3 && parameters.size() == numPluginParameters + 1)
    {
        const auto id = static_cast<juce::uint32> (
            parameters[numPluginParameters]["id"].toString().getLargeIntValue());
        EXPECT_EQ (id, juce::ByteOrder::bigEndianInt ("byps"));
    }
}

//==============================================================================
// Audio: what a module produces for an input equals what the plug-in's own
// processor, built into the reference renderer, produces for it with the same
// blocks, transport and parameter settings.

constexpr double testSampleRate = 48000.0;

// Three seconds of a stereo signal whose sides differ: a shared low tone, a
// tone on each side and independent noise, at moderate levels.
juce::AudioBuffer<float> makeTestSignal()
{
    const int length = static_cast<int> (3 * testSampleRate);
    juce::AudioBuffer<float> signal (2, length);
    juce::Random random (20240613);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / testSampleRate;
        const double shared = 0.2 * std::sin (juce::MathConstants<double>::twoPi * 60.0 * t);
        signal.setSample (
            0, i,
            static_cast<float> (shared +
                                0.15 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t) +
                                0.05 * (random.nextFloat() - 0.5f)));
        signal.setSample (
            1, i,
            static_cast<float> (shared +
                                0.15 * std::sin (juce::MathConstants<double>::twoPi * 1250.0 * t) +
                                0.05 * (random.nextFloat() - 0.5f)));
    }
    return signal;
}

void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    auto stream = target.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), testSampleRate,
                             static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& source, double& sampleRate)
{
    juce::WavAudioFormat wav;
    auto stream = source.createInputStream();
    if (stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return {};
    sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels),
                                    static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Index and channel of the first sample, from sample `from` on, where two
// renders differ.
std::optional<std::pair<int, int>> firstDifference (const juce::AudioBuffer<float>& a,
                                                    const juce::AudioBuffer<float>& b, int from = 0)
{
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = from; i < a.getNumSamples(); ++i)
            if (a.getSample (channel, i) != b.getSample (channel, i))
                return std::make_pair (channel, i);
    return std::nullopt;
}

// Six channels, as long as the expected render and equal to it bit for bit
// from sample `from` on.
void expectSame (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& expected,
                 int from = 0)
{
    ASSERT_EQ (output.getNumChannels(), 6);
    ASSERT_EQ (output.getNumSamples(), expected.getNumSamples());
    const auto difference = firstDifference (output, expected, from);
    EXPECT_FALSE (difference.has_value())
        << "channel " << difference->first << ", sample " << difference->second << ": "
        << output.getSample (difference->first, difference->second) << ", expected "
        << expected.getSample (difference->first, difference->second);
}

struct RenderCase
{
    const char* label;
    int blockSize;
    const char* latency;
    juce::StringArray settings;       // --set assignments
    const char* hostBypass = nullptr; // --host-bypass range, if any
    const char* clock = "playing";    // --clock
};

using ModuleAudio = ModuleTest;

TEST_P (ModuleAudio, EqualsTheProcessorsOwnOutputForTheSameInput)
{
    ASSERT_TRUE (referenceRenderer.existsAsFile()) << referenceRenderer.getFullPathName();
    const auto input = file ("input.wav");
    writeWav (input, makeTestSignal());

    const RenderCase cases[] = {
        { "defaults, latency kept", 512, "keep", {} },
        { "odd block size, latency compensated", 441, "compensate", {} },
        { "gains, a mute and a solo",
          128,
          "keep",
          { "L In Gain=0.9", "C Gain=0.25", "Rs Mute=1", "Ls Solo=1" } },
        { "bypass on", 1024, "compensate", { "20=1" } },
        { "host's bypass mid-stream", 512, "keep", {}, "48128:96256" },
        { "host's transport stopped", 512, "keep", {}, nullptr, "stopped" },
        { "no clock from the host", 512, "keep", {}, nullptr, "none" },
    };

    for (const auto& renderCase : cases)
    {
        SCOPED_TRACE (renderCase.label);
        // The same render options for both programs, after their own words.
        const auto render = [&] (juce::StringArray args, const juce::File& output)
        {
            args.addArray ({ input.getFullPathName(), output.getFullPathName(), "--block",
                             juce::String (renderCase.blockSize), "--latency",
                             renderCase.latency });
            for (const auto& setting : renderCase.settings)
                args.addArray ({ "--set", setting });
            if (renderCase.hostBypass != nullptr)
                args.addArray ({ "--host-bypass", renderCase.hostBypass });
            args.addArray ({ "--clock", renderCase.clock });
            return run (args);
        };

        const auto hosted =
            render ({ testHost.getFullPathName(), "render", module().getFullPathName() },
                    file ("module.wav"));
        ASSERT_EQ (hosted.exitCode, 0) << hosted.err;
        const auto reference =
            render ({ referenceRenderer.getFullPathName() }, file ("processor.wav"));
        ASSERT_EQ (reference.exitCode, 0) << reference.err;

        double hostedRate = 0.0, referenceRate = 0.0;
        const auto moduleOutput = readWav (file ("module.wav"), hostedRate);
        const auto processorOutput = readWav (file ("processor.wav"), referenceRate);
        ASSERT_EQ (moduleOutput.getNumChannels(), 6);
        ASSERT_EQ (processorOutput.getNumChannels(), 6);
        ASSERT_EQ (moduleOutput.getNumSamples(), static_cast<int> (3 * testSampleRate));
        ASSERT_EQ (processorOutput.getNumSamples(), moduleOutput.getNumSamples());
        EXPECT_EQ (hostedRate, testSampleRate);

        // Something came out, so equality means more than two silences.
        float energy = 0.0f;
        for (int channel = 0; channel < 6; ++channel)
            energy += moduleOutput.getRMSLevel (channel, 0, moduleOutput.getNumSamples());
        EXPECT_GT (energy, 0.01f);

        const auto difference = firstDifference (moduleOutput, processorOutput);
        EXPECT_FALSE (difference.has_value())
            << "channel " << difference->first << ", sample " << difference->second << ": module "
            << moduleOutput.getSample (difference->first, difference->second) << ", processor "
            << processorOutput.getSample (difference->first, difference->second);
    }
}

// The host's clocks a render can run behind (the test host's --clock): a
// playing transport, a stopped one that repeats its position every block,
// one that moves on without saying it plays, and none at all.
using ModuleAudioBehindClock = ModuleTestWith<std::tuple<Format, std::string>>;

std::string
formatAndClockLabel (const testing::TestParamInfo<std::tuple<Format, std::string>>& info)
{
    return (std::get<Format> (info.param) == Format::vst3 ? "VST3_" : "VST2_") +
           std::get<std::string> (info.param);
}

// Hosts send longer blocks than they announced (offline bounces, hosts that
// change their buffer size without a new setup), or announce none. Neither may
// make a module write outside its buffers, which the sanitizer build of this
// test catches, and the output is that of blocks of the announced length, bit
// for bit, whatever the host's clock does: the pieces of one long block must
// not look like a jump on a clock that stands still or is missing. The same
// holds with the host's bypass on for a span, after which the upmix plays on
// as if the bypass had never been on. One test per clock, so that they run
// side by side.
TEST_P (ModuleAudioBehindClock, BlocksLongerThanAnnouncedGiveTheOutputOfAnnouncedBlocks)
{
    const auto input = file ("input.wav");
    writeWav (input, makeTestSignal());

    const auto render = [&] (const juce::StringArray& options)
    {
        const auto output = file ("output.wav");
        juce::StringArray args{ testHost.getFullPathName(),        "render",
                                module().getFullPathName(),        input.getFullPathName(),
                                output.getFullPathName(),          "--clock",
                                std::get<std::string> (GetParam()) };
        args.addArray (options);
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        double rate = 0.0;
        return readWav (output, rate);
    };

    // Renders of blocks that the module takes whole, by their length and
    // where the host's bypass starts (0: never on).
    std::map<std::pair<int, int>, juce::AudioBuffer<float>> announcedRenders;
    const auto announced = [&] (int blockLength, const juce::StringArray& hostBypass,
                                int from) -> const juce::AudioBuffer<float>&
    {
        auto& rendered = announcedRenders[{ blockLength, from }];
        if (rendered.getNumChannels() == 0)
        {
            auto options = hostBypass;
            options.addArray ({ "--block", juce::String (blockLength) });
            rendered = render (options);
        }
        return rendered;
    };

    // Each bypass span starts and ends on a block start of both the case's
    // blocks and the announced ones, so that the same blocks are bypassed.
    // A clock that stands away from 0 makes the first block a jump, faded in
    // over the first piece the module processes: the blocks to compare with
    // are as long as those pieces, the prepared length or the blocks when
    // shorter. An announcement of none prepares the module for 1024 samples,
    // but JUCE's VST2 hosting announces at least 16, so there the module gets
    // each block as 32 pieces.
    const int piecesWhenNoneAnnounced = format() == Format::vst2 ? 16 : 512;
    const struct
    {
        const char* label;
        juce::StringArray options;
        int pieceLength, bypassFrom, bypassTo;
    } cases[] = {
        { "1024 after announcing 512",
          { "--block", "1024", "--announce", "512" },
          512,
          48128,
          96256 },
        { "512 after announcing 0",
          { "--block", "512", "--announce", "0" },
          piecesWhenNoneAnnounced,
          48128,
          96256 },
        { "1000 after announcing 512, the last piece shorter",
          { "--block", "1000", "--announce", "512" },
          512,
          64000,
          128000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto& expected = announced (c.pieceLength, {}, 0);
        ASSERT_EQ (expected.getNumChannels(), 6);
        expectSame (render (c.options), expected);

        SCOPED_TRACE ("host's bypass on for a span");
        const juce::StringArray hostBypass{ "--host-bypass", juce::String (c.bypassFrom) + ":" +
                                                                 juce::String (c.bypassTo) };
        auto options = c.options;
        options.addArray (hostBypass);
        const auto bypassed = render (options);
        expectSame (bypassed, announced (c.pieceLength, hostBypass, c.bypassFrom));
        // Something comes out after the span, so equality there means more
        // than two silences.
        EXPECT_GT (expected.getRMSLevel (2, c.bypassTo, expected.getNumSamples() - c.bypassTo),
                   0.01f);
        expectSame (bypassed, expected, c.bypassTo);
    }
}

// A host may announce an absurd block size, 2^30 samples, and then send
// ordinary blocks. Preparing buffers for it would take many gigabytes: with
// 8 GiB of address space the module must neither abort nor change its output.
// AddressSanitizer reserves terabytes of address space for itself; under it
// the host runs without the limit, with allocations of at most 8 GiB that
// fail as they would under the limit instead. VST3 only: JUCE's VST2 hosting
// sizes buffers of its own by the announcement, so the raw VST2 host tests
// the VST2 module.
using ModuleVst3Audio = ModuleTest;

TEST_P (ModuleVst3Audio, AnAbsurdAnnouncedBlockSizeGivesTheOutputOfTheBlocksSent)
{
    const auto input = file ("input.wav");
    writeWav (input, makeTestSignal());

    const auto render = [&] (const juce::String& announce, bool limited)
    {
        const auto output = file ("output.wav");
        juce::StringArray args;
        if (limited)
            args.addArray ({ "bash", "-c",
                             OVELLE_ADDRESS_SANITIZER
                                 ? "export ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb="
                                   "8192:allocator_may_return_null=1\" && exec \"$@\""
                                 : "ulimit -v 8388608 && exec \"$@\"",
                             "limited" });
        args.addArray ({ testHost.getFullPathName(), "render", module().getFullPathName(),
                         input.getFullPathName(), output.getFullPathName(), "--block", "512",
                         "--announce", announce });
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        double rate = 0.0;
        return readWav (output, rate);
    };

    const auto announced = render ("512", false);
    ASSERT_EQ (announced.getNumChannels(), 6);
    EXPECT_GT (announced.getRMSLevel (2, 0, announced.getNumSamples()), 0.01f);
    expectSame (render ("1073741824", true), announced);
}

// With "Bypass" on the outputs carry the input delayed by the dry path; once
// the host compensates the reported latency, left and right line up with the
// input sample for sample. A reported latency that differs from the real
// delay shows here.
TEST_P (ModuleAudio, ReportedLatencyMatchesTheDryPathsDelay)
{
    const auto signal = makeTestSignal();
    const auto input = file ("input.wav");
    writeWav (input, signal);

    const auto result = run ({ testHost.getFullPathName(), "render", module().getFullPathName(),
                               input.getFullPathName(), file ("bypassed.wav").getFullPathName(),
                               "--latency", "compensate", "--set", "20=1" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    double rate = 0.0;
    const auto output = readWav (file ("bypassed.wav"), rate);
    ASSERT_EQ (output.getNumChannels(), 6);
    ASSERT_EQ (output.getNumSamples(), signal.getNumSamples());

    // The gains fade in over 0.18 s after the plug-in is first prepared.
    const int settled = static_cast<int> (0.2 * testSampleRate);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = settled; i < signal.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (channel, i), signal.getSample (channel, i), 1.0e-6f)
                << "channel " << channel << ", sample " << i;
    for (int channel = 2; channel < 6; ++channel)
        EXPECT_EQ (output.getMagnitude (channel, settled, signal.getNumSamples() - settled), 0.0f)
            << channel;
}

// The host's own bypass (VST3 "byps", VST2 soft bypass) keeps the reported
// latency: left and right carry the input exactly 8192 samples later, the
// other outputs nothing, from the first block and across switching. With
// "Bypass" on, the processed path is the same delay, so impulses sent before
// and during the host's bypass each come out once, where they belong.
TEST_P (ModuleAudio, HostsBypassKeepsTheReportedLatency)
{
    constexpr int latency = 8192;
    const struct
    {
        const char* label;
        const char* hostBypass;
        std::vector<int> impulses;
        juce::StringArray settings;
        int checkedFrom; // "Bypass" fades the upmix out over 0.05 s
    } cases[] = {
        { "on from the first block", "0:1000000", { 0 }, {}, 0 },
        { "switched on and off mid-stream",
          "24576:40960",
          { 20000, 36000 },
          { "--set", "20=1" },
          4096 },
    };

    for (const auto& bypassCase : cases)
    {
        SCOPED_TRACE (bypassCase.label);
        juce::AudioBuffer<float> impulses (2, 6 * latency);
        impulses.clear();
        for (const int at : bypassCase.impulses)
            for (int channel = 0; channel < 2; ++channel)
                impulses.setSample (channel, at, 0.5f);
        const auto input = file (juce::String (bypassCase.label) + ".wav");
        writeWav (input, impulses);

        juce::StringArray args{ testHost.getFullPathName(),
                                "render",
                                module().getFullPathName(),
                                input.getFullPathName(),
                                file ("bypassed.wav").getFullPathName(),
                                "--host-bypass",
                                bypassCase.hostBypass };
        args.addArray (bypassCase.settings);
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        double rate = 0.0;
        const auto output = readWav (file ("bypassed.wav"), rate);
        ASSERT_EQ (output.getNumChannels(), 6);
        ASSERT_EQ (output.getNumSamples(), impulses.getNumSamples());

        for (int channel = 0; channel < 6; ++channel)
            for (int i = bypassCase.checkedFrom; i < output.getNumSamples(); ++i)
            {
                const bool impulse =
                    channel < 2 && i >= latency &&
                    std::find (bypassCase.impulses.begin(), bypassCase.impulses.end(),
                               i - latency) != bypassCase.impulses.end();
                ASSERT_EQ (output.getSample (channel, i), impulse ? 0.5f : 0.0f)
                    << "channel " << channel << ", sample " << i;
            }
    }
}

//==============================================================================
using ModuleState = ModuleTest;

juce::var parameterValues (const juce::var& report)
{
    juce::Array<juce::var> values;
    const auto parameters = report["parameters"];
    for (int i = 0; i < juce::jmin (numPluginParameters, parameters.size()); ++i)
        values.add (parameters[i]["text"]);
    return values;
}

std::unique_ptr<juce::XmlElement> stateDocument (const juce::var& report)
{
    return juce::parseXML (report["stateDocument"].toString());
}

TEST_P (ModuleState, SavedByOneInstanceRestoresIntoANewOne)
{
    const auto stateFile = file ("session.state");
    const auto saved =
        runHost ("save-state", { stateFile.getFullPathName(), "--set", "L In Gain=0.9", "--set",
                                 "C Gain=0.25", "--set", "Rs Mute=1", "--set", "Ls Solo=1", "--set",
                                 "20=1", "--state-property", "linkStateIn=1", "--state-property",
                                 "linkStateLR=0", "--state-property", "linkStateLsRs=1" });
    ASSERT_TRUE (stateFile.existsAsFile());
    const auto restored = runHost ("load-state", { stateFile.getFullPathName() });

    // The saving instance took the settings (gains snap to 0.1 dB)...
    const juce::Array<juce::var> expected{ "4.8", "0.0", "0.0", "0.0", "-42.0", "0.0", "0.0",
                                           "0.0", "Off", "Off", "Off", "Off",   "Off", "On",
                                           "Off", "Off", "Off", "Off", "On",    "Off", "On" };
    EXPECT_EQ (parameterValues (saved), juce::var (expected));
    // ...and the new instance has all 21 values back.
    EXPECT_EQ (parameterValues (restored), parameterValues (saved));

    const auto savedDocument = stateDocument (saved);
    const auto restoredDocument = stateDocument (restored);
    ASSERT_NE (savedDocument, nullptr);
    ASSERT_NE (restoredDocument, nullptr);
    EXPECT_TRUE (restoredDocument->hasTagName ("Parameters"));
    for (const auto* link : { "linkStateIn", "linkStateLR", "linkStateLsRs" })
    {
        EXPECT_EQ (restoredDocument->getStringAttribute (link),
                   savedDocument->getStringAttribute (link))
            << link;
        EXPECT_TRUE (restoredDocument->hasAttribute (link)) << link;
    }
    EXPECT_TRUE (restoredDocument->getBoolAttribute ("linkStateIn"));
    EXPECT_FALSE (restoredDocument->getBoolAttribute ("linkStateLR"));
    EXPECT_TRUE (restoredDocument->getBoolAttribute ("linkStateLsRs"));
    EXPECT_EQ (restoredDocument->getIntAttribute ("numSolos", -1), 1);

    for (const auto* param : savedDocument->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        const auto* match = restoredDocument->getChildByAttribute ("id", id);
        ASSERT_NE (match, nullptr) << id;
        EXPECT_EQ (match->getDoubleAttribute ("value"), param->getDoubleAttribute ("value")) << id;
    }
}

// The plug-in's chunk holding the text, laid out as the framework writes it.
std::string chunkWithText (const std::string& text)
{
    std::string chunk = "VC2!";
    for (int shift = 0; shift < 32; shift += 8)
        chunk += (char)((text.size() >> shift) & 0xff);
    return chunk + text + '\0';
}

// A chunk followed by a section in the VST3 wrapper's own layout: an empty
// word (unless another is given), the section, its size as given and the
// wrapper's name for it.
std::string withWrapperSection (const std::string& chunk, const std::string& section,
                                juce::uint64 statedSize,
                                const std::string& word = std::string (8, '\0'))
{
    std::string data = chunk + word + section;
    for (int shift = 0; shift < 64; shift += 8)
        data += (char)((statedSize >> shift) & 0xff);
    return data + "JUCEPrivateData";
}

// Chunks handed to the module as a host hands them over: a VST2 host as the
// bank or as the current program, a VST3 host as the component state, after
// which JUCE's wrapper looks for its own section at the end. None may crash
// or hang the host. Each is refused, or taken in so that the module's next
// chunk restores the same values into a new instance and saves again byte
// for byte.
TEST_P (ModuleState, HostileChunksAreRefusedOrSaveIntoWhatRestores)
{
    const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";
    const auto cGain = [&] (const std::string& value)
    {
        return chunkWithText (declaration + R"(<Parameters><PARAM id="C Gain" value=")" + value +
                              R"("/></Parameters>)");
    };
    // A section that names two billion children: decoded by the framework,
    // it asks for gigabytes.
    const std::string hugeSection = std::string ("JUCEPrivateData\0\0\x04\xff\xff\xff\x7f", 21);

    struct Case
    {
        const char* what;
        std::string data;
        const char* cGainText; // after the restore; "0.0" when refused
    };
    const Case cases[] = {
        { "reference far beyond Unicode", cGain (" &#x80000000;0123456789abcdef"), "0.0" },
        { "binary attribute of 2 GB",
          chunkWithText (declaration + R"(<Parameters base64:x="2147483647."/>)"), "0.0" },
        { "processing instruction before text", chunkWithText ("<Parameters><?pi?>x</Parameters>"),
          "0.0" },
        { "the largest double", cGain ("1.7976931348623157e308"), "12.0" },
        { "wrapper section far larger than the data",
          withWrapperSection (cGain ("-6"), "", 0x7fffffffffff0000ull), "-6.0" },
        { "wrapper section of two billion children",
          withWrapperSection (cGain ("-6"), hugeSection, hugeSection.size()), "-6.0" },
    };
    constexpr int cGainIndex = 4;
    ASSERT_EQ (parameterTable[cGainIndex], "C Gain");

    const juce::StringArray kinds = GetParam() == Format::vst2
                                        ? juce::StringArray{ "bank", "program" }
                                        : juce::StringArray{ "bank" };
    for (const auto& c : cases)
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (juce::String (c.what) + ", as " + kind);
            const auto input = file ("hostile.chunk");
            const auto saved = file ("saved.chunk");
            const auto savedAgain = file ("saved-again.chunk");
            ASSERT_TRUE (input.replaceWithData (c.data.data(), c.data.size()));

            const auto restore = [&] (const juce::File& from, const juce::File& to)
            {
                return parseReport (
                    run ({ "timeout", "60", testHost.getFullPathName(), "restore-chunk",
                           module().getFullPathName(), from.getFullPathName(), "--kind", kind,
                           "--save", to.getFullPathName() }));
            };
            const auto restored = restore (input, saved);
            ASSERT_EQ (parameterValues (restored)[cGainIndex].toString(), c.cGainText);

            const auto again = restore (saved, savedAgain);
            EXPECT_EQ (parameterValues (again), parameterValues (restored));
            juce::MemoryBlock first, second;
            ASSERT_TRUE (saved.loadFileAsData (first) && savedAgain.loadFileAsData (second));
            EXPECT_TRUE (first == second) << "the module's chunk changed when restored and saved";
        }
}

// The VST3 wrapper keeps the host's bypass in a section of its own after the
// plug-in's state. The section belongs to that state: a state the plug-in
// refuses changes nothing, the host's bypass included, and a section that is
// not exactly what the wrapper writes, empty word in front included, leaves
// the host's bypass alone.
using ModuleVst3State = ModuleTest;

TEST_P (ModuleVst3State, HostsBypassFollowsOnlyAStateThePluginTakes)
{
    const auto section = [] (bool bypassed)
    {
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", bypassed, nullptr);
        juce::MemoryOutputStream written;
        tree.writeToStream (written);
        return std::string (static_cast<const char*> (written.getData()), written.getDataSize());
    };
    // The byte that marks the value as on, second to last, made one that
    // marks no value.
    auto damaged = section (true);
    ASSERT_EQ (damaged[damaged.size() - 2], '\x02');
    damaged[damaged.size() - 2] = '\x7f';

    const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";
    const auto taken =
        chunkWithText (declaration + R"(<Parameters><PARAM id="C Gain" value="-6"/></Parameters>)");
    const auto refused =
        chunkWithText (declaration + R"(<Other><PARAM id="C Gain" value="-6"/></Other>)");

    const std::string emptyWord (8, '\0');
    const struct
    {
        const char* what;
        const std::string& chunk;
        std::string section;
        const char* bypassBefore;
        double bypassAfter;
        const char* cGainText;
        std::string word;
    } cases[] = {
        { "refused state, section on", refused, section (true), "0", 0.0, "0.0", emptyWord },
        { "refused state, section off", refused, section (false), "1", 1.0, "0.0", emptyWord },
        { "refused state, damaged section", refused, damaged, "1", 1.0, "0.0", emptyWord },
        { "taken state, damaged section", taken, damaged, "1", 1.0, "-6.0", emptyWord },
        { "taken state, section on after a word that is not empty", taken, section (true), "0", 0.0,
          "-6.0", std::string ("\0\0\0\0\x01\0\0\0", 8) },
        { "taken state, section on", taken, section (true), "0", 1.0, "-6.0", emptyWord },
        { "taken state, section off", taken, section (false), "1", 0.0, "-6.0", emptyWord },
    };
    constexpr int hostBypassIndex = numPluginParameters; // after the plug-in's own
    constexpr int cGainIndex = 4;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto data = withWrapperSection (c.chunk, c.section, c.section.size(), c.word);
        const auto input = file ("state.chunk");
        ASSERT_TRUE (input.replaceWithData (data.data(), data.size()));

        const auto restored =
            runHost ("restore-chunk", { input.getFullPathName(), "--set",
                                        juce::String (hostBypassIndex) + "=" + c.bypassBefore });
        const auto parameters = restored["parameters"];
        ASSERT_EQ (parameters.size(), numPluginParameters + 1);
        EXPECT_EQ (static_cast<double> (parameters[hostBypassIndex]["value"]), c.bypassAfter);
        EXPECT_EQ (parameters[cGainIndex]["text"].toString(), c.cGainText);
    }
}

//==============================================================================
using ModuleEditor = ModuleTest;

TEST_P (ModuleEditor, OpensInAWindowAndClosesCleanly)
{
    // A plug-in window needs a display; xvfb-run gives this run its own.
    const auto xvfbRun = juce::File ("/usr/bin/xvfb-run");
    ASSERT_TRUE (xvfbRun.existsAsFile()) << "xvfb-run is missing (Debian package xvfb)";

    const auto report =
        parseReport (run ({ xvfbRun.getFullPathName(), "-a", testHost.getFullPathName(), "editor",
                            module().getFullPathName(), "--cycles", "2" }));
    const auto openings = report["editor"];
    ASSERT_TRUE (openings.isArray());
    ASSERT_EQ (openings.size(), 2);
    for (const auto& opening : *openings.getArray())
    {
        EXPECT_TRUE (static_cast<bool> (opening["showing"]));
        // A fresh user has the default scale: the full design size.
        EXPECT_EQ (static_cast<int> (opening["width"]), 950);
        EXPECT_EQ (static_cast<int> (opening["height"]), 622);
        // The display shows the editor's own background in the window, so
        // the plug-in's window is embedded and painted, not just created.
        EXPECT_EQ (opening["cornerColour"].toString(), "FF424242");
    }

    // Closing the editor stores its scale in the user's preferences file.
    const auto preferences =
        home().findChildFiles (juce::File::findFiles, true, "ovelle_preferences.xml");
    ASSERT_EQ (preferences.size(), 1);
    const auto document = juce::parseXML (preferences.getFirst());
    ASSERT_NE (document, nullptr);
    EXPECT_TRUE (document->hasTagName ("PREFERENCES"));
}

INSTANTIATE_TEST_SUITE_P (Modules, ModuleIdentity, testing::Values (Format::vst3, Format::vst2),
                          formatLabel);
INSTANTIATE_TEST_SUITE_P (Modules, ModuleAudio, testing::Values (Format::vst3, Format::vst2),
                          formatLabel);
INSTANTIATE_TEST_SUITE_P (Modules, ModuleAudioBehindClock,
                          testing::Combine (testing::Values (Format::vst3, Format::vst2),
                                            testing::Values ("playing", "stopped", "advancing",
                                                             "none")),
                          formatAndClockLabel);
INSTANTIATE_TEST_SUITE_P (Modules, ModuleState, testing::Values (Format::vst3, Format::vst2),
                          formatLabel);
INSTANTIATE_TEST_SUITE_P (Modules, ModuleVst3Audio, testing::Values (Format::vst3), formatLabel);
INSTANTIATE_TEST_SUITE_P (Modules, ModuleVst3State, testing::Values (Format::vst3), formatLabel);
INSTANTIATE_TEST_SUITE_P (Modules, ModuleEditor, testing::Values (Format::vst3, Format::vst2),
                          formatLabel);

} // namespace
