#pragma once

// The VST3 wrapper's share of WrapperBlocks.h: a host's block handed on as
// slices no longer than the block size the wrapper prepared for.

#include "WrapperBlocks.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <array>
#include <type_traits>

namespace ovelle
{
class Vst3BlockSlicer
{
public:
    // Runs processSlice (ProcessData&, offset) once per slice of the block,
    // offset being the slice's start within the block. A slice length of 0
    // means the wrapper has no buffers to process with (no preparation
    // succeeded): the outputs are silenced. Sample is float or double, as the
    // wrapper processes.
    template <typename Sample, typename ProcessSlice>
    void process (Steinberg::Vst::ProcessData& data, int sliceLength, ProcessSlice&& processSlice)
    {
        const int total = std::max<Steinberg::int32> (0, data.numSamples);
        if (sliceLength > 0 && total <= sliceLength)
        {
            auto whole = data;
            whole.numSamples = total;
            processSlice (whole, 0);
            return;
        }

        if (sliceLength <= 0 || !fits (data.inputs, data.numInputs) ||
            !fits (data.outputs, data.numOutputs))
        {
            // Nothing to process with, or more buses or channels than a
            // plug-in of two and six channels can take: a layout the wrapper
            // would only silence.
            silenceOutputs<Sample> (data);
            return;
        }

        forEachSlice (total, sliceLength,
                      [&] (int offset, int length)
                      {
                          auto slice = data;
                          slice.numSamples = length;
                          slice.inputs =
                              sliceBuses<Sample> (data.inputs, data.numInputs, inputs, offset);
                          slice.outputs =
                              sliceBuses<Sample> (data.outputs, data.numOutputs, outputs, offset);
                          processSlice (slice, offset);
                      });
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

    template <typename Sample>
    static void silenceOutputs (Steinberg::Vst::ProcessData& data)
    {
        for (Steinberg::int32 b = 0; data.outputs != nullptr && b < data.numOutputs; ++b)
            if (auto** channels = channelsOf<Sample> (data.outputs[b]))
                for (Steinberg::int32 c = 0; c < data.outputs[b].numChannels; ++c)
                    if (channels[c] != nullptr)
                        std::fill_n (channels[c], std::max<Steinberg::int32> (0, data.numSamples),
                                     Sample (0));
    }

    SlicedBuses inputs, outputs;
};
} // namespace ovelle
