#pragma once

// Identifiers of the two small trees that the processor keeps for the editor,
// and the string tables that the editor draws. Inline variables: one object
// for the whole module, built when it loads.

#include <juce_data_structures/juce_data_structures.h>

namespace Ids
{
// Type of the preferences tree and its one property, the editor's scale.
inline const juce::Identifier preferences{ "PREFERENCES" };
inline const juce::Identifier sizeRatio{ "sizeRatio" };

// Type of the mouse-over tree and its property: help id of the control under
// the mouse, 0 for none.
inline const juce::Identifier mouseOver{ "MOUSEOVER" };
inline const juce::Identifier over{ "over" };
} // namespace Ids

// Labels of a dB scale strip, top to bottom.
inline const juce::StringArray dbScaleLabels{ "+12", "+6",  "0dB", "-6",  "-12",
                                              "-18", "-24", "-36", "-48", "-60" };

// Titles of output channels 0 to 5 in 5.1 order.
inline const juce::StringArray channelNames{ "LF", "RF", "C", "LFE", "LS", "RS" };
