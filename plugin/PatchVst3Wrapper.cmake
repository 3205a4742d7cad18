# Writes a copy of JUCE's VST3 wrapper that reads the state a host hands back
# with bounds, and that copes with blocks longer than the host announced.
#
# State. The wrapper looks for its own private section at the end of the
# state: a 64-bit size and the text "JUCEPrivateData". It trusts that size, so
# a state that ends in the text after a huge size makes it read far outside
# the data, and it decodes the section with ValueTree::readFromData, which
# allocates whatever counts the bytes name. A hostile project file could end
# the host either way. In the copy, the section is used only when it lies
# wholly inside the data; anything else goes to the plug-in's own reader like
# any other data. The section's host bypass is taken only when its bytes and
# the empty word in front of it are exactly those the wrapper writes
# (Vst3WrapperGuards), and only when the plug-in takes the state it belongs
# to: a refused state changes nothing.
#
# Blocks. The wrapper copies each block into a scratch buffer sized by the
# block size the host announced, so a longer block, or any block after an
# announced size of 0, wrote past its end, and an absurd announcement made
# the preparation throw std::bad_alloc into the host. In the copy, the
# plug-in and the scratch buffer are prepared for a sensible size
# (BlockSizes.h), longer blocks reach the plug-in as slices of that length
# that continue the host's block (Vst3WrapperBlocks.h), and a preparation
# that throws for want of memory leaves the plug-in playing silence until one
# succeeds: no exception reaches the host. (The framework's code under
# preparePlugin also makes small allocations that give nullptr when they
# fail, and writes into some of them unchecked; those are left as they are.)
#
# Usage: cmake -DINPUT=<juce_VST3_Wrapper.cpp> -DOUTPUT=<copy> -P PatchVst3Wrapper.cmake

include("${CMAKE_CURRENT_LIST_DIR}/WrapperPatching.cmake")

replace_once(source
"            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)"
"            if (ovelle::hasWholeWrapperSection (buffer, (size_t) size))")

replace_once(source
"                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty (\"Bypass\", var (false))));"
"                if (const auto bypassed = ovelle::wrapperSectionBypass (data, static_cast<size_t> (sizeInBytes)))
                    setBypassed (*bypassed);")

# The section is applied after the plug-in's part, and only when the plug-in
# took that part.
replace_once(source
"        auto size = (uint64) sizeAsInt;
"
"        auto size = (uint64) sizeAsInt;
        const char* privateSection = nullptr;
        uint64 privateSectionSize = 0;
")

replace_once(source
"                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
            }
        }

        if (size > 0)
            pluginInstance->setStateInformation (data, static_cast<int> (size));
    }"
"                if (privateDataSize > 0)
                {
                    // With the empty word in front, so that the whole of
                    // what the wrapper wrote is checked.
                    privateSection = buffer + size - sizeof (uint64);
                    privateSectionSize = privateDataSize + sizeof (uint64);
                }

                size -= sizeof (uint64);
            }
        }

        if (ovelle::restorePluginState (*pluginInstance, data, (size_t) size) && privateSection != nullptr)
            setJucePrivateStateInformation (privateSection, static_cast<int> (privateSectionSize));
    }")

# Blocks: everything is prepared for a sensible size, and the plug-in gets
# blocks no longer than that.
replace_once(source
"    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)
    {
        auto& p = getPluginInstance();
"
"    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)
    {
        // Nothing is processed while the buffers may not be there.
        sliceLength = 0;
        try
        {
            const auto preparedSize = ovelle::preparedBlockSize (bufferSize);
            prepareForBlocksOf (sampleRate, preparedSize, callPrepareToPlay);
            sliceLength = preparedSize;
        }
        catch (...)
        {
            // Out of memory: no exception may reach the host. The outputs
            // stay silent until a preparation succeeds.
        }
    }

    void prepareForBlocksOf (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)
    {
        auto& p = getPluginInstance();
")

replace_once(source
"    ClientBufferMapper bufferMapper;
"
"    ClientBufferMapper bufferMapper;
    ovelle::Vst3BlockSlicer blockSlicer;
    int sliceLength = 0; // the size everything is prepared for; 0 until a preparation succeeds
")

replace_once(source
"            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);"
"            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudioInSlices<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudioInSlices<double> (data);")

replace_once(source
"    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {"
"    template <typename FloatType>
    void processAudioInSlices (Vst::ProcessData& data)
    {
        blockSlicer.process<FloatType> (data, sliceLength,
                                        [this] (Vst::ProcessData& slice, int offset)
                                        {
                                            ovelle::markHostBlockSlice (*pluginInstance, offset);
                                            processAudio<FloatType> (slice);
                                        });
    }

    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {")

# Nothing on the audio thread may allocate. For every block, JUCE's
# juce_VST3Common.h, which the wrapper includes for its buffer mapping, copies
# each input bus's channel mapping just to read it, and the copy allocates its
# list of channel indices. The header is pasted into the copy with the mapping
# read in place, so that its classes exist in this module only in that form
# (no other part of the module includes the header), followed by the
# headers of our own that the copy uses.
get_filename_component(vst3_common
    "${INPUT}/../../../juce_audio_processors/format_types/juce_VST3Common.h" ABSOLUTE)
file(READ "${vst3_common}" common)
replace_once(common
"            const auto mapping = map[busIndex];
"
"            const auto& mapping = map[busIndex];
" "${vst3_common}")
replace_once(common "#pragma once\n" "" "${vst3_common}")
replace_once(source
"#include <juce_audio_processors/format_types/juce_VST3Common.h>
"
"${common}
#include \"Vst3WrapperBlocks.h\"
#include \"Vst3WrapperGuards.h\"
#include \"WrapperHandOver.h\"
")

write_wrapper_copy("${source}" PatchVst3Wrapper.cmake)
