/*
 * Shows a held peak value as button text: a 50 ms timer polls the getter and repaints on change,
 * paint raises the hold to the current level and colours the text red at or above 0 dB, and a
 * click resets the hold to the current level.
 */
#include "PeakDisplayButton.h"

namespace juce
{
PeakDisplayButton::PeakDisplayButton (std::function<float()> getter)
    : levelGetter (std::move (getter))
{
    startTimer (50);
    valueButton.setLookAndFeel (&ownLookAndFeel);
    addAndMakeVisible (valueButton);
    valueButton.onClick = [this] { holdLevel = levelGetter(); };
    valueButton.setColour (TextButton::buttonColourId, Colour (Palette::dark));
    valueButton.setColour (TextButton::buttonOnColourId, Colour (Palette::dark));
    valueButton.setColour (TextButton::textColourOnId, Colour (Palette::lightGrey));
}

PeakDisplayButton::~PeakDisplayButton()
{
    stopTimer();
    valueButton.setLookAndFeel (nullptr);
}

void PeakDisplayButton::timerCallback()
{
    // The getter is called again below, so a changed tick calls it twice.
    if (levelGetter() == currentLevel.load())
        return;

    currentLevel.exchange (levelGetter());
    repaint();
}

void PeakDisplayButton::paint (Graphics&)
{
    const auto level = currentLevel.load();
    valueButton.setColour (TextButton::textColourOffId,
                           Colour (level >= 0.0f ? Palette::overload : Palette::lightGrey));

    if (level > holdLevel)
        holdLevel = level;

    // Holds at or below -60 dB read -Inf, others one decimal.
    valueButton.setButtonText (holdLevel <= -60.0f ? String ("-Inf") : String (holdLevel, 1));
}

void PeakDisplayButton::resized()
{
    valueButton.setBounds (getLocalBounds());
}
} // namespace juce
