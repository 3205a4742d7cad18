#pragma once

// Bounds for the VST3 wrapper's reading of the state a host hands back: the
// plug-in's own part, and the private section that the wrapper appends to it
// (see PatchVst3Wrapper.cmake).

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <optional>

namespace ovelle
{
// True when the data ends in a private section that lies wholly inside it:
// an empty 64-bit word, the section, its 64-bit little-endian size and the
// text "JUCEPrivateData".
bool hasWholeWrapperSection (const char* data, std::size_t size);

// The host bypass of a section together with the empty 64-bit word in front
// of it, when their bytes are exactly what the wrapper writes (bypass on or
// off); nothing for any other bytes.
std::optional<bool> wrapperSectionBypass (const void* wordAndSection, std::size_t size);

// Hands the plug-in's part of a state to the plug-in; true when the plug-in
// took it. An empty part is nothing to take.
bool restorePluginState (juce::AudioProcessor& processor, const void* data, std::size_t size);
} // namespace ovelle
