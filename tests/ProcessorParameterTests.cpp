// Identity, the parameter layout and the parameter listener.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// Declared here so the timer test below can pump the message queue itself instead of running a
// full message loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (Processor, FixedIdentityAnswers)
{
    KestroUpmixAudioProcessor p;
    EXPECT_EQ (p.getName(), "Ovelle");
    EXPECT_EQ (p.getLatencySamples(), 8192);
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 6);
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::create5point1());
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    // Only one program exists, so neither selecting program 3 nor renaming program 0 changes
    // anything; even the out-of-range index 5 gives an empty name.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (5), "");

    // Preparing at 44100 Hz with 64-sample blocks leaves the reported latency at 8192 samples.
    p.prepareToPlay (44100.0, 64);
    EXPECT_EQ (p.getLatencySamples(), 8192);
    EXPECT_EQ (p.mouseOverTree.getType().toString(), "MOUSEOVER");
    EXPECT_TRUE (p.mouseOverTree["over"].isInt());
}

TEST (Processor, AcceptsEveryBusLayout)
{
    KestroUpmixAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // A mono-in, stereo-out request is accepted, and the output channel count then follows it from
    // 6 down to 2.
    EXPECT_TRUE (p.setBusesLayout (layout));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (Parameters, TwentyOneInLayoutOrderWithTheirRanges)
{
    KestroUpmixAudioProcessor p;
    const auto& parameters = p.getParameters();
    ASSERT_EQ (parameters.size(), 21);

    // The expected order is every gain, then every mute, then every solo, then Bypass; the first 8
    // are the gains.
    std::vector<juce::String> expected;
    for (const auto* id : ParameterIds::gains)
        expected.push_back (id);
    for (const auto* id : ParameterIds::mutes)
        expected.push_back (id);
    for (const auto* id : ParameterIds::solos)
        expected.push_back (id);
    expected.push_back ("Bypass");

    for (int i = 0; i < 21; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected[(size_t)i]);
        EXPECT_EQ (parameter->getName (100), expected[(size_t)i]);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getLabel(), "");
        // Every default is plain 0 mapped into the normalised range: 0 dB for a gain, off for a
        // switch.
        EXPECT_EQ (parameter->getDefaultValue(), parameter->convertTo0to1 (0.0f));

        const auto& range = parameter->getNormalisableRange();
        const bool isGain = i < 8;
        EXPECT_EQ (range.start, isGain ? -60.0f : 0.0f);
        EXPECT_EQ (range.end, isGain ? 12.0f : 1.0f);
        if (isGain)
            EXPECT_FLOAT_EQ (range.interval, 0.1f);
        else
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
    }

    // 3.14159 is snapped to the gain's 0.1 step, so the parameter reads back as 3.1.
    setParameter (p, "C Gain", 3.14159f);
    EXPECT_NEAR (parameterValue (p, "C Gain"), 3.1f, 1e-5f);
}

TEST (Parameters, SoloCountFollowsTheSwitchesWhateverTheNotifications)
{
    struct Step
    {
        const char* id;
        float value;
        int expectedCount;
    };
    // Setting a switch to the value it holds still notifies once (the first
    // time); the count must not move then.
    const Step steps[] = {
        { "Lf Solo", 0.0f, 0 }, { "C Solo", 1.0f, 1 },   { "Ls Solo", 1.0f, 2 },
        { "C Solo", 1.0f, 2 },  { "C Solo", 0.0f, 1 },   { "Ls Solo", 0.0f, 0 },
        { "Rs Solo", 0.0f, 0 }, { "LFE Solo", 1.0f, 1 }, { "Rf Mute", 1.0f, 1 },
    };

    KestroUpmixAudioProcessor p;
    // A fresh tree has no count at all until a solo is first switched on.
    EXPECT_FALSE (p.apvts.state.hasProperty ("numSolos"));

    bool soloWasOn = false;
    for (const auto& step : steps)
    {
        setParameter (p, step.id, step.value);
        EXPECT_EQ (ProcessorTestAccess::numSolos (p), step.expectedCount) << step.id;
        // Stands in for the message thread's tick, which copies the count into the tree.
        ProcessorTestAccess::runStateWriter (p);
        // In the tree from the first solo on, and kept there.
        soloWasOn = soloWasOn || step.expectedCount > 0;
        // An absent property reads as an empty var, which is what the tree should give while no
        // solo has yet been on.
        EXPECT_EQ (p.apvts.state["numSolos"],
                   soloWasOn ? juce::var (step.expectedCount) : juce::var())
            << step.id;
    }
}

TEST (Parameters, SoloChangeOffTheMessageThreadReachesTheTreeThroughTheTimer)
{
    KestroUpmixAudioProcessor p;
    std::thread host ([&p] { setParameter (p, "Rs Solo", 1.0f); });
    host.join();

    // The count itself follows the switch at once, even when it is set from another thread.
    EXPECT_EQ (ProcessorTestAccess::numSolos (p), 1);
    // The tree is written only on the message thread, so it has no count yet.
    EXPECT_FALSE (p.apvts.state.hasProperty ("numSolos"));

    // Gives up after 5 seconds, so a timer that never fires makes the test fail instead of hang.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (!p.apvts.state.hasProperty ("numSolos") &&
           juce::Time::getMillisecondCounter() < deadline)
        juce::dispatchNextMessageOnSystemQueue (true);

    EXPECT_EQ (p.apvts.state["numSolos"], juce::var (1));
}

TEST (Parameters, SaveOnTheMessageThreadCarriesAPendingSoloCount)
{
    KestroUpmixAudioProcessor p;
    std::thread host ([&p] { setParameter (p, "C Solo", 1.0f); });
    host.join();

    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    // Skips the 8-byte header (4 bytes of magic, 4 of length) and the closing zero byte: 8 + 1 = 9
    // bytes that are not document text.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8,
                                              (int)chunk.getSize() - 9);
    // Saving on the message thread writes the pending count into the document without waiting for
    // the timer.
    EXPECT_TRUE (text.contains (R"(<Parameters numSolos="1">)"));
}

TEST (Parameters, BypassIsHandedToTheAudioThreadAtItsNextBlock)
{
    PreparedProcessor host (48000.0, 64);
    auto& p = host.processor;
    // The wet mix the audio thread applies changes only when a block is processed, never when the
    // parameter is set; the steps below check this in both directions.
    EXPECT_EQ (ProcessorTestAccess::appliedWetMix (p), 1.0f);

    setParameter (p, "Bypass", 1.0f);
    EXPECT_EQ (ProcessorTestAccess::appliedWetMix (p), 1.0f);

    host.processSilence (64);
    EXPECT_EQ (ProcessorTestAccess::appliedWetMix (p), 0.0f);

    setParameter (p, "Bypass", 0.0f);
    host.processSilence (64);
    EXPECT_EQ (ProcessorTestAccess::appliedWetMix (p), 1.0f);
}
