#include "Vst3WrapperGuards.h"

#include <cstring>

namespace ovelle
{
namespace
{
constexpr const char sectionName[] = "JUCEPrivateData";
constexpr std::size_t nameLength = sizeof (sectionName) - 1;
constexpr std::size_t wordSize = 8;

juce::ValueTree wrapperSection (bool bypassed)
{
    juce::ValueTree section (sectionName);
    section.setProperty ("Bypass", bypassed, nullptr);
    return section;
}
} // namespace

bool hasWholeWrapperSection (const char* data, std::size_t size)
{
    if (data == nullptr || size < nameLength + 2 * wordSize ||
        std::memcmp (data + size - nameLength, sectionName, nameLength) != 0)
        return false;

    const auto sectionSize =
        (juce::uint64)juce::ByteOrder::littleEndianInt64 (data + size - nameLength - wordSize);
    return sectionSize <= size - nameLength - 2 * wordSize;
}

juce::ValueTree readWrapperSection (const void* data, std::size_t size)
{
    for (const bool bypassed : { false, true })
    {
        auto section = wrapperSection (bypassed);
        juce::MemoryOutputStream written;
        section.writeToStream (written);
        if (written.getDataSize() == size && std::memcmp (written.getData(), data, size) == 0)
            return section;
    }
    return {};
}
} // namespace ovelle
