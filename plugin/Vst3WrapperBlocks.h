#pragma once

// The VST3 wrapper's share of WrapperBlocks.h: a host's block handed on as
// slices no longer than the block size the wrapper prepared for.

#include "WrapperBlocks.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <array>
#include <type_traits>

namespace ovelle
{
class Vst3BlockSlicer
{
public:
    // Runs processSlice (ProcessData&) once per slice of the block. While a
    // slice runs, the wrapper's copy of the host's clock (which the plug-in's
    // play head reads) stands at the slice's start; it is put back after.
    // Sample is float or double, as the wrapper processes.
    template <typename Sample, typename ProcessSlice>
    void process (Steinberg::Vst::ProcessData& data, int sliceLength,
                  Steinberg::Vst::ProcessContext& clock, ProcessSlice&& processSlice)
    {
        if (data.numSamples <= sliceLength)
        {
            auto whole = data;
            whole.numSamples = std::max<Steinberg::int32> (0, data.numSamples);
            processSlice (whole);
            return;
        }

        if (!fits (data.inputs, data.numInputs) || !fits (data.outputs, data.numOutputs))
        {
            // More buses or channels than a plug-in of two and six channels
            // can take: a layout the wrapper would only silence.
            silenceOutputs<Sample> (data);
            return;
        }

        const auto start = clock;
        for (Steinberg::int32 offset = 0; offset < data.numSamples; offset += sliceLength)
        {
            auto slice = data;
            slice.numSamples = std::min (sliceLength, data.numSamples - offset);
            slice.inputs = sliceBuses<Sample> (data.inputs, data.numInputs, inputs, offset);
            slice.outputs = sliceBuses<Sample> (data.outputs, data.numOutputs, outputs, offset);
            // A host that sends no clock leaves the wrapper's at zero; it stays
            // there, as it would for blocks of the announced length.
            if (data.processContext != nullptr)
                moveClock (clock, start, offset);
            processSlice (slice);
        }
        clock = start;
    }

private:
    static constexpr int maxBuses = 16;
    static constexpr int maxChannels = 128;

    struct SlicedBuses
    {
        std::array<Steinberg::Vst::AudioBusBuffers, maxBuses> buses{};
        std::array<float*, maxChannels> floatChannels{};
        std::array<double*, maxChannels> doubleChannels{};

        template <typename Sample>
        Sample** channels() noexcept
        {
            if constexpr (std::is_same_v<Sample, float>)
                return floatChannels.data();
            else
                return doubleChannels.data();
        }
    };

    static bool fits (const Steinberg::Vst::AudioBusBuffers* buses, Steinberg::int32 count)
    {
        if (count < 0 || count > maxBuses || (buses == nullptr && count > 0))
            return false;
        int channels = 0;
        for (Steinberg::int32 b = 0; b < count; ++b)
        {
            if (buses[b].numChannels < 0 || buses[b].numChannels > maxChannels - channels)
                return false;
            channels += buses[b].numChannels;
        }
        return true;
    }

    template <typename Sample>
    static Sample**& channelsOf (Steinberg::Vst::AudioBusBuffers& bus)
    {
        static_assert (std::is_same_v<Sample, float> || std::is_same_v<Sample, double>);
        if constexpr (std::is_same_v<Sample, float>)
            return bus.channelBuffers32;
        else
            return bus.channelBuffers64;
    }

    template <typename Sample>
    static Steinberg::Vst::AudioBusBuffers* sliceBuses (Steinberg::Vst::AudioBusBuffers* host,
                                                        Steinberg::int32 count, SlicedBuses& sliced,
                                                        Steinberg::int32 offset)
    {
        if (host == nullptr)
            return nullptr;

        size_t next = 0;
        for (Steinberg::int32 b = 0; b < count; ++b)
        {
            auto& bus = sliced.buses[(size_t)b];
            bus = host[b];
            Sample** const hostChannels = channelsOf<Sample> (host[b]);
            if (hostChannels == nullptr)
                continue; // a bus without channel pointers stays without them

            Sample** const channels = sliced.channels<Sample>() + next;
            for (Steinberg::int32 c = 0; c < bus.numChannels; ++c)
                channels[c] = hostChannels[c] != nullptr ? hostChannels[c] + offset : nullptr;
            channelsOf<Sample> (bus) = channels;
            next += (size_t)bus.numChannels;
        }
        return sliced.buses.data();
    }

    static void moveClock (Steinberg::Vst::ProcessContext& clock,
                           const Steinberg::Vst::ProcessContext& start, Steinberg::int32 offset)
    {
        using Context = Steinberg::Vst::ProcessContext;
        clock.projectTimeSamples = movedOn (start.projectTimeSamples, offset);
        clock.continousTimeSamples = movedOn (start.continousTimeSamples, offset);

        const auto musical = Context::kProjectTimeMusicValid | Context::kTempoValid;
        if ((start.state & musical) == musical && start.sampleRate > 0.0)
            clock.projectTimeMusic =
                start.projectTimeMusic + offset / start.sampleRate * (start.tempo / 60.0);
    }

    template <typename Sample>
    static void silenceOutputs (Steinberg::Vst::ProcessData& data)
    {
        for (Steinberg::int32 b = 0; data.outputs != nullptr && b < data.numOutputs; ++b)
            if (auto** channels = channelsOf<Sample> (data.outputs[b]))
                for (Steinberg::int32 c = 0; c < data.outputs[b].numChannels; ++c)
                    if (channels[c] != nullptr)
                        std::fill_n (channels[c], data.numSamples, Sample (0));
    }

    SlicedBuses inputs, outputs;
};
} // namespace ovelle
