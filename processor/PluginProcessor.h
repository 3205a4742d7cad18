#pragma once

// The plug-in's audio processor: buses, the 21 parameters, saved state, the
// audio callback with gains, mute, solo and the transport-jump fade-in, and
// the level getters that the editor polls.

#include "BlockSizes.h"
#include "LatencyDelay.h"
#include "Metering.h"
#include "ParameterIds.h"
#include "UntrustedXml.h"
#include "UpmixEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// The parameter values that one audio block works with, read once at its start.
struct ParameterSnapshot
{
    float gains[ParameterIds::numGains]; // linear: L In, R In, Lf, Rf, C, LFE, Ls, Rs
    bool mute[ParameterIds::numOutputs]; // Lf, Rf, C, LFE, Ls, Rs
    bool solo[ParameterIds::numOutputs]; // Lf, Rf, C, LFE, Ls, Rs
};

// The samples a level getter measures: its window, unless the ring (about one
// second long) is too small to hold it and still leave the writer room.
int meterWindow (int window, int capacity) noexcept;

// Reads the 20 gain, mute and solo values of the tree. Real-time safe.
ParameterSnapshot readParameterSnapshot (juce::AudioProcessorValueTreeState& apvts);

// How far a playing host's clock may run ahead of the audio from one block's
// start to the next and still be playing straight on: twice the previous
// block's length. Hosts that apply a play rate to their timeline (varispeed)
// advance by that rate times the block, and hosts that keep a fractional
// clock round it to whole samples; rates up to 2 and any rounding stay
// within this.
constexpr std::int64_t fastestPlayRate = 2;

// True when the host's transport moved somewhere other than straight on: the
// block starts before the previous block's start, or more than the longest
// continuous advance after it. A playing transport advances by about the
// previous block's length, whatever the length of the block that follows; a
// stopped one repeats its position. Neither is a jump. Before the first block
// (previousLength negative) the clock counts as standing at 0 and the block's
// own length is the longest advance: a first block that starts far from 0 is
// a jump.
constexpr bool isTransportJump (double previousStart, std::int64_t previousLength, double start,
                                int length) noexcept
{
    const auto longestAdvance =
        previousLength < 0 ? (std::int64_t)length : fastestPlayRate * previousLength;
    return start > previousStart + (double)longestAdvance || previousStart > start;
}

class KestroUpmixAudioProcessor : public juce::AudioProcessor,
                                  public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int latencySamples = 8192;
    static constexpr int requiredOutputChannels = 6;
    static constexpr float notPreparedLevel = -61.0f; // dB, below every meter's range
    static constexpr float floorLevel = -100.0f;      // dB

    KestroUpmixAudioProcessor();
    ~KestroUpmixAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // The host's own bypass: channels 0 and 1 carry the input delayed by the
    // reported latency, the others silence, while the upmix runs on unheard.
    // The output meters show what the host hears.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    // The plug-in wrappers hand a host's block that is longer than the
    // prepared size on as consecutive slices, and call this before each slice
    // with where it starts within the host's block: a slice after the first
    // is the rest of the host's block, and the transport-jump rule judges the
    // host's blocks, not the slices, whatever the host's clock does. The mark
    // holds for the next block processed only. Audio thread only.
    void markHostBlockSlice (int offsetInHostBlock) noexcept
    {
        nextBlockContinuesHostBlock = offsetInHostBlock > 0;
    }
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Restores a saved state as setStateInformation does; false when the state
    // is refused, which leaves everything as it was.
    bool restoreState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Levels in dB for the editor; message thread only. A higher reading shows
    // at once, a lower one is approached by a straight fall over 0.7 s of
    // processed audio. -61 while not prepared (output getters also while fewer
    // than six outputs are present), -100 at the floor and for channels the
    // meters do not have.
    float getInputPeakLevel (int channel);
    float getInputRmsLevel (int channel);
    float getOutputPeakLevel (int channel);
    float getOutputRmsLevel (int channel);

    // The link settings of the editor's panels ("linkStateIn", "linkStateLR",
    // "linkStateLsRs"), kept as root properties of the state tree. Message
    // thread only. Going through these keeps a state save on another thread
    // from reading the tree while it changes.
    bool getLinkState (const juce::Identifier& property) const;
    void setLinkState (const juce::Identifier& property, bool linked);

    void updateGainTargets (const ParameterSnapshot& snapshot);
    static void updateMeterBallistics (juce::SmoothedValue<float>& smoother, float levelDb);

    juce::AudioProcessorValueTreeState apvts;
    juce::ValueTree preferences;
    juce::ValueTree mouseOverTree;

private:
    using LevelSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    enum TapIndex
    {
        inputPeakTap,
        inputRmsTap,
        outputPeakTap,
        outputRmsTap,
        numTaps
    };

    // Runs a function on the message thread now and then, for hand-overs from
    // threads that may not touch the state tree themselves.
    class MessageThreadPoller : public juce::Timer
    {
    public:
        explicit MessageThreadPoller (std::function<void()> callbackToUse)
            : callback (std::move (callbackToUse))
        {
        }
        void timerCallback() override { callback(); }

    private:
        std::function<void()> callback;
    };

    float readLevel (TapIndex tap, int channel, int window, bool isOutput, bool isRms);
    void prepareTaps (double sampleRate, int numChannels);
    void feedTaps (TapIndex first, TapIndex second,
                   const juce::AudioBuffer<float>& buffer) noexcept;
    // Whether the output meters see the block: not while the host's bypass
    // plays something else.
    enum class Audibility
    {
        heard,
        unheard
    };

    bool rendersBlocksOf (int numChannels) const noexcept;
    void prepareEverything (double sampleRate, int samplesPerBlock);
    void render (juce::AudioBuffer<float>& buffer, bool continuesHostBlock, Audibility audibility);
    bool renderInPieces (juce::AudioBuffer<float>& buffer, bool continuesHostBlock,
                         Audibility audibility);
    bool startsTransportJump (int numSamples, bool continuesHostBlock) noexcept;
    void applyPendingWetMix() noexcept;
    double readPlayHeadTime() const noexcept;
    int countActiveSolos() const noexcept;
    void writeSoloCountIfPending();
    void writeSoloCountProperty();
    float wetMixForBypass() const noexcept;
    void normaliseRestoredState (juce::ValueTree& restored) const;
    static int countSolosIn (const juce::ValueTree& restored);
    LaterGrowth laterGrowthOf (const juce::ValueTree& restored) const;
    void resetUnusableParameters();

    std::atomic<bool> prepared{ false };
    LevelSmoother gainSmoothers[ParameterIds::numGains];
    MeterTap taps[numTaps];
    int tapPushSamples = 1; // the longest push every ring keeps whole
    int peakWindow = 50;
    int rmsWindow = 14400;
    double peakDecaySeconds = 0.7;
    double rmsDecaySeconds = 0.7;
    std::atomic<int> numSolos{ 0 };
    UpmixEngine engine;
    int preparedOutputChannels = 0; // output channels the engine and taps were prepared for
    // The start and length of the host's previous block that carried samples,
    // for the transport-jump rule: the length of all its pieces, -1 before the
    // first.
    double lastTimeInSamples = 0.0;
    std::int64_t lastHostBlockLength = -1;
    bool nextBlockContinuesHostBlock = false;
    // What the host's bypass plays, fed with every block.
    LatencyDelay hostBypassDelay;
    // A copy of one piece of a block, for the upmix to run on when the host's
    // bypass is on or the block is longer than the prepared size, and the
    // size it was prepared for: the longest piece processed at once.
    juce::AudioBuffer<float> pieceScratch;
    int pieceChannels = 0;
    int pieceSamples = 0;

    // Guards the state tree against a save or restore on another thread while
    // it is written, and against two overlapping restores.
    juce::CriticalSection stateLock;
    // Keeps the replacements of the preferences tree from overlapping.
    std::mutex preferencesMutex;
    // Keeps the level getters away from the taps while preparation rebuilds
    // them: taken by the getters on the message thread and by preparation,
    // never by processing. Hosts prepare off the audio thread, except that
    // the framework's VST2 wrapper prepares on it when a host processes
    // without resuming the plug-in first; that preparation may then wait for
    // a getter's read of one window.
    std::mutex meterMutex;
    // The solo count waits here for the message thread to copy it into the tree.
    std::atomic<bool> soloCountPending{ false };
    // The dry/wet mix that "Bypass" asks for; the audio thread hands it to the
    // engine at the start of its next block.
    std::atomic<float> requestedWetMix{ 1.0f };
    float appliedWetMix = 1.0f; // audio thread
    MessageThreadPoller stateWriter{ [this] { writeSoloCountIfPending(); } };

    friend struct ProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroUpmixAudioProcessor)
};
