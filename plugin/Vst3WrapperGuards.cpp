/*
 * Reads the tail a host hands back. A section is found from its end, where the name sits with a
 * size word before it. Its bypass is known only by comparing bytes with the two forms the wrapper
 * writes. The plug-in's own part goes to restoreState when the processor is the upmixer, and to
 * setStateInformation otherwise.
 */
#include "Vst3WrapperGuards.h"

#include "PluginProcessor.h"

#include <climits>
#include <cstring>

namespace ovelle
{
namespace
{
constexpr const char sectionName[] = "JUCEPrivateData";
constexpr std::size_t nameLength = sizeof (sectionName) - 1;
constexpr std::size_t wordSize = 8;

juce::MemoryBlock writtenWordAndSection (bool bypassed)
{
    juce::ValueTree section (sectionName);
    section.setProperty ("Bypass", bypassed, nullptr);
    juce::MemoryOutputStream written;
    written.writeInt64 (0);
    section.writeToStream (written);
    return written.getMemoryBlock();
}
} // namespace

bool hasWholeWrapperSection (const char* data, std::size_t size)
{
    if (data == nullptr || size < nameLength + 2 * wordSize ||
        std::memcmp (data + size - nameLength, sectionName, nameLength) != 0)
        return false;

    const auto sectionSize =
        (juce::uint64)juce::ByteOrder::littleEndianInt64 (data + size - nameLength - wordSize);
    // The size must leave room for both 64-bit words and the name. The check subtracts from size,
    // which the test above keeps from going below zero.
    return sectionSize <= size - nameLength - 2 * wordSize;
}

std::optional<bool> wrapperSectionBypass (const void* wordAndSection, std::size_t size)
{
    for (const bool bypassed : { false, true })
    {
        const auto written = writtenWordAndSection (bypassed);
        if (written.getSize() == size && std::memcmp (written.getData(), wordAndSection, size) == 0)
            return bypassed;
    }
    return std::nullopt;
}

bool restorePluginState (juce::AudioProcessor& processor, const void* data, std::size_t size)
{
    if (size == 0 || size > (std::size_t)INT_MAX)
        return false;

    if (auto* upmixer = dynamic_cast<KestroUpmixAudioProcessor*> (&processor))
        return upmixer->restoreState (data, (int)size);

    processor.setStateInformation (data, (int)size);
    return true;
}
} // namespace ovelle
