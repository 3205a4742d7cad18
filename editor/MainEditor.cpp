/*
 * Builds the whole editor on the fixed design size: absolute child positions, painted panel boxes,
 * titles, header words, logo, and a translucent overlay below the header while bypass is on. Two
 * timers alternate: while outputs are too few the alert exists and a 100 ms timer waits to remove
 * it; otherwise a 15 s timer checks whether to create it, so exactly one runs at a time. Changes
 * to the mouse-over tree's property rewrite the help label.
 */
#include "MainEditor.h"

#include "PluginProcessor.h"
#include "SharedConstants.h"

#include <BinaryData.h>

using namespace juce;
using ParameterIds::gains;
using ParameterIds::mutes;
using ParameterIds::solos;

namespace
{
constexpr int requiredOutputChannels = KestroUpmixAudioProcessor::requiredOutputChannels;
constexpr int alertShownInterval = 100;
constexpr int alertHiddenInterval = 15000;
} // namespace

// Each output panel gets a channel pair, its gain ids two above the channel index (channel 2 takes
// gains[4]), and mute and solo ids equal to the channel indices.
MainEditor::MainEditor (KestroUpmixAudioProcessor& p, ValueTree tree)
    : processor (p)
    , mouseOverTree (tree)
    , inputPanel (p, tree, gains[0], gains[1])
    , frontPanel (p, tree, 0, 1, false, gains[2], gains[3], mutes[0], mutes[1], solos[0], solos[1])
    , centreLfePanel (p, tree, 2, 3, true, gains[4], gains[5], mutes[2], mutes[3], solos[2],
                      solos[3])
    , surroundPanel (p, tree, 4, 5, false, gains[6], gains[7], mutes[4], mutes[5], solos[4],
                     solos[5])
    , surroundScope (p, tree)
    , bypassAttachment (p.apvts, ParameterIds::bypass, bypassButton)
    , titleFont (withRobotoPointHeight (getRobotoFont(), 21.6f))
{
    if (processor.getTotalNumOutputChannels() < requiredOutputChannels)
    {
        channelAlert = std::make_unique<ChannelAlert>();
        addAndMakeVisible (*channelAlert);
        startTimer (alertShownTimer, alertShownInterval);
    }
    else
    {
        startTimer (alertHiddenTimer, alertHiddenInterval);
    }

    // Returns null if the data cannot be parsed, which paint checks.
    logo = Drawable::createFromImageData (BinaryData::KA_Logo_white_svg,
                                          (size_t)BinaryData::KA_Logo_white_svgSize);

    for (auto* child : std::initializer_list<Component*>{ &inputPanel, &frontPanel, &centreLfePanel,
                                                          &surroundPanel, &surroundScope,
                                                          &bypassButton, &helpLabel })
        addAndMakeVisible (child);

    // The overlay follows the button at once, not at the next repaint.
    bypassButton.onClick = [this] { repaint(); };

    helpLabel.setEditable (false, false, false);
    helpLabel.setColour (Label::backgroundColourId, Colour (Palette::transparent));
    helpLabel.setJustificationType (Justification::centredLeft);
    helpLabel.setColour (Label::textColourId, Colour (Palette::lightGrey));

    // Opaque is valid because paint fills the whole area first.
    setOpaque (true);
    setSize (designWidth, designHeight);
    mouseOverTree.addListener (this);
    setLookAndFeel (&lookAndFeel);
}

MainEditor::~MainEditor()
{
    // Timers and listener go first, and the look and feel is cleared while its member still
    // exists.
    stopTimer (alertShownTimer);
    stopTimer (alertHiddenTimer);
    mouseOverTree.removeListener (this);
    setLookAndFeel (nullptr);
}

void MainEditor::paint (Graphics& g)
{
    g.fillAll (Colour (Palette::background));

    auto area = getLocalBounds();
    // With 950 x 622: the bottom 22 px go to the help line, then a 48 px header, a 135 px left
    // column, a 410 px middle and 405 px right; jmin keeps every cut within the area when it is
    // smaller.
    area.removeFromBottom (jmin (area.getHeight(), (int)bottomBarHeight));
    const auto header = area.removeFromTop (jmin (48, area.getHeight()));
    const auto leftColumn = area.removeFromLeft (jmin (135, area.getWidth()));
    const auto middleColumn = area.removeFromLeft (jmin (410, area.getWidth()));
    const auto rightColumn = area;

    // E.g. the left column (0, 48, 135, 552) becomes the box (4, 57, 127, 534).
    const auto toBox = [] (Rectangle<int> column) { return column.reduced (4, 9); };
    const auto leftBox = toBox (leftColumn);
    const auto middleBox = toBox (middleColumn);
    const auto rightBox = toBox (rightColumn);

    g.setColour (Colour (Palette::panel));
    for (const auto& box : { leftBox, middleBox, rightBox })
        g.fillRoundedRectangle (box.toFloat(), 5.0f);

    g.setFont (titleFont);
    g.setColour (Colour (Palette::lightGrey));
    const auto titleRow = [this] (Rectangle<int> box)
    { return box.withHeight (jmin (box.getHeight(), (int)titleHeight)); };
    g.drawFittedText ("INPUT", titleRow (leftBox), Justification::centred, 1, 0.0f);
    g.drawFittedText ("OUTPUT", titleRow (rightBox), Justification::centred, 1, 0.0f);
    g.drawFittedText ("SURROUND SCOPE", titleRow (middleBox), Justification::centred, 1, 0.0f);

    auto words = header.reduced (16, 4);
    g.setColour (Colour (Palette::white));
    g.drawFittedText ("Ovelle", words.removeFromLeft (jmin (74, words.getWidth())),
                      Justification::centredLeft, 1, 0.0f);
    g.setColour (Colour (Palette::accent));
    g.drawFittedText ("Music Upmixer", words.removeFromLeft (jmin (144, words.getWidth())),
                      Justification::centred, 1, 0.0f);

    if (logo != nullptr)
    {
        g.setColour (Colour (Palette::white));
        // Placed just left of the bypass button; the logo may shrink to fit but is never enlarged.
        logo->drawWithin (g, { 792.0f, 9.0f, 71.0f, 30.0f }, RectanglePlacement::onlyReduceInSize,
                          1.0f);
    }
}

void MainEditor::paintOverChildren (Graphics& g)
{
    if (!bypassButton.getToggleState())
        return;

    const auto height = getHeight();
    // 8 % of 622 truncates to 49, leaving the header with the bypass button unshaded.
    const auto top = jmin (height, (int)((float)height * 0.08f));
    g.setColour (Colour (Palette::bypassOverlay));
    g.fillRect (0, top, getWidth(), height - top);
}

void MainEditor::resized()
{
    // Positions are fixed to the design size and do not scale with the editor.
    inputPanel.setBounds (11, 101, 113, 483);
    surroundScope.setBounds (146, 101, 388, 483);
    frontPanel.setBounds (556, 101, 113, 483);
    centreLfePanel.setBounds (691, 101, 113, 483);
    surroundPanel.setBounds (826, 101, 113, 483);
    bypassButton.setBounds (863, 9, 71, 30);
    helpLabel.setBounds (235, 594, 695, (int)bottomBarHeight);

    if (channelAlert != nullptr)
    {
        // Brought to the front without focus so it stays above the panels.
        channelAlert->setBounds (325, 236, 300, 150);
        channelAlert->toFront (false);
    }
}

void MainEditor::valueTreePropertyChanged (ValueTree&, const Identifier&)
{
    // Any property change rereads the id, with 0 when it is absent.
    const auto helpId = (int)mouseOverTree.getProperty (Ids::over, 0);
    helpLabel.setText (::getHelpText (helpId), dontSendNotification);
}

void MainEditor::timerCallback (int timerID)
{
    const auto outputs = processor.getTotalNumOutputChannels();

    // Swaps the alert and the timers in one direction or the other; any other timer and
    // channel-count pairing leaves everything as is and the timer keeps running.
    if (timerID == alertHiddenTimer && outputs < requiredOutputChannels)
    {
        channelAlert = std::make_unique<ChannelAlert>();
        addAndMakeVisible (*channelAlert);
        startTimer (alertShownTimer, alertShownInterval);
        stopTimer (alertHiddenTimer);
        resized();
    }
    else if (timerID == alertShownTimer && outputs >= requiredOutputChannels)
    {
        removeChildComponent (channelAlert.get());
        channelAlert.reset();
        stopTimer (alertShownTimer);
        startTimer (alertHiddenTimer, alertHiddenInterval);
        resized();
    }
}
