#pragma once

// Bounds for the VST3 wrapper's reading of the private section that it
// appends to the plug-in's state (see PatchVst3Wrapper.cmake).

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace ovelle
{
// True when the data ends in a private section that lies wholly inside it:
// an empty 64-bit word, the section, its 64-bit little-endian size and the
// text "JUCEPrivateData".
bool hasWholeWrapperSection (const char* data, std::size_t size);

// The section's tree when its bytes are exactly what the wrapper writes (its
// host bypass, on or off); an invalid tree, which reads as bypass off,
// otherwise.
juce::ValueTree readWrapperSection (const void* data, std::size_t size);
} // namespace ovelle
