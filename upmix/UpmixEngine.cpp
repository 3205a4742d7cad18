#include "UpmixEngine.h"

#include "NonFiniteSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Values below the smallest normal float would cost the host's CPU when they
// travel on through gains and mixing, so they leave the engine as zero. The
// test reads the bits, so it holds whatever the processor's denormal mode is.
inline float flushSubnormal (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    const bool subnormal = (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0;
    return subnormal ? 0.0f : value;
}

void allocateRing (FrameRing& ring, int length)
{
    ring.size = length;
    ring.mask = length - 1;
    ring.data = std::make_unique<float[]> ((size_t)length);
}

void clearRing (FrameRing& ring) noexcept
{
    std::fill_n (ring.data.get(), ring.size, 0.0f);
    ring.position = 0;
}

inline void pushSample (FrameRing& ring, float sample) noexcept
{
    ring.data[(size_t)ring.position] = sample;
    ring.position = (ring.position + 1) & ring.mask;
}
} // namespace

UpmixEngine::UpmixEngine()
    : modelState (std::make_unique<UpmixModelState>())
{
    mixer.setWetLatency ((float)dryLatencySamples);
}

UpmixEngine::~UpmixEngine() = default;

void UpmixEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    model.state = modelState.get();
    model.params = &upmixModelParams;
    model.isa = chooseUpmixIsa();
    model.start();

    for (auto& ring : inputRings)
        allocateRing (ring, (int)frameLength);
    for (auto& ring : outputRings)
        allocateRing (ring, (int)frameLength);

    // A host that announces no block size still gets a working dry path.
    auto mixerSpec = spec;
    mixerSpec.maximumBlockSize = std::max (1u, spec.maximumBlockSize);
    preparedChannels = spec.numChannels;
    preparedBlockSize = mixerSpec.maximumBlockSize;
    mixer.prepare (mixerSpec);
    mixer.setWetMixProportion (1.0f);
    mixer.setMixingRule (juce::dsp::DryWetMixingRule::linear);
    mixer.reset();

    sampleCounter = 0;
}

void UpmixEngine::reset()
{
    for (auto& ring : inputRings)
        clearRing (ring);
    for (auto& ring : outputRings)
        clearRing (ring);

    clearFrames();
    model.initialize();
    mixer.reset();
    sampleCounter = 0;
}

void UpmixEngine::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // The mixer holds as many channels as it was prepared for; a wider block
    // keeps its extra channels as they came.
    const auto& whole = context.getOutputBlock();
    auto block = whole.getSubsetChannelBlock (
        0, std::min (whole.getNumChannels(), (size_t)preparedChannels));

    // A host that sends more samples than it announced would overflow the
    // mixer's dry buffer; processing in pieces gives the same result, since
    // the engine works sample by sample.
    for (size_t start = 0; start < block.getNumSamples(); start += preparedBlockSize)
        processPiece (
            block.getSubBlock (start, std::min (preparedBlockSize, block.getNumSamples() - start)));
}

void UpmixEngine::processPiece (juce::dsp::AudioBlock<float> block)
{
    const size_t numSamples = block.getNumSamples();

    float* const inLeft = block.getChannelPointer (0);
    float* const inRight = block.getChannelPointer (1);
    replaceNonFinite (inLeft, numSamples);
    replaceNonFinite (inRight, numSamples);

    mixer.pushDrySamples (block);

    float* outputs[numModelOutputs];
    for (size_t k = 0; k < (size_t)numModelOutputs; ++k)
        outputs[k] = block.getChannelPointer (k);

    for (size_t i = 0; i < numSamples; ++i)
    {
        // sampleCounter is below frameLength, so this is sampleCounter itself:
        // the model output for input sample r of the previous frame.
        const auto r = (unsigned int)(sampleCounter - (int)frameLength) & outputMask;

        float upmixed[numModelOutputs];
        for (size_t k = 0; k < (size_t)numModelOutputs; ++k)
            upmixed[k] = flushSubnormal (outputRings[k].data[r]);

        // Inputs of index i are read before the outputs overwrite them.
        pushSample (inputRings[0], inLeft[i]);
        pushSample (inputRings[1], inRight[i]);

        processFrame();

        for (size_t k = 0; k < (size_t)numModelOutputs; ++k)
            outputs[k][i] = upmixed[k];
    }

    mixer.mixWetSamples (block);
}

void UpmixEngine::clearFrames() noexcept
{
    std::fill_n (modelFrames.inputLeft, modelFrameLength, 0.0);
    std::fill_n (modelFrames.inputRight, modelFrameLength, 0.0);
    for (auto& frame : modelFrames.outputs)
        std::fill_n (frame, modelFrameLength, 0.0);
}

void UpmixEngine::processFrame()
{
    if (++sampleCounter != (int)frameLength)
        return;

    clearFrames();

    // The rings' write positions and sampleCounter are zeroed together and
    // advance together, so index 0 holds the frame's first sample.
    for (size_t i = 0; i < frameLength; ++i)
    {
        modelFrames.inputLeft[i] = inputRings[0].data[i];
        modelFrames.inputRight[i] = inputRings[1].data[i];
    }

    if (stepBusy)
    {
        model.errorStatus = "Overrun";
    }
    else
    {
        stepBusy = true;
        auto& out = modelFrames.outputs;
        model.step (modelFrames.inputLeft, modelFrames.inputRight, out[0], out[1], out[2], out[3],
                    out[4], out[5]);
        stepBusy = false;
    }

    for (size_t k = 0; k < (size_t)numModelOutputs; ++k)
        for (size_t i = 0; i < frameLength; ++i)
            outputRings[k].data[i] = (float)modelFrames.outputs[k][i];

    sampleCounter = 0;
}
