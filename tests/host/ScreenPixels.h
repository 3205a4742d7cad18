#pragma once

// Reads back what the X server shows in a window, the plug-in's own child
// windows included: a plug-in editor lives in a window of the plug-in's
// making, out of reach of JUCE's component snapshots.

#include <cstdint>
#include <optional>

namespace ovelle::testtools
{

// The colour (0xAARRGGBB, alpha always 0xff) shown at (x, y) of an X window,
// or nothing when there is no display or the window is not viewable.
std::optional<std::uint32_t> readWindowPixel (unsigned long window, int x, int y);

} // namespace ovelle::testtools
