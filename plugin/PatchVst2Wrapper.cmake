# Writes a copy of JUCE's VST2 wrapper that copes with blocks longer than the
# host announced, and with announcements of no size or of absurd ones.
#
# Where a host hands it one buffer for several outputs, or none, the wrapper
# processes into buffers of twice the announced block size, which it
# allocated in the audio callback; a longer block, or any block after an
# announced size of 0, wrote past their end, and an absurd announcement made
# the preparation run out of memory, after which the next block crashed. In
# the copy, the plug-in and those buffers are prepared for a sensible size
# (BlockSizes.h) when the plug-in is resumed, longer blocks reach the plug-in
# as slices of that length that continue the host's block (WrapperBlocks.h),
# and a preparation that throws for want of memory leaves the plug-in playing
# silence until one succeeds: no exception reaches the host. (The framework's
# resume also makes small allocations that give nullptr when they fail, and
# writes into some of them unchecked; those are left as they are.) The
# plug-in takes no MIDI, so no events need dividing among the slices.
#
# Usage: cmake -DINPUT=<juce_VST_Wrapper.cpp> -DOUTPUT=<copy> -P PatchVst2Wrapper.cmake

include("${CMAKE_CURRENT_LIST_DIR}/WrapperPatching.cmake")

replace_once(source
"#include <juce_audio_processors/format_types/juce_VSTCommon.h>"
"#include <juce_audio_processors/format_types/juce_VSTCommon.h>
#include \"WrapperBlocks.h\"
#include \"WrapperHandOver.h\"")

replace_once(source
"        blockSize = (int32) args.value;"
"        blockSize = (int32) ovelle::preparedBlockSize ((int64) args.value);")

# The slices and the wrapper's own buffers follow the size the plug-in was
# prepared for, even should the host announce another without preparing it.
# Whatever the preparation throws stays in the plug-in.
replace_once(source
"    void resume()
    {
        if (processor != nullptr)
        {"
"    void resume()
    {
        // Nothing is processed while the buffers may not be there.
        sliceLength = 0;
        try
        {
            prepareProcessing();
            if (processor != nullptr)
            {
                // The framework's channel lists give nullptr, not an
                // exception, when there is no memory for them.
                if (floatTempBuffers.channels.getData() == nullptr
                     || doubleTempBuffers.channels.getData() == nullptr)
                    return;

                const auto spares = jmax (vstEffect.numOutputs, processor->getTotalNumOutputChannels());
                if (processor->isUsingDoublePrecision())
                    doubleTempBuffers.makeSpareChannels (spares, blockSize);
                else
                    floatTempBuffers.makeSpareChannels (spares, blockSize);
            }
            sliceLength = blockSize;
        }
        catch (...)
        {
            // Out of memory: no exception may reach the host. The outputs
            // stay silent until a preparation succeeds.
        }
    }

    void prepareProcessing()
    {
        if (processor != nullptr)
        {")

replace_once(source
"    void suspend()
    {
        if (processor != nullptr)
        {"
"    void suspend()
    {
        sliceLength = 0; // the buffers go: a host that processes on gets silence
        if (processor != nullptr)
        {")

replace_once(source
"    int32 blockSize = 1024;
"
"    int32 blockSize = 1024;
    int32 sliceLength = 0; // the size everything is prepared for; 0 until a preparation succeeds
")

# The buffers for outputs that a host leaves without one of their own are
# made when the plug-in is resumed, on the host's setup thread: the audio
# callback takes them from there instead of allocating.
replace_once(source
"        HeapBlock<FloatType*> channels;
        Array<FloatType*> tempChannels;  // see note in processReplacing()"
"        HeapBlock<FloatType*> channels;
        Array<FloatType*> tempChannels;  // see note in processReplacing()

        void makeSpareChannels (int count, int length)
        {
            spareChannels.clear();
            for (int i = 0; i < count; ++i)
                spareChannels.push_back (std::make_unique<FloatType[]> ((size_t) length));
        }

        // Hands spare i over for tempChannels to own; nothing when none was made.
        FloatType* takeSpareChannel (int i) noexcept
        {
            return isPositiveAndBelow (i, (int) spareChannels.size()) ? spareChannels[(size_t) i].release()
                                                                     : nullptr;
        }

        std::vector<std::unique_ptr<FloatType[]>> spareChannels;")

replace_once(source
"            tempChannels.clear();
        }"
"            tempChannels.clear();
            spareChannels.clear();
        }")

replace_once(source
"                            chan = new FloatType [(size_t) blockSize * 2];
                            tmpBuffers.tempChannels.set (i, chan);"
"                            chan = tmpBuffers.takeSpareChannel (i);

                            if (chan == nullptr)
                            {
                                // Not resumed, or out of memory when it was.
                                for (int c = 0; c < numOut; ++c)
                                    if (outputs[c] != nullptr)
                                        FloatVectorOperations::clear (outputs[c], numSamples);
                                return;
                            }

                            tmpBuffers.tempChannels.set (i, chan);")

# An empty block copies nothing: a host may then pass null channels.
replace_once(source
"                        if (chan != inputs[i])
                            memcpy (chan, inputs[i], (size_t) numSamples * sizeof (FloatType));"
"                        if (chan != inputs[i] && numSamples > 0)
                            memcpy (chan, inputs[i], (size_t) numSamples * sizeof (FloatType));")

replace_once(source
"                        if (auto* dest = outputs[i])
                            memcpy (dest, chan, (size_t) numSamples * sizeof (FloatType));"
"                        if (auto* dest = outputs[i]; dest != nullptr && numSamples > 0)
                            memcpy (dest, chan, (size_t) numSamples * sizeof (FloatType));")

replace_once(source
"    template <typename FloatType>
    void internalProcessReplacing (FloatType** inputs, FloatType** outputs,
                                   int32 numSamples, VstTempBuffers<FloatType>& tmpBuffers)
    {
"
"    template <typename FloatType>
    void internalProcessReplacing (FloatType** inputs, FloatType** outputs,
                                   int32 numSamples, VstTempBuffers<FloatType>& tmpBuffers)
    {
        if (firstProcessCallback && ! isProcessing)
            resume(); // as the slice below would, before its length is known

        ovelle::processVst2InSlices (inputs, vstEffect.numInputs, outputs, vstEffect.numOutputs,
                                     numSamples, sliceLength,
                                     [&] (FloatType** in, FloatType** out, int32 length, int32 offset)
                                     {
                                         ovelle::markHostBlockSlice (*processor, offset);
                                         internalProcessSlice (in, out, length, tmpBuffers);
                                     });
    }

    template <typename FloatType>
    void internalProcessSlice (FloatType** inputs, FloatType** outputs,
                               int32 numSamples, VstTempBuffers<FloatType>& tmpBuffers)
    {
")

write_wrapper_copy("${source}" PatchVst2Wrapper.cmake)
