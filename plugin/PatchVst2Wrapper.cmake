# Writes a copy of JUCE's VST2 wrapper that copes with blocks longer than the
# host announced.
#
# Where a host hands it one buffer for several outputs, or none, the wrapper
# processes into buffers of twice the announced block size; a longer block,
# or any block after an announced size of 0, wrote past their end. In the
# copy, an announced size of 0 counts as a sensible one, and longer blocks
# reach the plug-in as slices no longer than the size it was prepared for,
# each at its own place on the host's clock (WrapperBlocks.h). The plug-in
# takes no MIDI, so no events need dividing among the slices.
#
# Usage: cmake -DINPUT=<juce_VST_Wrapper.cpp> -DOUTPUT=<copy> -P PatchVst2Wrapper.cmake

include("${CMAKE_CURRENT_LIST_DIR}/WrapperPatching.cmake")

replace_once(source
"#include <juce_audio_processors/format_types/juce_VSTCommon.h>"
"#include <juce_audio_processors/format_types/juce_VSTCommon.h>
#include \"WrapperBlocks.h\"")

replace_once(source
"        blockSize = (int32) args.value;"
"        blockSize = (int32) ovelle::usableBlockSize ((int64) args.value);")

# The slices and the wrapper's own buffers follow the size the plug-in was
# prepared for, even should the host announce another without preparing it.
replace_once(source
"            auto currentBlockSize = blockSize;
"
"            auto currentBlockSize = blockSize;
            sliceLength = currentBlockSize;
")

replace_once(source
"    int32 blockSize = 1024;
"
"    int32 blockSize = 1024;
    int32 sliceLength = 1024;
    int sliceOffset = 0; // the start of the slice being processed, within the host's block
")

replace_once(source
"                            chan = new FloatType [(size_t) blockSize * 2];"
"                            chan = new FloatType [(size_t) sliceLength * 2];")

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
                                     numSamples, sliceLength, sliceOffset,
                                     [&] (FloatType** in, FloatType** out, int32 length)
                                     { internalProcessSlice (in, out, length, tmpBuffers); });
    }

    template <typename FloatType>
    void internalProcessSlice (FloatType** inputs, FloatType** outputs,
                               int32 numSamples, VstTempBuffers<FloatType>& tmpBuffers)
    {
")

# Each slice reads the host's clock at its own start.
replace_once(source
"        info.setTimeInSamples ((int64) (ti->samplePos + 0.5));
        info.setTimeInSeconds (ti->samplePos / ti->sampleRate);
        info.setPpqPosition ((ti->flags & Vst2::kVstPpqPosValid) != 0 ? makeOptional (ti->ppqPos) : nullopt);"
"        const auto samplePos = ti->samplePos + sliceOffset;
        const auto ppqPos = ti->ppqPos + ((ti->flags & Vst2::kVstTempoValid) != 0
                                              ? sliceOffset / ti->sampleRate * (ti->tempo / 60.0)
                                              : 0.0);
        info.setTimeInSamples ((int64) (samplePos + 0.5));
        info.setTimeInSeconds (samplePos / ti->sampleRate);
        info.setPpqPosition ((ti->flags & Vst2::kVstPpqPosValid) != 0 ? makeOptional (ppqPos) : nullopt);")

write_wrapper_copy("${source}" PatchVst2Wrapper.cmake)
