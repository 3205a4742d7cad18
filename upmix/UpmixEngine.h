#pragma once

// Connects the host's sample stream to the frame-based upmix model: input
// samples gather in one-frame rings, every 1024th sample runs one model step,
// and the six results are read back one frame later. A dry/wet mixer blends
// the upmix with the input delayed by 8192 samples.

#include "UpmixModel.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

struct FrameRing
{
    std::unique_ptr<float[]> data;
    int position = 0;
    int size = modelFrameLength;
    int mask = modelFrameLength - 1;
};

class UpmixEngine
{
public:
    static constexpr int dryLatencySamples = 8192;

    UpmixEngine();
    ~UpmixEngine();

    // Binds and starts the model, allocates the rings and prepares the mixer.
    // Not real-time safe.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Clears rings, frames, model state and the mixer's delay line.
    void reset();

    // In place: channels 0 and 1 carry the stereo input on entry, channels
    // 0 to 5 the 5.1 output on return. The block must have six or more
    // channels.
    void process (const juce::dsp::ProcessContextReplacing<float>& context);

    // Status text of the model: null, or "Overrun" once a step was skipped.
    const char* getErrorStatus() const noexcept { return model.errorStatus; }

private:
    void processPiece (juce::dsp::AudioBlock<float> block);
    void processFrame();
    void clearFrames() noexcept;

    FrameRing inputRings[2];
    FrameRing outputRings[numModelOutputs];

    UpmixModel model;
    std::unique_ptr<UpmixModelState> modelState; // zero-filled once, at construction
    UpmixModelFrames modelFrames{};
    bool stepBusy = false;

    int sampleCounter = 0;
    juce::uint32 preparedChannels = 0;
    size_t preparedBlockSize = 1;
    unsigned int frameLength = modelFrameLength;
    unsigned int outputMask = modelFrameLength - 1;

public:
    // Dry/wet blend: 1 passes only the upmix, 0 only the delayed input.
    juce::dsp::DryWetMixer<float> mixer{ dryLatencySamples };

private:
    friend struct UpmixEngineTestAccess;
};
