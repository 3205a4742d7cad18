#pragma once

// Hover help texts and the channel-count alert.

#include "KestroLookAndFeel.h"

// The help line's text for a help id: 1 to 33 name a control, anything else
// (0 for no control) gives an empty text.
juce::String getHelpText (int helpId);

// The box shown while the host gives fewer than six output channels.
class ChannelAlert : public juce::Component
{
public:
    ChannelAlert();

    void paint (juce::Graphics&) override;

private:
    KestroLookAndFeel lookAndFeel; // asked for its alert fonts only, never installed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelAlert)
};
